#include "online/downloader.h"

#include <chrono>

#include "hid/clock.h"

namespace {

int64_t RealMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock seam's own clock moves by itself; any other moves only when someone moves it.
bool OnSystemClock() {
    return dynamic_cast<CSystemClock*>(&Clock()) != nullptr;
}

}  // namespace

CCallback::CCallback()
    : m_tDeadline(NowSeconds() + INACTIVITY_LIMIT_SECONDS), m_realMark(RealMs()) {}

bool CCallback::OnProgress() {
    m_realMark = RealMs();
    const int64_t now = NowSeconds();
    if (now > m_tDeadline)
        return false;
    m_tDeadline = now + INACTIVITY_LIMIT_SECONDS;
    return true;
}

bool CCallback::InTime() const {
    return NowSeconds() <= m_tDeadline;
}

void CCallback::Waited() {
    const int64_t real = RealMs();
    const int64_t waited = real - m_realMark;
    m_realMark = real;
    // The system clock has moved by itself; sleeping on it would only delay the transfer.
    if (!OnSystemClock() && waited > 0)
        Clock().SleepMs(waited * NETWORK_WAIT_SPEEDUP);
}

int64_t CCallback::WaitBoundMs() const {
    const int64_t bound = (INACTIVITY_LIMIT_SECONDS + 1) * 1000;
    return OnSystemClock() ? bound : bound / NETWORK_WAIT_SPEEDUP + 1;
}

int64_t CCallback::NowSeconds() {
    return Clock().NowMs() / 1000;
}
