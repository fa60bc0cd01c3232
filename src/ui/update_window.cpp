/*
 * Builds the window's controls from the layout table, forwards their signals to the attached
 * controller, carries out the view calls, paints the face and handles mouse, keyboard, menu, close
 * and drop input. Calls from a worker go through Served: the work is queued to the GUI thread and
 * the worker blocks on m_callServed until a result is stored or the dialog ends. m_bEnded and
 * m_result, under m_callMutex, are the shared state that every any-thread call checks. EndDialog
 * sets them once, wakes waiting workers, quits the loop, rejects every box or dialog listed in
 * m_openModals and hides the window.
 */
#include "ui/update_window.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "app/update_dlg.h"
#include "face/window_layout.h"
#include "ui/controls/draw_helpers.h"
#include "ui/controls/gdip_button.h"
#include "ui/controls/static_counter.h"
#include "ui/controls/text_progress_ctrl.h"
#include "ui/window_accessible.h"
#include "ui/window_shots.h"

namespace {

// The open dialog's strip fills by its step every 100 ms, about a second in all.
constexpr int STRIP_TICK_MS = 100;
constexpr int STRIP_STEP = 10;
// SetProgressPos takes a test picture each time the position arrives at this value from a
// different one.
constexpr int SHOT_PROGRESS = 50;

// LayoutBox and this QRect constructor both take origin plus width and height, so the box carries
// over unchanged.
QRect ToQRect(const LayoutBox& b) {
    return {b.x, b.y, b.width, b.height};
}

// Builds the single filter QFileDialog expects, name then pattern in brackets: "Firmware" and
// "*.bin" give "Firmware (*.bin)".
QString FilterText(const FileDialogRequest& request) {
    return QString::fromStdString(request.filterName + " (" + request.filterPattern + ")");
}

}  // namespace

// The pump's lambda reads m_pDlg only when a pump runs, so it may be built before Attach; until
// then it reports no worker running.
CUpdateWindow::CUpdateWindow(CEventLoop& loop, int backgroundId)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint),
      m_loop(loop),
      m_pump(loop, [this] { return m_pDlg && m_pDlg->AnyWorkerRunning(); }),
      m_nBackgroundId(backgroundId),
      m_shots(CWindowShots::FromEnvironment()) {
    InstallWindowAccessibility();
    setWindowTitle(WINDOW_TITLE);
    setWindowIcon(LoadAppIcon());
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setAcceptDrops(true);
    // Every pixel is painted by the face: no background erase under a repaint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A picture that does not load leaves a black face; the window keeps its size.
    m_background = LoadPicture(m_nBackgroundId, devicePixelRatioF());
    // The ratio the picture was loaded at; paintEvent reloads only when the widget's ratio differs
    // from it.
    m_backgroundDpr = devicePixelRatioF();
    CreateControls();
}

CUpdateWindow::~CUpdateWindow() {
    if (m_bWaitCursor)
        QApplication::restoreOverrideCursor();
}

