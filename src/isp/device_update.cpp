/*
 * Runs the device object's request/reply exchanges over HID. Each exchange opens the ids of a
 * loader identity or of the application, writes one packet, reads one report and closes. The reply
 * is copied into a zeroed area before any byte of it is examined. IspRead, IspCommand, IspSend and
 * IspGetVersion build on that exchange, and each records whether the device was lost.
 * ReadLoaderBlock splits a long read into IspRead chunks through a staging area chosen by the
 * loader.
 */
#include "isp/device_update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "firmware/suf_file.h"
#include "isp/isp_exchange.h"
#include "resources/ldrom_images.h"

using isp_detail::Exchange;
using isp_detail::ExchangeResult;
using isp_detail::ReplyArea;

// Last identity word read: a read through identity B writes it directly, and ProbeIdentity copies
// the other loaders' words here.
uint32_t g_dwIdentity = 0;
const uint8_t* g_pLdromImage = nullptr;
uint32_t g_nLdromSize = 0;

namespace {

// Staging areas of the loader block reads: one for identity A's 4 KB configuration block,
// one shared by identities C and D (512 bytes each).
std::array<uint8_t, 4096> g_stagingA{};
// C and D share this area, so a block read through one replaces what the other left; every other
// target uses the 4096-byte area.
std::array<uint8_t, 512> g_stagingCD{};

std::span<uint8_t> StagingFor(IspTarget target) {
    if (target == IspTarget::C || target == IspTarget::D)
        return g_stagingCD;
    return g_stagingA;
}

}  // namespace

