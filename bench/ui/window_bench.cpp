// The window's painting cost, offscreen: one paint of the whole window (the face composed
// off-screen and copied, then its controls), and one progress position sent by a worker until
// the bar's pixels are drawn and the worker goes on.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "hid/clock.h"
#include "ui/update_window.h"

namespace {

struct OffscreenWindow {
    OffscreenWindow() {
        window.show();
        loop.SetCommandHandler([this](int id) { dlg.OnCommand(id); });
        window.Attach(dlg);
        dlg.OnDropFiles({"/nowhere/K61_0105_status_text.suf"});  // a status text to draw
        QCoreApplication::processEvents();
    }
    ~OffscreenWindow() { window.EndDialog(DialogResult::Cancel); }
    CEventLoop loop{Clock()};
    CUpdateWindow window{loop};
    CUpdateDlg dlg{window, loop};
};

void BM_PaintWholeWindow(benchmark::State& state) {
    OffscreenWindow w;
    for (auto _ : state)
        w.window.repaint();
}
BENCHMARK(BM_PaintWholeWindow)->Unit(benchmark::kMicrosecond);

// A worker thread that sends one position per request and reports when its call returned.
class ProgressWorker {
public:
    explicit ProgressWorker(CUpdateWindow& window)
        : m_thread([this, &window] {
              for (;;) {
                  int pos;
                  {
                      std::unique_lock lock(m_mutex);
                      m_cv.wait(lock, [this] { return m_request >= 0 || m_stop; });
                      if (m_stop)
                          return;
                      pos = m_request;
                      m_request = -1;
                  }
                  window.SetProgressPos(pos);
                  m_done = true;
              }
          }) {}
    ~ProgressWorker() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Send(int pos) {
        m_done = false;
        {
            std::lock_guard lock(m_mutex);
            m_request = pos;
        }
        m_cv.notify_all();
    }
    bool Done() const { return m_done.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_request = -1;
    bool m_stop = false;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

void BM_ProgressFromWorkerToPixels(benchmark::State& state) {
    OffscreenWindow w;
    ProgressWorker worker(w.window);
    int pos = 0;
    for (auto _ : state) {
        pos = pos % 100 + 1;
        worker.Send(pos);
        // The window thread serves the call: the bar takes the value and repaints at once.
        while (!worker.Done())
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ProgressFromWorkerToPixels)->Unit(benchmark::kMicrosecond);

}  // namespace