// One widget per ControlPlace, placed by its box and shown per shownAtStart; nonzero ids go into
// m_controls for Control(). Every command connection checks m_pDlg, so clicks and edits before
// Attach do nothing.
void CUpdateWindow::CreateControls() {
    for (const ControlPlace& place : WindowControls()) {
        QWidget* w = nullptr;
        const QString text = QString::fromUtf8(place.text.data(), place.text.size());
        switch (place.kind) {
            case ControlKind::ImageButton: {
                auto* button = new CGdipButton(this);
                if (place.id == ID_CANCEL) {
                    button->SetImage(IDR_PNG_CLOSE, "PNG");
                    button->setAccessibleName("Close");
                    m_btnClose = button;
                } else {
                    button->SetImage(IDR_PNG_UPDATE, "PNG");
                    // The face shows "UPDATE"; the window text stays the template's "OPEN".
                    button->SetFaceText(UPDATE_FACE_TEXT, UPDATE_FACE_TEXT_COLOR, DT_BUTTON_FACE);
                    button->setText(text);
                    // Named as the person sees it (and as the idle hint calls it).
                    button->setAccessibleName(UPDATE_FACE_TEXT);
                    m_btnUpdate = button;
                }
                // The id is copied out because place is the loop variable and the lambda outlives
                // the loop.
                const int id = place.id;
                connect(button, &QAbstractButton::clicked, this, [this, id] {
                    if (m_pDlg)
                        m_pDlg->OnCommand(id);
                });
                w = button;
                break;
            }
            case ControlKind::Progress: {
                m_progress = new CTextProgressCtrl(this);
                SetUpWindowProgress(*m_progress);
                m_progress->setAccessibleName("Progress");
                w = m_progress;
                break;
            }
            case ControlKind::Counter:
                m_counter = new CStaticCounter(this);
                m_counter->SetShowBar(COUNTER_SHOWS_BAR);
                w = m_counter;
                break;
            case ControlKind::PushButton: {
                auto* button = new QPushButton(text, this);
                const int id = place.id;
                connect(button, &QPushButton::clicked, this, [this, id] {
                    if (m_pDlg)
                        m_pDlg->OnCommand(id);
                });
                w = button;
                break;
            }
            case ControlKind::Edit: {
                auto* edit = new QLineEdit(this);
                // Only the VID and PID edits are wired: each change goes to the controller first,
                // then the matching label shows the label the controller now returns.
                if (place.id == IDC_EDIT_VID || place.id == IDC_EDIT_PID) {
                    (place.id == IDC_EDIT_VID ? m_editVid : m_editPid) = edit;
                    const int id = place.id;
                    connect(edit, &QLineEdit::textChanged, this, [this, id](const QString& t) {
                        if (!m_pDlg)
                            return;
                        m_pDlg->OnEditChange(id, t.toStdString());
                        (id == IDC_EDIT_VID ? m_staticVid : m_staticPid)
                            ->setText(QString::fromStdString(
                                id == IDC_EDIT_VID ? m_pDlg->VidLabel() : m_pDlg->PidLabel()));
                    });
                }
                if (place.id == IDC_EDIT_NOTES)
                    edit->setReadOnly(true);
                w = edit;
                break;
            }
            case ControlKind::Static: {
                auto* label = new QLabel(text, this);
                if (place.id == IDC_STATIC_VID || place.id == IDC_STATIC_PID) {
                    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
                    (place.id == IDC_STATIC_VID ? m_staticVid : m_staticPid) = label;
                }
                w = label;
                break;
            }
            case ControlKind::ListBox: {
                auto* list = new QListWidget(this);
                list->setSortingEnabled(true);
                w = list;
                break;
            }
        }
        w->setGeometry(ToQRect(place.box));
        w->setVisible(place.shownAtStart);
        if (place.id != 0)
            m_controls[place.id] = w;
    }

    // Screen readers read the status line from a label that lies on it and paints nothing;
    // the face paints the text itself.
    // The information line and the version text likewise.
    auto readerLabel = [this](CaptionText which, const char* description) {
        // Takes the box of the last CaptionPlace naming that text. Transparent to the eye and to
        // the mouse, and lowered beneath the other children, so it neither shows over the face nor
        // catches clicks.
        QLabel* label = new QLabel(this);
        for (const CaptionPlace& place : CaptionPlaces()) {
            if (place.text == which)
                label->setGeometry(ToQRect(place.box));
        }
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAttribute(Qt::WA_NoSystemBackground);
        label->setStyleSheet("color: transparent; background: transparent;");
        label->setAccessibleDescription(description);
        label->lower();
        label->show();
        return label;
    };
    m_statusAccessible = readerLabel(CaptionText::Status, "Status");
    m_infoAccessible = readerLabel(CaptionText::Info, "Information");
    m_versionAccessible = readerLabel(CaptionText::FileVersion, "Version");

    // Keyboard: the update button comes before the close button, and the window itself holds
    // the focus at start, so that a key pressed right after launch ends nothing.
    setFocusPolicy(Qt::StrongFocus);
    // Tab goes from the update button to the close button.
    QWidget::setTabOrder(m_btnUpdate, m_btnClose);
}

void CUpdateWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window, not a button, takes focus on each show, so an early Enter or Space presses
    // nothing.
    setFocus(Qt::OtherFocusReason);
}

// Repaints so the status line paints the hint, and updates the reader label's name to match.
void CUpdateWindow::SetIdleHint(bool on) {
    m_bIdleHint = on;
    update();
    StatusMayHaveChanged();
}

QWidget* CUpdateWindow::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CUpdateWindow::Attach(CUpdateDlg& dlg) {
    m_pDlg = &dlg;
}

void CUpdateWindow::ShowEngineeringIds() {
    if (!m_pDlg)
        return;
    const QString vid = QString::fromStdString(m_pDlg->VidLabel());
    const QString pid = QString::fromStdString(m_pDlg->PidLabel());
    // The edits' change notifications parse the texts again, as the controller expects.
    m_editVid->setText(vid);
    m_editPid->setText(pid);
    m_staticVid->setText(vid);
    m_staticPid->setText(pid);
}

void CUpdateWindow::PlaceOnWorkArea() {
    // A window not yet shown may have no screen; the primary screen is used then, and nothing
    // moves if there is none.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect work = screen->availableGeometry();
    // WindowOrigin gets the work area's right and bottom edges with the window size, so the
    // formula measures from the bottom-right corner.
    const WindowPoint at =
        WindowOrigin(work.x() + work.width(), work.y() + work.height(), width(), height());
    move(at.x, at.y);
}

// ---- Threads ----

bool CUpdateWindow::IsWindowThread() const {
    // The window lives on the thread that created it, the GUI thread, so this tells whether the
    // caller is that thread.
    return QThread::currentThread() == thread();
}

bool CUpdateWindow::Ended() const {
    // Locked because workers read the flag that EndDialog sets.
    CMutexLock lock(m_callMutex);
    return m_bEnded;
}

std::optional<DialogResult> CUpdateWindow::Result() const {
    CMutexLock lock(m_callMutex);
    return m_result;
}

// On the GUI thread serve runs inline. A worker instead posts serve and waits. Call is shared so
// the queued lambda can still store into it if the worker has already returned dismissed. Example:
// a worker asks a question, EndDialog runs first; the worker wakes with no result and returns No,
// and the queued lambda later sees Ended and skips.
template <typename T, typename F>
T CUpdateWindow::Served(T dismissed, F serve) {
    if (IsWindowThread())
        return Ended() ? dismissed : serve();
    struct Call {
        std::optional<T> result;
    };
    auto call = std::make_shared<Call>();
    {
        CMutexLock lock(m_callMutex);
        // Checked before posting, so nothing is queued once the dialog has ended.
        if (m_bEnded)
            return dismissed;
    }
    // serve holds copies of what it shows, so it stays valid if the caller has gone on.
    QMetaObject::invokeMethod(
        this,
        [this, call, serve] {
            // Checked again when the lambda runs: EndDialog may have come while it was queued.
            if (Ended())
                return;
            // The worker waits meanwhile: for a person, when serve opens a box or a dialog.
            ++m_nServingWorker;
            T result = serve();
            --m_nServingWorker;
            {
                CMutexLock lock(m_callMutex);
                // Stored under the mutex so the waiter's predicate reads it consistently.
                call->result = std::move(result);
            }
            m_callServed.notify_all();
        },
        Qt::QueuedConnection);
    CMutexLock lock(m_callMutex);
    // The predicate guards against spurious wakeups and returns on either a stored result or the
    // end.
    lock.Wait(m_callServed,
              [&]() REQUIRES(m_callMutex) { return call->result.has_value() || m_bEnded; });
    // A result stored before the end still wins over dismissed.
    return call->result ? *call->result : dismissed;
}

// ---- IUpdateView ----

