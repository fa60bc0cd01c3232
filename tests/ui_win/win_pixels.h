// Pixel helpers of the Windows window's tests: pictures read with GDI+, colours as "r,g,b".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "face/color_ref.h"
#include "ui_win/win32.h"

std::string Rgb(COLORREF c);
// "r,g,b" of a pixel of a memory DC.
std::string RgbAt(HDC dc, int x, int y);
// Counts the pixels of (x, y, w, h) of dc for which match holds.
int CountPixels(HDC dc, int x, int y, int w, int h, const std::function<bool(COLORREF)>& match);
// Fills (0, 0, w, h) of dc with c.
void FillDc(HDC dc, int w, int h, COLORREF c);
// A PNG file decoded into a 32-bit memory DC of its size; null when it does not load.
struct LoadedPicture {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    int width = 0, height = 0;
    ~LoadedPicture();
};
std::unique_ptr<LoadedPicture> LoadPng(const std::wstring& path);
