// The window as a screen reader meets it, offscreen: what its accessibility tree holds (roles,
// names, only the controls shown), the bar's value and range, and the lines' names following
// what the face shows. What is announced when is read over the accessibility bus by
// a11y_tree.py (the offscreen platform sends nothing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "face/window_layout.h"
#include "ui/controls/text_progress_ctrl.h"
#include "ui/update_window.h"

namespace {

// "role|name|description" of one part, as a reader lists it.
std::string Describe(QAccessibleInterface* part) {
    // The role goes in as its enum's number, and Part builds the same three fields, so expected
    // and found parts compare as plain strings.
    return std::to_string(part->role()) + "|" + part->text(QAccessible::Name).toStdString() + "|" +
           part->text(QAccessible::Description).toStdString();
}

std::string Part(QAccessible::Role role, const std::string& name, const std::string& desc = {}) {
    return std::to_string(role) + "|" + name + "|" + desc;
}

class WindowA11yTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<CUpdateWindow>(m_loop);
        m_dlg = std::make_unique<CUpdateDlg>(*m_window);
        m_window->Attach(*m_dlg);
        // The window must be exposed before the tests read its tree and its shown controls.
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void TearDown() override {
        // The controller goes before the window it is attached to.
        m_dlg.reset();
        m_window.reset();
    }
    QAccessibleInterface* Tree() { return QAccessible::queryAccessibleInterface(m_window.get()); }
    std::vector<std::string> Parts() {
        std::vector<std::string> parts;
        QAccessibleInterface* tree = Tree();
        // Only the window's direct children are listed, one string each.
        for (int i = 0; i < tree->childCount(); ++i)
            parts.push_back(Describe(tree->child(i)));
        return parts;
    }
    // The reader's label whose description is `desc`.
    QAccessibleInterface* Label(const std::string& desc) {
        QAccessibleInterface* tree = Tree();
        // The first child with that description wins; a missing one gives null, which the callers
        // check before use.
        for (int i = 0; i < tree->childCount(); ++i) {
            if (tree->child(i)->text(QAccessible::Description).toStdString() == desc)
                return tree->child(i);
        }
        return nullptr;
    }
    void Drop(const std::string& path) {
        // The drop carries the path as a single local-file URL.
        QMimeData dropped;
        dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        // As a file manager delivers it: the drag enters the window, then drops.
        QDragEnterEvent enter(QPoint(200, 150), Qt::CopyAction, &dropped, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &enter);
        QDropEvent drop(QPointF(200, 150), Qt::CopyAction, &dropped, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &drop);
        // Waits about two seconds at most for the workers a drop may start, so each step's lines
        // are read after they settle.
        for (int i = 0; i < 2000 && m_dlg->AnyWorkerRunning(); ++i)
            QTest::qWait(1);
    }

    // Declared before the window and the controller, so it is destroyed after both.
    CEventLoop m_loop{Clock()};
    std::unique_ptr<CUpdateWindow> m_window;
    std::unique_ptr<CUpdateDlg> m_dlg;
};