void CUpdateWindow::Invalidate(const std::optional<ViewRect>& area) {
    if (Ended())
        return;
    // ViewRect's right and bottom are exclusive while the two-point QRect is inclusive: left 10,
    // right 20 covers x 10 to 19. No area means the whole window.
    const QRect rect =
        area ? QRect(QPoint(area->left, area->top), QPoint(area->right - 1, area->bottom - 1))
             : QRect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    auto repaint = [this, rect] {
        update(rect);
        StatusMayHaveChanged();
    };
    // A worker's invalidation is queued, since update() belongs to the GUI thread.
    if (IsWindowThread())
        repaint();
    else
        QMetaObject::invokeMethod(this, repaint, Qt::QueuedConnection);
}

void CUpdateWindow::StatusMayHaveChanged() {
    if (!m_pDlg)
        return;
    // Every repaint comes here: a name is set only when its text changed, so that each change
    // is announced once. The labels carry their text as their name only (a label's text
    // would be announced besides).
    auto readerText = [](QLabel* label, const std::string& text) {
        const QString name = QString::fromStdString(text);
        if (label->accessibleName() != name)
            label->setAccessibleName(name);
    };
    readerText(m_infoAccessible, m_pDlg->Info());
    readerText(m_versionAccessible, m_pDlg->FileVersion());
    const std::string status = m_pDlg->Status();
    // The status line reads what it shows: the idle hint while it has nothing else.
    readerText(m_statusAccessible, status.empty() && m_bIdleHint ? IDLE_HINT : status);
    // Compares the raw status, not the idle hint, so turning the hint on or off takes no picture.
    if (status == m_strLastStatus)
        return;
    m_strLastStatus = status;
    if (m_shots)
        m_shots->Take(*this, m_progress->GetPos(), status);
}

void CUpdateWindow::ShowUpdateButton(bool show) {
    m_btnUpdate->setVisible(show);
}

void CUpdateWindow::ShowDownloadButton(bool show) {
    Control(ID_DOWNLOAD)->setVisible(show);
}

void CUpdateWindow::ShowCounter(bool show) {
    m_counter->setVisible(show);
}

void CUpdateWindow::SetCounterText(const std::string& text) {
    m_counter->SetDisplay(text);
}

void CUpdateWindow::SetProgressRange(int lo, int hi) {
    // Routed through Served so a worker returns only after the bar holds the new range; the 0 is a
    // dummy result.
    Served(0, [this, lo, hi] {
        m_progress->SetRange32(lo, hi);
        return 0;
    });
}

void CUpdateWindow::SetProgressPos(int pos) {
    Served(0, [this, pos] {
        // SetPos returns the previous position, so resetting the same value does not retake the
        // picture.
        const int before = m_progress->SetPos(pos);
        if (m_shots && pos == SHOT_PROGRESS && before != pos && m_pDlg)
            m_shots->Take(*this, pos, m_pDlg->Status());
        return 0;
    });
}

MessageBoxResult CUpdateWindow::MessageBox(const std::string& text, MessageBoxKind kind) {
    // The answer given when the dialog has ended: No for a question, otherwise Ok.
    const MessageBoxResult dismissed =
        kind == MessageBoxKind::Question ? MessageBoxResult::No : MessageBoxResult::Ok;
    return Served(dismissed, [this, text, kind, dismissed] {
        const bool question = kind == MessageBoxKind::Question;
        QMessageBox box(question ? QMessageBox::Question : QMessageBox::Warning, WINDOW_TITLE,
                        QString::fromStdString(text),
                        question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, this);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        // The only question is whether to end a running update: an Enter pressed by
        // accident keeps it going.
        if (question)
            box.setDefaultButton(QMessageBox::No);
        // Listed so EndDialog can reject the box; it is removed once exec returns, however it
        // closed.
        m_openModals.push_back(&box);
        const int answer = box.exec();
        std::erase(m_openModals, &box);
        // A box closed by EndDialog answers as dismissed whatever exec returned.
        if (Ended())
            return dismissed;
        if (!question)
            return MessageBoxResult::Ok;
        return answer == QMessageBox::Yes ? MessageBoxResult::Yes : MessageBoxResult::No;
    });
}

