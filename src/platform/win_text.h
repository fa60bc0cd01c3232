// UTF-8 inside, UTF-16 at the Windows calls (Windows builds only).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Invalid UTF-8 or UTF-16 is replaced by U+FFFD, never cut short.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// Text in Windows code page `codePage` to UTF-8; nullopt when it is not valid in that code
// page (code page 949 is the Korean text of the firmware info file).
std::optional<std::string> Utf8FromCodePage(std::string_view text, unsigned codePage);
