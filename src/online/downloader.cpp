#include "online/downloader.h"

#include "clock/clock.h"

CCallback::CCallback() : m_tDeadline(NowSeconds() + INACTIVITY_LIMIT_SECONDS) {}

bool CCallback::OnProgress() {
    const int64_t now = NowSeconds();
    if (now > m_tDeadline)
        return false;
    m_tDeadline = now + INACTIVITY_LIMIT_SECONDS;
    return true;
}

bool CCallback::InTime() const {
    return NowSeconds() <= m_tDeadline;
}

int64_t CCallback::NowSeconds() {
    return Clock().NowMs() / 1000;
}
