/*
 * Decides from DEVICE_JOB_RULES what becomes of a command and runs posted device work on one
 * thread in the order posted. Post, WaitIdle, Stop and Run share the queue, m_running and
 * m_stopping under m_mutex, and m_changed wakes whichever of them waits after any of the three
 * changes. The destructor calls Stop, so the thread is joined before the members it uses go away.
 */
#include "app/device_worker.h"

#include <algorithm>

const DeviceJobRule& RuleFor(DeviceJob job) {
    for (const DeviceJobRule& rule : DEVICE_JOB_RULES) {
        if (rule.job == job)
            return rule;
    }
    return DEVICE_JOB_RULES[0];  // every job has a row; see the table test
}

Admission Admit(DeviceJob job, std::span<const DeviceJob> inFlight, bool downloading) {
    const DeviceJobRule& rule = RuleFor(job);
    // A job already in flight counts only when its rule is oneAtATime, so with every row set so, a
    // second Session is dropped even though Session queues.
    const bool same = std::find(inFlight.begin(), inFlight.end(), job) != inFlight.end();
    if (rule.oneAtATime && same)
        return Admission::Drop;
    // With nothing in flight and no download, every job runs whatever its whenBusy says.
    if (inFlight.empty() && !downloading)
        return Admission::Run;
    switch (rule.whenBusy) {
        case WhenBusy::Queue:
            return Admission::Run;
        case WhenBusy::Drop:
            return Admission::Drop;
        case WhenBusy::AskAgainLater:
            return Admission::AskAgainLater;
        case WhenBusy::ReportBusy:
            return Admission::ReportBusy;
    }
    return Admission::Drop;
}

CDeviceWorker::CDeviceWorker() : m_thread([this] { Run(); }) {}

CDeviceWorker::~CDeviceWorker() {
    Stop();
}

void CDeviceWorker::Post(std::function<void()> work) {
    {
        CMutexLock lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push_back(std::move(work));
    }
    m_changed.notify_all();
}

void CDeviceWorker::WaitIdle() {
    CMutexLock lock(m_mutex);
    lock.Wait(m_changed,
              [this]() REQUIRES(m_mutex) { return m_stopping || (!m_running && m_queue.empty()); });
}

void CDeviceWorker::Stop() {
    {
        CMutexLock lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_changed.notify_all();
    // A job that calls Stop on its own thread cannot join itself, since std::thread::join would
    // fail with a deadlock error; the thread then ends after that job.
    if (m_thread.joinable() && !OnWorkerThread())
        m_thread.join();
}

void CDeviceWorker::Run() {
    CMutexLock lock(m_mutex);
    for (;;) {
        lock.Wait(m_changed, [this]() REQUIRES(m_mutex) { return m_stopping || !m_queue.empty(); });
        // A wake with an empty queue can only mean stopping: Post refuses work once m_stopping is
        // set and Stop clears the queue.
        if (m_queue.empty())
            return;  // stopping
        std::function<void()> work = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = true;
        lock.Unlock();
        work();
        // The callable and its captures are destroyed outside the lock and before m_running
        // clears, so WaitIdle returns only after they are gone.
        work = nullptr;
        lock.Lock();
        m_running = false;
        m_changed.notify_all();
    }
}
