#include "ui/window_accessible.h"

#include <QAccessibleWidget>
#include <QList>
#include <QMenu>

#include "ui/controls/text_progress_ctrl.h"
#include "ui/update_window.h"

namespace {

// The window: a dialog with its title as name; its children are the controls shown now.
class CWindowAccessible final : public QAccessibleWidget {
public:
    explicit CWindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Dialog) {}

    int childCount() const override { return static_cast<int>(Shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> shown = Shown();
        if (index < 0 || index >= shown.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(shown[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        return static_cast<int>(Shown().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    QList<QWidget*> Shown() const {
        QList<QWidget*> shown;
        for (QObject* o : widget()->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && !w->isWindow() && !qobject_cast<QMenu*>(w) && w->isVisibleTo(widget()))
                shown.append(w);
        }
        return shown;
    }
};

// The drawn bar: a progress bar whose value the user reads and cannot set.
class CProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CProgressAccessible(CTextProgressCtrl* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(Bar().GetPos()) + '%';
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Bar().GetPos(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return Bar().GetRange(false, nullptr); }
    QVariant minimumValue() const override { return Bar().GetRange(true, nullptr); }
    QVariant minimumStepSize() const override { return 0; }

private:
    const CTextProgressCtrl& Bar() const { return *static_cast<CTextProgressCtrl*>(widget()); }
};

// The window's classes declare no meta-object of their own, so they come under the name of
// the class they derive from; the object itself tells which one it is.
QAccessibleInterface* WindowAccessibleFactory(const QString&, QObject* object) {
    if (auto* bar = dynamic_cast<CTextProgressCtrl*>(object))
        return new CProgressAccessible(bar);
    if (auto* window = dynamic_cast<CUpdateWindow*>(object))
        return new CWindowAccessible(window);
    return nullptr;
}

}  // namespace

void InstallWindowAccessibility() {
    QAccessible::installFactory(WindowAccessibleFactory);
}
