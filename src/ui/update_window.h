// CUpdateWindow: the program's window, the Qt implementation of IUpdateView.
//
// The window thread is Qt's GUI thread. The controller's timers and posted commands run on
// the program's CEventLoop (real time, or the virtual clock of --fast), the same loop as on
// the console; the window only pumps it from Qt's event dispatch (CQtLoopPump). The
// any-thread calls of IUpdateView:
// Invalidate and the wait cursor are queued to the GUI thread; the progress calls, message
// boxes and file dialogs asked by a worker are served by the GUI thread while the worker
// waits (a worker's box blocks that worker, not the window). After EndDialog they all return
// at once, a box or dialog answering as dismissed.
//
// Painting composes one off-screen frame of the whole face (background picture, title and
// the three display texts, read through the controller's locked accessors) and copies it in
// one block. A background picture that cannot be loaded leaves a black face of the same size.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/event_loop.h"
#include "app/update_view.h"
#include "platform/mutex.h"
#include "ui/controls/draw_helpers.h"
#include "ui/loop_pump.h"

class CUpdateDlg;
class CGdipButton;
class CTextProgressCtrl;
class CStaticCounter;
class QLabel;
class QMenu;
class QLineEdit;
class QMessageBox;
class QFileDialog;
class CWindowShots;

class CUpdateWindow final : public QWidget, public IUpdateView {
public:
    // The loop must outlive the window; the window becomes its only pump (its waker). The
    // face is the picture of backgroundId (the program's background unless a test names
    // another).
    explicit CUpdateWindow(CEventLoop& loop, int backgroundId = IDR_PNG_BACKGROUND);
    ~CUpdateWindow() override;

    // The controller that receives the controls' commands, drops and edits and whose texts
    // are painted. Set once, before the loop first runs; the controller must be destroyed before
    // the window.
    void Attach(CUpdateDlg& dlg);
    // After the controller's start-up: the engineering edits and labels show its ids.
    void ShowEngineeringIds();
    // A window started without a file says what to do while its status line is empty.
    void SetIdleHint(bool on);
    // Places the window on the work area of its screen by the window's formula.
    void PlaceOnWorkArea();
    // Pumps the loop soon (any thread): its first turn, when nothing was posted yet (the
    // loop's waker does it for every post and timer).
    void Kick() { m_pump.Kick(); }
    // Holds the loop until the controller has started (see CQtLoopPump::Hold).
    void HoldLoop(bool held) { m_pump.Hold(held); }
    // A worker's call is being served (GUI thread): the worker waits, for a person when the
    // call is a box or a dialog (the loop runs only inside those).
    bool WorkerWaitsForUser() const { return m_nServingWorker > 0; }

    std::optional<DialogResult> Result() const EXCLUDES(m_callMutex);
    // Called on the window thread once the dialog has ended (the program leaves its loop).
    void SetOnEnded(std::function<void()> onEnded) { m_onEnded = std::move(onEnded); }
    // The test pictures of window_shots.h are on (ORVIK_WINDOW_SHOTS).
    bool TakesShots() const { return m_shots != nullptr; }
    // The background picture did load (false: the face is black).
    bool HasBackground() const { return !m_background.isNull(); }
    // The control of that id (the template's ids; 0 for none).
    QWidget* Control(int id) const;
    CTextProgressCtrl& Progress() const { return *m_progress; }

    // ---- IUpdateView ----
    void Invalidate(const std::optional<ViewRect>& area) override;
    void ShowUpdateButton(bool show) override;
    void ShowDownloadButton(bool show) override;
    void ShowCounter(bool show) override;
    void SetCounterText(const std::string& text) override;
    void SetProgressRange(int lo, int hi) override;
    void SetProgressPos(int pos) override;
    MessageBoxResult MessageBox(const std::string& text, MessageBoxKind kind) override;
    std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) override;
    void SetWaitCursor(bool on) override;
    // The window says everything a run ends with on its status line and in its boxes; the
    // outcome itself is kept for whoever asks.
    void ShowOutcome(const RunOutcome& outcome) override;
    void EndDialog(DialogResult result) override;
    std::optional<RunOutcome> LastOutcome() const { return m_lastOutcome; }  // GUI thread

    // The face's right-click menu: "Check for new firmware" asks the controller to look for a
    // newer firmware on the update server; the information line answers (a newer one brings
    // the DOWNLOAD button, which downloads and applies it).
    QMenu* FaceMenu();

    // Composes the whole face into painter (client coordinates): the background, or black,
    // then the caption texts. The paint event and the benchmarks use it.
    void PaintFace(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    bool IsWindowThread() const;
    bool Ended() const EXCLUDES(m_callMutex);
    void StatusMayHaveChanged();
    // Runs serve on the GUI thread and returns its result; a worker waits for it. After
    // EndDialog (or when it comes in meanwhile) the caller gets dismissed.
    template <typename T, typename F>
    T Served(T dismissed, F serve);
    std::optional<std::string> RunFileDialog(QFileDialog& dialog);

    CEventLoop& m_loop;
    CUpdateDlg* m_pDlg = nullptr;
    std::optional<RunOutcome> m_lastOutcome;  // GUI thread
    CQtLoopPump m_pump;
    int m_nServingWorker = 0;  // GUI thread

    int m_nBackgroundId;
    QImage m_background;  // the picture at this screen's ratio; null: black face
    qreal m_backgroundDpr = 0;

    CGdipButton* m_btnClose = nullptr;
    CGdipButton* m_btnUpdate = nullptr;
    CTextProgressCtrl* m_progress = nullptr;
    CStaticCounter* m_counter = nullptr;
    QLineEdit* m_editVid = nullptr;
    QLineEdit* m_editPid = nullptr;
    QLabel* m_staticVid = nullptr;
    QLabel* m_staticPid = nullptr;
    QMenu* m_faceMenu = nullptr;
    QLabel* m_statusAccessible = nullptr;   // the status line for screen readers; paints nothing
    QLabel* m_infoAccessible = nullptr;     // the information line likewise
    QLabel* m_versionAccessible = nullptr;  // the version text likewise
    bool m_bIdleHint = false;
    std::map<int, QWidget*> m_controls;

    // Dragging the face where the window system cannot move the window itself.
    std::optional<QPoint> m_dragOffset;

    bool m_bWaitCursor = false;          // GUI thread
    std::vector<QWidget*> m_openModals;  // boxes and dialogs up now; closed by EndDialog
    std::unique_ptr<CWindowShots> m_shots;
    std::string m_strLastStatus;  // GUI thread: what the status line showed last

    mutable CMutex m_callMutex;
    std::condition_variable m_callServed;
    bool m_bEnded GUARDED_BY(m_callMutex) = false;
    std::optional<DialogResult> m_result GUARDED_BY(m_callMutex);
    std::function<void()> m_onEnded;
};