namespace isp_detail {

ExchangeResult Exchange(CHidCmd& cmd, UsbIds ids, const ISP_PACKET& packet, ReplyArea& reply) {
    // Zeroed first, so a failed exchange hands back an all-zero area and a short reply leaves
    // zeros past its last byte.
    reply = ReplyArea{};
    ExchangeResult result = ExchangeResult::Ok;
    int got = 0;
    if (!cmd.OpenDevice(ids.vid, ids.pid)) {
        result = ExchangeResult::Absent;
    } else if (!cmd.WriteReport(packet.bytes.data())) {
        result = ExchangeResult::WriteFailed;
    } else {
        got = cmd.ReadReport();
        // A report of nothing but its id is a completed read with no reply bytes: the
        // zeroed reply area is what each exchange then examines.
        if (got == 0)
            result = ExchangeResult::ReadFailed;
    }
    // Closed on every path, including after a failed open or write, so no handle outlives one
    // exchange.
    cmd.CloseDevice();
    if (result != ExchangeResult::Ok)
        return result;
    // The first report byte is the id, hence the minus one: a report of only its id (got 1) gives
    // 0 received, and the clamp bounds the copy at HID_PAYLOAD_LEN bytes.
    const int n = std::clamp(got - 1, 0, HID_PAYLOAD_LEN);
    std::copy_n(cmd.m_report.begin() + 1, n, reply.bytes.begin());
    reply.received = n;
    return result;
}

std::string FormatMessage(const char* format, int a) {
    char buf[128];
    // snprintf cuts text longer than 127 characters instead of overrunning buf.
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

std::string FormatMessage(const char* format, int a, int b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

}  // namespace isp_detail

namespace {

// One exchange; `lost` says whether it found the device gone (absent, or an error other than
// a missing answer).
ExchangeResult ExchangeNoting(CHidCmd& cmd, UsbIds ids, const ISP_PACKET& packet, ReplyArea& reply,
                              bool& lost) {
    const ExchangeResult result = Exchange(cmd, ids, packet, reply);
    // A failure that ended on ETIMEDOUT, or with no error code, counts as a missing answer and
    // leaves lost false; an absent device or any other error sets it.
    lost = result == ExchangeResult::Absent ||
           (result != ExchangeResult::Ok && cmd.LastError() != 0 && cmd.LastError() != ETIMEDOUT);
    return result;
}

}  // namespace

CDeviceUpdate::CDeviceUpdate(uint16_t ispVid0, uint16_t ispVid1, uint16_t ispVid2, uint16_t ispPid0,
                             uint16_t ispPid1)
    : m_usIspVID0(ispVid0),
      m_usIspVID1(ispVid1),
      m_usIspVID2(ispVid2),
      m_usIspPID0(ispPid0),
      m_usIspPID1(ispPid1),
      m_pfnFindLdrom(FindLdromImage) {}

UsbIds CDeviceUpdate::TargetIds(IspTarget target) const {
    // A, B and C share ISP PID0 with VID0, VID1 and VID2 respectively; D pairs VID0 with PID1; the
    // application target opens the device's own ids.
    switch (target) {
        case IspTarget::A:
            return {m_usIspVID0, m_usIspPID0};
        case IspTarget::B:
            return {m_usIspVID1, m_usIspPID0};
        case IspTarget::C:
            return {m_usIspVID2, m_usIspPID0};
        case IspTarget::D:
            return {m_usIspVID0, m_usIspPID1};
        case IspTarget::Application:
            break;
    }
    return {m_usDevVID, m_usDevPID};
}

void CDeviceUpdate::ShowMessage(const std::string& text) {
    if (m_pfnMessage)
        m_pfnMessage(text);
}

int CDeviceUpdate::IspRead(IspTarget target, const ISP_PACKET& packet, uint8_t* dest) {
    CHidCmd local;
    // Only application reads go through the long-lived m_cmd; loader reads use a fresh command
    // object on each call.
    CHidCmd& cmd = target == IspTarget::Application ? m_cmd : local;
    ReplyArea reply;
    if (ExchangeNoting(cmd, TargetIds(target), packet, reply, m_lastExchangeLostTheDevice) !=
        ExchangeResult::Ok)
        return 0;
    if (reply.bytes[0] != packet.command())
        return 0;
    // The reply area ends 254 bytes after the data offset; no length field reaches past it.
    const std::size_t n = std::min<std::size_t>(packet.length(), isp_detail::REPLY_AREA_LEN - 2);
    if (target == IspTarget::B) {
        // Identity B is only ever read for its identity word.
        std::array<uint8_t, 4> word{};
        // The word starts as the current g_dwIdentity (little-endian), and only the first min(n,
        // 4) reply bytes replace it: a read of length 2 replaces the low two bytes and keeps the
        // high two. dest is never written for B.
        for (int i = 0; i < 4; ++i)
            word[i] = static_cast<uint8_t>(g_dwIdentity >> (8 * i));
        std::copy_n(reply.bytes.begin() + 2, std::min<std::size_t>(n, word.size()), word.begin());
        g_dwIdentity = ReadLe32(word.data());
    } else if (dest) {
        std::copy_n(reply.bytes.begin() + 2, n, dest);
    }
    return 1;
}

int CDeviceUpdate::IspCommand(IspTarget target, const ISP_PACKET& packet) {
    // Each loader command gets its own command object, so LastError below reports this exchange.
    CHidCmd cmd;
    ReplyArea reply;
    switch (ExchangeNoting(cmd, TargetIds(target), packet, reply, m_lastExchangeLostTheDevice)) {
        case ExchangeResult::Ok:
            break;
        case ExchangeResult::ReadFailed:
            ShowMessage(isp_detail::FormatMessage("ERROR: Read fail(%d)!", cmd.LastError()));
            return 0;
        case ExchangeResult::Absent:
        case ExchangeResult::WriteFailed:
            return 0;
    }
    if (packet.command() != ISP_CMD_WRITE)
        return reply.bytes[1];
    const std::size_t n = std::min<std::size_t>(packet.length(), ISP_MAX_DATA);
    // A write is confirmed only when the status is non-zero and the reply echoes, from offset 2,
    // the n data bytes that the packet carried from its offset 8.
    const bool echoed =
        reply.bytes[1] != 0 &&
        std::equal(packet.bytes.begin() + 8, packet.bytes.begin() + 8 + n, reply.bytes.begin() + 2);
    if (echoed)
        return 1;
    ShowMessage("Write Verifyed Failed!");
    return 0;
}

int CDeviceUpdate::IspSend(const ISP_PACKET& packet) {
    CHidCmd cmd;
    ReplyArea reply;
    // Success needs a reply of at least one byte; a report holding only its id brings none.
    return ExchangeNoting(cmd, TargetIds(IspTarget::Application), packet, reply,
                          m_lastExchangeLostTheDevice) == ExchangeResult::Ok &&
                   reply.received > 0
               ? 1
               : 0;
}

int CDeviceUpdate::IspGetVersion(const ISP_PACKET& packet, uint8_t version[3]) {
    ReplyArea reply;
    if (ExchangeNoting(m_cmd, TargetIds(IspTarget::Application), packet, reply,
                       m_lastExchangeLostTheDevice) != ExchangeResult::Ok)
        return 0;
    if (reply.bytes[0] != packet.command())
        return 0;
    std::copy_n(reply.bytes.begin() + 1, 3, version);
    return 1;
}

int CDeviceUpdate::ReadLoaderBlock(IspTarget target, uint32_t start, uint32_t length,
                                   uint8_t* dest) {
    std::span<uint8_t> staging = StagingFor(target);
    // A request larger than the staging area is refused before any packet goes out.
    if (length > staging.size())
        return 0;
    ISP_PACKET packet = MakeReadPacket(ISP_MODE_LOADER_READ, 0, start);
    uint32_t remaining = length;
    uint32_t offset = 0;
    int result = 0;
    // Because this is a do-while, a zero length still sends one request of length 0. A 512-byte
    // block goes in 10 chunks: nine of 56 bytes, then 8.
    do {
        const uint32_t chunk = std::min<uint32_t>(remaining, ISP_MAX_DATA);
        remaining -= chunk;
        packet.SetLength(static_cast<uint8_t>(chunk));
        packet.SetAddress(start + offset);
        result = IspRead(target, packet, staging.data() + offset);
        offset += chunk;
    } while (result == 1 && remaining != 0);
    // dest receives the staging bytes even after a failed chunk; chunks that did not arrive keep
    // whatever the area held from an earlier read.
    if (dest)
        std::copy_n(staging.begin(), length, dest);
    return result;
}

int CDeviceUpdate::DecFirmware(int bCheck) {
    // Decodes g_APROMBuff into g_DecAPROMBuff for the current device ids, passing bCheck through
    // as given.
    return DecFirmwareImage(g_APROMBuff.bytes(), bCheck, UsbIds{m_usDevVID, m_usDevPID},
                            g_DecAPROMBuff);
}
