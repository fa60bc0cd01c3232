// What the controller asks of its window: show, ask, pick a file, report progress and how
// runs ended, repaint. The Qt window, the Win32 window and the console implement it; tests use
// a fake. Timers and posted commands are not the view's: they go through the window thread's
// loop (command_loop.h). All calls come from the window thread unless marked "any thread".
//
// After EndDialog the window is going away: the any-thread calls (Invalidate, the progress
// calls, MessageBox) and the file dialogs return at once, without waiting for the window
// thread (a window that has gone answers a box or a dialog as dismissed), and the loop has
// quit, so no posted command runs. A worker therefore never waits for a window that no longer
// serves it, and the controller can be destroyed on the window thread after EndDialog (its
// destructor joins the workers) without a deadlock.
#pragma once

#include <optional>
#include <string>

struct ViewRect {
    int left, top, right, bottom;
};

enum class MessageBoxKind {
    Warning,   // one OK button, warning icon
    Question,  // Yes and No, question icon
};

enum class MessageBoxResult { Ok, Yes, No };

enum class DialogResult { Ok, Cancel };  // IDOK / IDCANCEL

// What a file dialog shows. Empty texts leave the platform's default (title, folder).
struct FileDialogRequest {
    std::string title;
    std::string initialFolder;
    std::string filterName;        // the one filter entry's name, e.g. "Bin file"
    std::string filterPattern;     // its pattern, e.g. "*.BIN"
    std::string defaultName;       // the file name the dialog starts with
    std::string defaultExtension;  // added to a typed name that has none, e.g. "BIN"
    bool progressStrip = false;    // the open dialog's strip that fills in about a second
};

// The runs that end with an outcome.
enum class RunKind {
    UpdateRoad,    // a file accepted (command line, drop, open dialog, download) up to its end
    Download,      // the info file's or the firmware's download
    Dump,          // the APROM dump
    VersionCheck,  // the VerCheck button
};

enum class Outcome {
    Completed,
    Failed,               // `reason` says why, `nextStep` what the user can do
    DeviceNotAttached,    // the device the run needs is not there
    WrittenNotSeenAgain,  // the image was written whole; the restarted device did not return
};

// How a run ended. Each run ends with exactly one.
struct RunOutcome {
    RunKind run = RunKind::UpdateRoad;
    Outcome outcome = Outcome::Completed;
    std::string reason;
    std::string nextStep;
};

class IUpdateView {
public:
    virtual ~IUpdateView() = default;

    // Repaint the area soon (any thread). Display texts are read under the controller's lock.
    virtual void Invalidate(const std::optional<ViewRect>& area) = 0;

    virtual void ShowUpdateButton(bool show) = 0;
    // The download control (button 6), shown when the server offers a newer firmware for the
    // attached device. A window without one ignores it.
    virtual void ShowDownloadButton(bool /*show*/) {}
    virtual void ShowCounter(bool show) = 0;
    virtual void SetCounterText(const std::string& text) = 0;

    // Progress bar (any thread; synchronous: returns when the window has taken the value).
    virtual void SetProgressRange(int lo, int hi) = 0;
    virtual void SetProgressPos(int pos) = 0;

    // Modal message box (any thread; blocks the calling thread until answered).
    virtual MessageBoxResult MessageBox(const std::string& text, MessageBoxKind kind) = 0;

    // File dialogs (window thread or a worker; a worker waits for the answer); nullopt when
    // cancelled. The open dialog accepts only an existing file; the save dialog asks before
    // replacing one.
    virtual std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) = 0;

    // The wait cursor over the window while the controller works (any thread).
    virtual void SetWaitCursor(bool on) = 0;

    // How a run ended (window thread), once per run, after everything the run showed.
    virtual void ShowOutcome(const RunOutcome& outcome) = 0;

    // Ends the dialog and quits the window thread's loop; the program ends after it. From
    // here on the any-thread calls return at once (see above).
    virtual void EndDialog(DialogResult result) = 0;
};