// Returns the first selected path only for an accepted dialog with a selection while the dialog
// has not ended.
std::optional<std::string> CUpdateWindow::RunFileDialog(QFileDialog& dialog) {
    // The program's own dialog (not the desktop's), so the strip can live in it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    m_openModals.push_back(&dialog);
    const int answer = dialog.exec();
    std::erase(m_openModals, &dialog);
    if (answer != QDialog::Accepted || Ended() || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> CUpdateWindow::OpenFileDialog(const FileDialogRequest& request) {
    return Served(std::optional<std::string>(), [this, request] {
        QFileDialog dialog(this, QString::fromStdString(request.title),
                           QString::fromStdString(request.initialFolder), FilterText(request));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (!request.defaultName.empty())
            dialog.selectFile(QString::fromStdString(request.defaultName));
        QProgressBar* strip = nullptr;
        // A local timer is enough: RunFileDialog runs exec inside this lambda, so the timer lives
        // as long as the dialog is up.
        QTimer stripTimer;
        if (request.progressStrip) {
            // Only the non-native dialog has a Qt layout to add the strip to.
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            strip = new QProgressBar(&dialog);
            strip->setRange(0, 100);
            strip->setValue(0);
            strip->setTextVisible(false);
            strip->setFixedHeight(10);
            // The strip goes into a new bottom row spanning every column; a layout that is not a
            // grid leaves it out of the layout.
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
                grid->addWidget(strip, grid->rowCount(), 0, 1, grid->columnCount());
            connect(&stripTimer, &QTimer::timeout, strip, [strip, &stripTimer] {
                // From 0 in steps of 10, the tenth tick reaches 100 and the next one stops the
                // timer.
                if (strip->value() >= 100) {
                    stripTimer.stop();
                    return;
                }
                strip->setValue(std::min(100, strip->value() + STRIP_STEP));
            });
            stripTimer.start(STRIP_TICK_MS);
        }
        return RunFileDialog(dialog);
    });
}

std::optional<std::string> CUpdateWindow::SaveFileDialog(const FileDialogRequest& request) {
    return Served(std::optional<std::string>(), [this, request] {
        QFileDialog dialog(this, QString::fromStdString(request.title),
                           QString::fromStdString(request.initialFolder), FilterText(request));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // QFileDialog appends this suffix when the typed name has none.
        dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
        if (!request.defaultName.empty())
            dialog.selectFile(QString::fromStdString(request.defaultName));
        return RunFileDialog(dialog);
    });
}

void CUpdateWindow::SetWaitCursor(bool on) {
    if (Ended())
        return;
    // Always queued, even from the GUI thread, so cursor changes keep the order they were asked
    // in.
    QMetaObject::invokeMethod(
        this,
        [this, on] {
            // Qt's override cursors stack, so the flag keeps each set matched by exactly one
            // restore; the destructor pops one still set.
            if (on == m_bWaitCursor)
                return;
            m_bWaitCursor = on;
            if (on)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QApplication::restoreOverrideCursor();
        },
        Qt::QueuedConnection);
}

void CUpdateWindow::ShowOutcome(const RunOutcome& outcome) {
    m_lastOutcome = outcome;
}

void CUpdateWindow::EndDialog(DialogResult result) {
    {
        CMutexLock lock(m_callMutex);
        // Only the first EndDialog counts; its result is the one Result() returns.
        if (m_bEnded)
            return;
        m_bEnded = true;
        m_result = result;
    }
    // Wakes every worker waiting in Served, which then returns dismissed.
    m_callServed.notify_all();
    m_loop.Quit();
    // A box or dialog still up (a worker's, or one under a timer that ended the dialog)
    // goes with the window.
    for (QWidget* modal : std::vector<QWidget*>(m_openModals)) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    }
    hide();
    if (m_onEnded)
        m_onEnded();
}

// ---- Painting and input ----

void CUpdateWindow::PaintFace(QPainter& painter) {
    const QRect client = rect();
    if (m_background.isNull())
        painter.fillRect(client, Qt::black);
    else
        painter.drawImage(client, m_background);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QFont titleFont = MakeCaptionFont(18);
    const QFont textFont = MakeCaptionFont(16);
    for (const CaptionPlace& place : CaptionPlaces()) {
        QString text;
        switch (place.text) {
            case CaptionText::Title:
                text = WINDOW_TITLE;
                break;
            case CaptionText::FileVersion:
                text = m_pDlg ? QString::fromStdString(m_pDlg->FileVersion()) : QString();
                break;
            case CaptionText::Status:
                text = m_pDlg ? QString::fromStdString(m_pDlg->Status()) : QString();
                if (text.isEmpty() && m_bIdleHint)
                    text = IDLE_HINT;
                break;
            case CaptionText::Info:
                text = m_pDlg ? QString::fromStdString(m_pDlg->Info()) : QString();
                break;
        }
        // Places of 18 pixels take the title font, every other place the 16-pixel one.
        DrawCaptionText(painter, QRectF(ToQRect(place.box)), text,
                        place.fontPixels == 18 ? titleFont : textFont,
                        FromColorRef(place.blue ? CAPTION_BLUE : CAPTION_WHITE));
    }
}

void CUpdateWindow::paintEvent(QPaintEvent*) {
    // The picture is reloaded at the new ratio before painting, not scaled.
    if (devicePixelRatioF() != m_backgroundDpr) {
        // Moved to a screen of another scale: the picture at that scale, never an upscale.
        m_background = LoadPicture(m_nBackgroundId, devicePixelRatioF());
        m_backgroundDpr = devicePixelRatioF();
    }
    QPainter target(this);
    // The face is composed off-screen and Close copies it to the window in one block.
    CMemCDC frame(target, rect());
    PaintFace(frame.Painter());
    frame.Close();
}

void CUpdateWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Any point of the face moves the window. The window system moves it where it can (and
    // must, on Wayland); elsewhere the window follows the pointer itself.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    // The pointer's offset from the frame's corner: pressed at (500,300) with the corner at
    // (400,250) gives (100,50); a move to (520,310) then puts the corner at (420,260).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CUpdateWindow::mouseMoveEvent(QMouseEvent* event) {
    // Only the fallback drag has an offset; a system move leaves it empty.
    if (m_dragOffset && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *m_dragOffset);
}

void CUpdateWindow::mouseReleaseEvent(QMouseEvent*) {
    m_dragOffset.reset();
}

void CUpdateWindow::keyPressEvent(QKeyEvent* event) {
    // Escape asks the controller as the close button does.
    if (event->key() == Qt::Key_Escape && m_pDlg) {
        m_pDlg->OnCommand(ID_CANCEL);
        return;
    }
    QWidget::keyPressEvent(event);
}

QMenu* CUpdateWindow::FaceMenu() {
    // Built on first use and owned by the window; its action is ignored once the dialog has ended.
    if (!m_faceMenu) {
        m_faceMenu = new QMenu(this);
        QAction* check = m_faceMenu->addAction(QString::fromUtf8(CHECK_FIRMWARE_MENU_TEXT));
        connect(check, &QAction::triggered, this, [this] {
            if (m_pDlg && !Ended())
                m_pDlg->OnCommand(ID_CHECK_NEW_FIRMWARE);
        });
    }
    return m_faceMenu;
}

void CUpdateWindow::contextMenuEvent(QContextMenuEvent* event) {
    FaceMenu()->popup(event->globalPos());
}

void CUpdateWindow::closeEvent(QCloseEvent* event) {
    // A close request from the window system asks the same question as the close button.
    if (Ended() || !m_pDlg) {
        event->accept();
        return;
    }
    event->ignore();
    m_pDlg->OnCommand(ID_CANCEL);
}

void CUpdateWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags carrying URLs are accepted, so the drop handler sees a URL list.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CUpdateWindow::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    // Only local file paths are kept; an empty list sends nothing to the controller.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    }
    event->acceptProposedAction();
    if (m_pDlg && !paths.empty())
        m_pDlg->OnDropFiles(paths);
}
