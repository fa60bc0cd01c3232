// Internal to the isp library: one request/reply exchange and the bounded reply copy that
// every ISP operation shares.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "hid/hid_cmd.h"
#include "isp/isp_packet.h"

namespace isp_detail {

inline constexpr int REPLY_AREA_LEN = 256;

// The reply as interpreted: the bytes received after the report id, then zeros. Bytes that
// did not arrive never carry data of an earlier reply.
struct ReplyArea {
    std::array<uint8_t, REPLY_AREA_LEN> bytes{};
    int received = 0;
};

enum class ExchangeResult { Ok, Absent, WriteFailed, ReadFailed };

// Open `ids`, write the packet, read the reply only when the write went through, and close
// whatever happened. ReadFailed only when the read brought nothing (not even the report
// id). On Ok, `reply` holds the reply, with received 0 when the report carried only its
// id; otherwise it is all zeros.
ExchangeResult Exchange(CHidCmd& cmd, UsbIds ids, const ISP_PACKET& packet, ReplyArea& reply);

// printf-style formatting of a message text with one int argument.
std::string FormatMessage(const char* format, int a);
std::string FormatMessage(const char* format, int a, int b);

}  // namespace isp_detail
