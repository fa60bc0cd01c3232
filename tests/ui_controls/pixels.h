// Small pixel helpers for the controls' offscreen tests.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <functional>
#include <string>

// An RGB32 image of size filled with fill.
QImage Canvas(int w, int h, QColor fill = Qt::black);
// "r,g,b" of a pixel, for readable failures.
std::string RgbAt(const QImage& image, int x, int y);
std::string Rgb(QColor c);
// Counts the pixels of area for which match holds.
int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match);
// True when c lies on the straight line between colours a and b (antialiased text over a
// fill is a blend of the two), within a tolerance of 2 per channel.
bool IsBlendOf(QColor c, QColor a, QColor b);
