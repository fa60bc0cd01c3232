// What the backend reads from a Windows device interface path.
#pragma once

#include <string_view>

// The USB interface number of a path's "&MI_xx" (two hexadecimal digits, any case), or -1
// when the path has none (a one-interface device) or the digits are not two hex digits.
int InterfaceNumberFromPath(std::string_view path);