TEST_F(WindowA11yTest, TheWindowIsADialogNamedByItsTitleHoldingOnlyTheControlsShown) {
    QAccessibleInterface* tree = Tree();
    // The window's own interface is the root of the tree.
    EXPECT_EQ(tree->role(), QAccessible::Dialog);
    EXPECT_EQ(tree->text(QAccessible::Name).toStdString(), "Orvik Firmware Update");
    // The three text lines have empty names at start and are told apart by their descriptions.
    const std::vector<std::string> atStart = {
        Part(QAccessible::PushButton, "Close"),
        Part(QAccessible::PushButton, "UPDATE"),
        Part(QAccessible::ProgressBar, "Progress"),
        Part(QAccessible::StaticText, "", "Status"),
        Part(QAccessible::StaticText, "", "Information"),
        Part(QAccessible::StaticText, "", "Version"),
    };
    EXPECT_THAT(Parts(), ::testing::UnorderedElementsAreArray(atStart));
    // No hidden control can be found, nor pressed through the tree.
    for (const ControlPlace& place : WindowControls()) {
        // Entries with id 0 and the controls shown at start are skipped; only the controls hidden
        // at start are checked.
        if (place.id == 0 || place.shownAtStart)
            continue;
        QAccessibleInterface* hidden =
            QAccessible::queryAccessibleInterface(m_window->Control(place.id));
        // indexOfChild gives -1 for an interface that is not among the window's children.
        EXPECT_EQ(tree->indexOfChild(hidden), -1) << place.text;
    }

    // A control joins the tree when it shows and leaves it when it hides again.
    m_window->ShowDownloadButton(true);
    std::vector<std::string> withDownload = atStart;
    withDownload.push_back(Part(QAccessible::PushButton, "DOWNLOAD"));
    EXPECT_THAT(Parts(), ::testing::UnorderedElementsAreArray(withDownload));
    QAccessibleInterface* download =
        QAccessible::queryAccessibleInterface(m_window->Control(ID_DOWNLOAD));
    // The index found must lead back to the same interface, so a reader walking the children by
    // index reaches the button.
    EXPECT_EQ(tree->child(tree->indexOfChild(download)), download);
    m_window->ShowDownloadButton(false);
    EXPECT_THAT(Parts(), ::testing::UnorderedElementsAreArray(atStart));
}

TEST_F(WindowA11yTest, TheBarReadsItsValueAndRangeAndCannotBeMovedByAReader) {
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&m_window->Progress());
    ASSERT_EQ(bar->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = bar->valueInterface();
    ASSERT_NE(value, nullptr);
    struct Case {
        int lo, hi, pos;
        const char* text;
    };
    // The last case shows that the value text is the position with a percent sign, not its share
    // of the range: 15 in 10..20 reads "15%", not "50%".
    const Case cases[] = {
        {.lo = 0, .hi = 100, .pos = 0, .text = "0%"},
        {.lo = 0, .hi = 100, .pos = 50, .text = "50%"},
        {.lo = 0, .hi = 100, .pos = 100, .text = "100%"},
        {.lo = 10, .hi = 20, .pos = 15, .text = "15%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_window->SetProgressRange(c.lo, c.hi);
        m_window->SetProgressPos(c.pos);
        EXPECT_EQ(value->currentValue().toInt(), c.pos);
        EXPECT_EQ(value->minimumValue().toInt(), c.lo);
        EXPECT_EQ(value->maximumValue().toInt(), c.hi);
        EXPECT_EQ(bar->text(QAccessible::Value).toStdString(), c.text);
        // c.lo + 1 differs from every case's position (1 against 0, 50 and 100; 11 against 15), so
        // any move made by a reader would show in GetPos.
        value->setCurrentValue(c.lo + 1);
        EXPECT_EQ(m_window->Progress().GetPos(), c.pos);
    }
}

TEST_F(WindowA11yTest, TheLinesReadWhatTheFaceShows) {
    const std::string pathA = "/nowhere/K61_0105_a.suf", pathB = "/nowhere/K61_0105_b.suf";
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string status;  // the status line's name afterwards
    };
    // The steps run in order and each starts from what the one before left, so the expected status
    // follows the last drop.
    const Step steps[] = {
        {"nothing yet", [] {}, ""},
        {"the idle hint", [&] { m_window->SetIdleHint(true); }, IDLE_HINT},
        {"a dropped path", [&] { Drop(pathA); }, pathA},
        {"a repaint of the whole window", [&] { m_window->Invalidate(std::nullopt); }, pathA},
        {"another path", [&] { Drop(pathB); }, pathB},
    };
    // Found once before the steps and read after each one, so the same interfaces must keep
    // following the face.
    QAccessibleInterface* status = Label("Status");
    QAccessibleInterface* info = Label("Information");
    QAccessibleInterface* version = Label("Version");
    ASSERT_TRUE(status && info && version);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(status->text(QAccessible::Name).toStdString(), s.status) << m_dlg->Status();
        // Information and version are checked against the controller's own values, not against
        // fixed text.
        EXPECT_EQ(info->text(QAccessible::Name).toStdString(), m_dlg->Info());
        EXPECT_EQ(version->text(QAccessible::Name).toStdString(), m_dlg->FileVersion());
    }
}

}  // namespace
