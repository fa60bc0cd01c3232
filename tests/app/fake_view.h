// The window as the road tests see it: every call the controller makes is recorded with the
// clock time and message boxes and file dialogs answer from a script. The controller's timers
// and commands are the loop's (recording_loop.h); the view quits the loop when the dialog
// ends.
//
// By default the any-thread calls are served on the calling thread. After ServeCallsOnLoop()
// the view behaves like a toolkit window with blocking queued calls: a worker's progress
// call, message box or file dialog is served by the loop's thread and the worker waits for it,
// until EndDialog, after which every such call returns at once (as the view contract says).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "app/update_view.h"
#include "hid/clock.h"

struct TimedOutcome {
    RunOutcome outcome;
    int64_t atMs;
};

struct ShownBox {
    std::string text;
    MessageBoxKind kind;
    int64_t atMs;
};

class CFakeView final : public IUpdateView {
public:
    CFakeView(CEventLoop& loop, IClock& clock) : m_loop(loop), m_clock(clock) {}
    // The controller whose texts the view shows (nullptr: none).
    void Attach(CUpdateDlg* dlg) { m_dlg = dlg; }
    CUpdateDlg* Controller() const { return m_dlg; }
    // The calling thread runs the loop from now on; workers' calls wait for it (see above).
    void ServeCallsOnLoop() {
        m_windowThread = std::this_thread::get_id();
        m_blocking = true;
    }
    // Returns once a worker waits in a call for the loop to serve it.
    void WaitUntilAWorkerWaits() {
        std::unique_lock lock(m_callMutex);
        m_callServed.wait(lock, [this] { return m_waitingCalls > 0; });
    }

    // ---- IUpdateView ----
    void Invalidate(const std::optional<ViewRect>&) override {
        if (!m_dlg || (m_blocking && DialogEnded()))
            return;
        const std::string status = m_dlg->Status();
        const std::string info = m_dlg->Info();
        std::lock_guard lock(m_mutex);
        if (m_statuses.empty() || m_statuses.back() != status)
            m_statuses.push_back(status);
        if (info != m_lastInfo)
            m_infos.push_back(info);
        m_lastInfo = info;
    }
    void ShowUpdateButton(bool show) override {
        std::lock_guard lock(m_mutex);
        m_buttonVisible = show;
        m_buttonChanges.push_back(show);
    }
    void ShowDownloadButton(bool show) override {
        std::lock_guard lock(m_mutex);
        m_downloadButtonChanges.push_back(show);
    }
    void ShowCounter(bool show) override {
        std::lock_guard lock(m_mutex);
        m_counterVisible = show;
    }
    void SetCounterText(const std::string& text) override {
        std::lock_guard lock(m_mutex);
        m_counterText = text;
    }
    void SetProgressRange(int lo, int hi) override {
        if (onProgressRange)
            onProgressRange();
        Served(0, [&] {
            std::lock_guard lock(m_mutex);
            m_ranges.emplace_back(lo, hi);
            return 0;
        });
    }
    void SetProgressPos(int pos) override {
        Served(0, [&] {
            std::lock_guard lock(m_mutex);
            m_positions.push_back(pos);
            return 0;
        });
    }
    MessageBoxResult MessageBox(const std::string& text, MessageBoxKind kind) override {
        if (onMessageBox)
            onMessageBox();
        const MessageBoxResult dismissed =
            kind == MessageBoxKind::Question ? MessageBoxResult::No : MessageBoxResult::Ok;
        return Served(dismissed, [&] {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back({text, kind, m_clock.NowMs()});
            if (!m_answers.empty()) {
                const MessageBoxResult answer = m_answers.front();
                m_answers.pop_front();
                return answer;
            }
            return kind == MessageBoxKind::Question ? MessageBoxResult::Yes : MessageBoxResult::Ok;
        });
    }
    std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_openDialogs;
            m_openSpecs.push_back(request);
        }
        if (onOpenDialog)
            onOpenDialog();
        return Served(std::optional<std::string>(), [&] {
            std::lock_guard lock(m_mutex);
            return openAnswer;
        });
    }
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) override {
        return Served(std::optional<std::string>(), [&] {
            std::lock_guard lock(m_mutex);
            m_saveSpecs.push_back(request);
            return saveAnswer;
        });
    }
    void SetWaitCursor(bool on) override {
        std::lock_guard lock(m_mutex);
        m_waitCursor.push_back(on);
    }
    void ShowOutcome(const RunOutcome& outcome) override {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back({outcome, m_clock.NowMs()});
    }
    void EndDialog(DialogResult result) override {
        {
            std::lock_guard lock(m_mutex);
            m_ended = result;
            m_endedAtMs = m_clock.NowMs();
        }
        {
            std::lock_guard lock(m_callMutex);
            m_callsEnded = true;
        }
        m_callServed.notify_all();
        m_loop.Quit();
    }

    // ---- Script (set before the controller asks) ----
    void AnswerNextBox(MessageBoxResult answer) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(answer);
    }
    std::optional<std::string> openAnswer;
    std::optional<std::string> saveAnswer;
    // Called on the asking thread (a worker) while the session sets its progress range or
    // the open dialog is up; a test blocks here to hold the worker in that place.
    std::function<void()> onProgressRange;
    std::function<void()> onOpenDialog;
    // Called on the asking thread when a box is shown: a window's box runs the window's loop,
    // so commands and timers may be handled while it is up.
    std::function<void()> onMessageBox;

    // ---- Records ----
    std::vector<std::string> Statuses() const { return Locked(m_statuses); }
    std::vector<std::string> Infos() const { return Locked(m_infos); }
    std::vector<ShownBox> Boxes() const { return Locked(m_boxes); }
    std::vector<int> Positions() const { return Locked(m_positions); }
    std::vector<std::pair<int, int>> Ranges() const { return Locked(m_ranges); }
    std::vector<bool> ButtonChanges() const { return Locked(m_buttonChanges); }
    std::vector<bool> DownloadButtonChanges() const { return Locked(m_downloadButtonChanges); }
    std::vector<FileDialogRequest> OpenSpecs() const { return Locked(m_openSpecs); }
    std::vector<FileDialogRequest> SaveSpecs() const { return Locked(m_saveSpecs); }
    std::vector<bool> WaitCursorChanges() const { return Locked(m_waitCursor); }
    std::vector<TimedOutcome> Outcomes() const { return Locked(m_outcomes); }
    std::optional<DialogResult> Ended() const { return Locked(m_ended); }
    int64_t EndedAtMs() const { return Locked(m_endedAtMs); }
    bool ButtonVisible() const { return Locked(m_buttonVisible); }
    bool CounterVisible() const { return Locked(m_counterVisible); }
    std::string CounterText() const { return Locked(m_counterText); }
    int OpenDialogs() const { return Locked(m_openDialogs); }

    int CountStatus(const std::string& text) const {
        int n = 0;
        for (const std::string& s : Statuses())
            n += s == text ? 1 : 0;
        return n;
    }

