// The Windows headers as the window's code uses them: wide-character calls, no min/max macros
// (GDI+'s headers get std::min and std::max instead), and no MessageBox macro, which would
// rename the view's MessageBox; the code calls MessageBoxW by its name.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <algorithm>

#include <windows.h>

#include <commdlg.h>
#include <objidl.h>
#include <shellapi.h>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#undef MessageBox
#undef DrawText
