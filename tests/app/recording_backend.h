// An IHidBackend that passes every call on to another backend and records which thread made
// it and when (on the process clock), so tests can say who talks to the device.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hid/clock.h"
#include "hid/hid_backend.h"

struct BackendCall {
    std::string what;  // "Enumerate", "Open", "Write", "Read", "Cancel", "Close"
    std::thread::id thread;
    int64_t endMs;  // clock time when the call returned
};

class CRecordingBackend final : public IHidBackend {
public:
    explicit CRecordingBackend(IHidBackend& inner) : m_inner(inner) {}

    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds> only) override {
        auto result = m_inner.Enumerate(only);
        Note("Enumerate");
        return result;
    }
    HidHandle Open(const std::string& path, HidAccess access) override {
        const HidHandle h = m_inner.Open(path, access);
        Note("Open");
        return h;
    }
    HidResult Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) override {
        const HidResult r = m_inner.Write(h, report, timeoutMs);
        Note("Write");
        return r;
    }
    HidResult Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) override {
        const HidResult r = m_inner.Read(h, buf, timeoutMs);
        Note("Read");
        return r;
    }
    void Cancel(HidHandle h) override {
        m_inner.Cancel(h);
        Note("Cancel");
    }
    void Close(HidHandle h) override {
        m_inner.Close(h);
        Note("Close");
    }

    std::vector<BackendCall> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void Forget() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    void Note(const char* what) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({what, std::this_thread::get_id(), Clock().NowMs()});
    }

    IHidBackend& m_inner;
    mutable std::mutex m_mutex;
    std::vector<BackendCall> m_calls;
};