private:
    bool DialogEnded() const {
        std::lock_guard lock(m_callMutex);
        return m_callsEnded;
    }

    // Runs `serve` as the window would: at once by default or on the window thread; otherwise
    // on the loop's thread while the caller waits, and not at all once the dialog has ended
    // (the caller then gets `dismissed`).
    template <typename T, typename F>
    T Served(T dismissed, F serve) {
        if (!m_blocking || std::this_thread::get_id() == m_windowThread)
            return serve();
        struct Call {
            std::optional<T> result;
        };
        auto call = std::make_shared<Call>();
        {
            std::lock_guard lock(m_callMutex);
            if (m_callsEnded)
                return dismissed;
        }
        // The caller waits until the loop has run the call or the dialog has ended, so
        // `serve`'s references are valid whenever it runs.
        m_loop.Post([this, call, serve] {
            if (DialogEnded())
                return;  // the caller has gone on with `dismissed`
            T result = serve();
            {
                std::lock_guard lock(m_callMutex);
                call->result = std::move(result);
            }
            m_callServed.notify_all();
        });
        std::unique_lock lock(m_callMutex);
        ++m_waitingCalls;
        m_callServed.notify_all();
        m_callServed.wait(lock, [&] { return call->result.has_value() || m_callsEnded; });
        --m_waitingCalls;
        return call->result ? *call->result : dismissed;
    }

    template <typename T>
    T Locked(const T& value) const {
        std::lock_guard lock(m_mutex);
        return value;
    }

    CEventLoop& m_loop;
    IClock& m_clock;
    CUpdateDlg* m_dlg = nullptr;
    std::thread::id m_windowThread;
    bool m_blocking = false;  // set before the controller starts

    mutable std::mutex m_callMutex;
    std::condition_variable m_callServed;
    bool m_callsEnded = false;
    int m_waitingCalls = 0;

    mutable std::mutex m_mutex;
    std::deque<MessageBoxResult> m_answers;
    std::vector<std::string> m_statuses;
    std::vector<std::string> m_infos;
    std::string m_lastInfo;
    std::vector<ShownBox> m_boxes;
    std::vector<int> m_positions;
    std::vector<std::pair<int, int>> m_ranges;
    std::vector<bool> m_buttonChanges;
    std::vector<bool> m_downloadButtonChanges;
    std::vector<FileDialogRequest> m_openSpecs;
    std::vector<FileDialogRequest> m_saveSpecs;
    std::vector<bool> m_waitCursor;
    std::vector<TimedOutcome> m_outcomes;
    std::optional<DialogResult> m_ended;
    int64_t m_endedAtMs = 0;
    bool m_buttonVisible = true;
    bool m_counterVisible = true;
    std::string m_counterText;
    int m_openDialogs = 0;
};
