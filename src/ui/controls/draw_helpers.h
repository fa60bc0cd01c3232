// Shared drawing helpers of the window and its controls (Qt). Window thread only.
//
// - CMemCDC: an off-screen surface over a painter; draw to Painter() in the target's
//   coordinates, and Close() (or the destructor) copies the covered rectangle to the target in
//   one block. The surface has the target's device pixel ratio, so nothing is upscaled.
// - CGdiPlusBitmapResource / LoadPicture: the program's pictures by resource type and id
//   ("PNG" 131, 132, 138), at 1x or, for a device pixel ratio above 1, at 2x with that ratio
//   set on the image. LoadAppIcon: icon group 128 in all its sizes.
// - MakeCaptionFont / MakeGdiFont: the caption fonts, falling back to a family Debian ships.
// - DrawCaptionText: text in a layout rectangle with word wrap, clipping and "&" mnemonics.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QString>
#include <memory>
#include <string>

#include "face/color_ref.h"
#include "face/face_style.h"

QColor FromColorRef(COLORREF c);
// The system colours of a palette (highlight, button face, window text, window, shadow).
SysColors SysColorsFromPalette(const QPalette& palette);

class CMemCDC {
public:
    // rect in the target's logical coordinates; an empty rectangle covers the target's clip
    // box, or the whole device when the target does not clip. The target must outlive this.
    CMemCDC(QPainter& target, const QRect& rect);
    ~CMemCDC();
    CMemCDC(const CMemCDC&) = delete;
    CMemCDC& operator=(const CMemCDC&) = delete;

    QPainter& Painter() { return m_painter; }
    const QRect& Rect() const { return m_rect; }
    // Copies the surface to the target (a plain copy of every pixel). Idempotent.
    void Close();

private:
    QPainter* m_pTarget;
    QRect m_rect;
    QImage m_image;
    QPainter m_painter;
    bool m_bClosed = false;
};

class CGdiPlusBitmapResource {
public:
    // Decodes the picture of that id and type ("PNG"). Releases any earlier picture first.
    // True when a usable image now sits in the object; false (and empty) for an id of 0 or
    // above 0xFFFF, an unknown type or id, or data that does not decode. With dpr > 1 the 2x
    // picture is taken when the program carries one.
    bool LoadFromResource(int id, const std::string& type, qreal dpr = 1.0);
    void Release() { m_image = QImage(); }
    bool IsLoaded() const { return !m_image.isNull(); }
    // The decoded picture; its devicePixelRatio() tells 1x from 2x.
    const QImage& Image() const { return m_image; }
    // The picture's size in logical pixels (the 1x size).
    QSize LogicalSize() const;

private:
    QImage m_image;
};

// The picture of that "PNG" id at the given ratio, or a null image when it does not load.
QImage LoadPicture(int id, qreal dpr = 1.0);
// Icon group 128: 16, 24, 32, 48, 64, 128 and 256 pixels.
QIcon LoadAppIcon();

// Bold caption font of the given pixel size: "Ebrima" where installed, else "Liberation Sans"
// (Debian's fonts-liberation2), else "DejaVu Sans" (fonts-dejavu-core), else the toolkit's
// sans-serif family.
QFont MakeCaptionFont(int pixelSize);
// The dialog font that the progress bar's text inherits from its window: "MS Shell Dlg" at
// 8 points (11 pixels), or its fallback.
QFont MakeDialogFont();
// A font of the given family whose cell (ascent + descent) is cellHeight pixels, as a GDI
// font of that height; a missing family falls back as MakeCaptionFont does.
QFont MakeGdiFont(const QString& family, int cellHeight, bool bold);

// Draws text inside layout: near alignment, word wrap, clipped to layout; "&" is not drawn
// and underlines the next character, "&&" draws one "&". An empty text draws nothing. A
// text too tall for layout is drawn smaller (not below CAPTION_MIN_PIXELS); one that still
// does not fit is drawn on one line with its middle elided.
void DrawCaptionText(QPainter& painter, const QRectF& layout, const QString& text,
                     const QFont& font, const QColor& color);

// Qt alignment and text flags for a DrawText format (DT_CENTER 0x1, DT_RIGHT 0x2,
// DT_VCENTER 0x4, DT_BOTTOM 0x8, DT_WORDBREAK 0x10, DT_SINGLELINE 0x20, DT_NOPREFIX 0x800).
int QtFlagsFromDrawTextFormat(uint32_t format);
