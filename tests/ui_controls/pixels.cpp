/*
 * Implements the pixel helpers of the Qt control tests: canvases, "r,g,b" readouts, counts of
 * matching pixels, and a check that a colour is a blend of two others.
 */
#include "pixels.h"

#include <cmath>
#include <cstdio>

QImage Canvas(int w, int h, QColor fill) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

std::string Rgb(QColor c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d,%d,%d", c.red(), c.green(), c.blue());
    return buf;
}

std::string RgbAt(const QImage& image, int x, int y) {
    return Rgb(image.pixelColor(x, y));
}

// QRect's right() and bottom() are inclusive, so QRect(0, 0, 44, 35) visits x 0 to 43 and y 0 to
// 34.
int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (match(image.pixelColor(x, y)))
                ++n;
        }
    }
    return n;
}

bool IsBlendOf(QColor c, QColor a, QColor b) {
    // Find the blend factor from the channel with the widest spread, then check all three.
    const int ch[3][3] = {{c.red(), a.red(), b.red()},
                          {c.green(), a.green(), b.green()},
                          {c.blue(), a.blue(), b.blue()}};
    int widest = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::abs(ch[i][2] - ch[i][1]) > std::abs(ch[widest][2] - ch[widest][1]))
            widest = i;
    }
    const int spread = ch[widest][2] - ch[widest][1];
    // Taking t from the widest channel divides by the largest difference; with a red of 0, b red
    // of 255 and c red of 128, t is 0.502. When a equals b, t is 0 and every channel must lie
    // within 2 of a.
    const double t = spread == 0 ? 0.0 : double(ch[widest][0] - ch[widest][1]) / spread;
    if (t < -0.02 || t > 1.02)
        return false;
    for (const auto& v : ch) {
        if (std::abs(v[0] - (v[1] + t * (v[2] - v[1]))) > 2.0)
            return false;
    }
    return true;
}
