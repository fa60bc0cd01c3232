// The process-wide image buffers: the update file as read, the descrambled image, scratch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// One owned byte buffer; empty (no bytes, size 0) when released.
class CImageBuffer {
public:
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_bytes.size()); }
    bool empty() const { return m_bytes.empty(); }
    std::span<const uint8_t> bytes() const { return m_bytes; }
    std::span<uint8_t> bytes() { return m_bytes; }

    // Replaces the contents with n zero bytes.
    void Allocate(uint32_t n) { m_bytes.assign(n, 0); }
    void Assign(std::vector<uint8_t>&& bytes) { m_bytes = std::move(bytes); }
    void Release() { std::vector<uint8_t>().swap(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// The whole update file as loaded (header and scrambled payload); size = file length.
extern CImageBuffer g_APROMBuff;
// The descrambled payload that is programmed; size = payload length.
extern CImageBuffer g_DecAPROMBuff;
// Scratch for identification (a second copy of the file) and the APROM dump.
extern CImageBuffer g_TempBuff;

// Does nothing while g_APROMBuff is empty; otherwise releases it and g_DecAPROMBuff.
void ReleaseFirmwareBuffers();
