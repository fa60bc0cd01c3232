/*
 * Renders a picture button's three looks into images once, then paints whichever look the hover
 * and press state picks, with optional text on top. PrepareStateImages loads the picture at the
 * widget's device pixel ratio and passes it to RenderButtonLooks. paintEvent runs that step only
 * when m_state says the looks need preparing, then PaintGdipButton draws the chosen look and the
 * text. Pointer events feed m_state's hover tracking and ask for repaints.
 */
#include "ui/controls/gdip_button.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "ui/controls/draw_helpers.h"

QImage ApplyHotColorMatrix(const QImage& picture) {
    // Non-premultiplied ARGB32, so each colour channel can be lifted without regard to the pixel's
    // alpha.
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Scales by 1.05 and adds 5% of 255 (1275 / 100), with + 50 for rounding. For c = 100
            // this is (10500 + 1275 + 50) / 100 = 118; for c = 240 it is 265, clamped to 255.
            const auto lift = [](int c) { return std::min(255, (c * 105 + 1275 + 50) / 100); };
            const QRgb p = line[x];
            line[x] = qRgba(lift(qRed(p)), lift(qGreen(p)), lift(qBlue(p)), qAlpha(p));
        }
    }
    out.setDevicePixelRatio(picture.devicePixelRatio());
    return out;
}

GdipButtonLooks RenderButtonLooks(const QImage& picture, const QSize& size, qreal dpr) {
    const auto blank = [&] {
        // Each look has size × dpr device pixels: an 80x30 button at dpr 2 gives a 160x60 image,
        // drawn back at 80x30 logical.
        QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        return image;
    };
    GdipButtonLooks looks{blank(), blank(), blank()};
    // Without a picture all three looks stay transparent, so only the face text shows over the
    // parent.
    if (picture.isNull())
        return looks;
    const QRectF full(QPointF(0, 0), QSizeF(size));
    const auto draw = [](QImage& target, const QRectF& where, const QImage& source) {
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(where, source);
    };
    draw(looks.normal, full, picture);
    // The scaled picture is shifted one pixel right and down, and the image cuts off its last
    // column and row.
    draw(looks.pressed, full.translated(1, 1), picture);
    // The picture is drawn at its own logical size, not scaled to the button, so a 2x picture
    // covers half its device pixels.
    draw(looks.hot, QRectF(QPointF(0, 0), picture.deviceIndependentSize()),
         ApplyHotColorMatrix(picture));
    return looks;
}

void PaintGdipButton(QPainter& painter, const GdipButtonLooks* looks, ButtonLook look,
                     const QRect& client, const GdipButtonFace& face) {
    if (looks) {
        const QImage& image = look == ButtonLook::Pressed ? looks->pressed
                              : look == ButtonLook::Hot   ? looks->hot
                                                          : looks->normal;
        // The look carries the widget's ratio, so it covers the client at logical size.
        painter.drawImage(client.topLeft(), image);
    }
    if (face.text.isEmpty())
        return;
    painter.save();
    painter.setClipRect(client, Qt::IntersectClip);
    painter.setFont(face.font);
    painter.setPen(FromColorRef(face.textColor));
    painter.drawText(client, QtFlagsFromDrawTextFormat(face.format), face.text);
    painter.restore();
}

QFont MakeButtonFaceFont() {
    const RoleFont face = FontFor(FontRole::ButtonFace);
    return MakeGdiFont(QString::fromUtf8(face.family), face.pixels, face.bold);
}

CGdipButton::CGdipButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_face.font = MakeButtonFaceFont();
    // Every click, including one from the keyboard, leaves the focus on this button.
    connect(this, &QAbstractButton::clicked, this, [this] { setFocus(Qt::MouseFocusReason); });
}

CGdipButton::~CGdipButton() = default;

void CGdipButton::SetImage(int imageId, const std::string& imageType) {
    m_nImageId = imageId;
    m_strImageType = imageType;
    update();
}

void CGdipButton::SetFaceText(const QString& text, COLORREF color, uint32_t format) {
    m_face.text = text;
    m_face.textColor = color;
    m_face.format = format;
    update();
}

void CGdipButton::PrepareStateImages() {
    CGdiPlusBitmapResource picture;
    // A failed load leaves the image null, which RenderButtonLooks turns into transparent looks at
    // the widget's current size and ratio.
    picture.LoadFromResource(m_nImageId, m_strImageType, devicePixelRatioF());
    m_looks = RenderButtonLooks(picture.Image(), size(), devicePixelRatioF());
    m_state.MarkPrepared();
}

void CGdipButton::paintEvent(QPaintEvent*) {
    if (m_state.NeedsPrepare(m_nImageId))
        PrepareStateImages();
    const ButtonLook look = m_state.ChooseLook(isDown());
    QPainter painter(this);
    // Before the first prepare no look is drawn, only the text.
    PaintGdipButton(painter, m_state.IsPrepared() ? &m_looks : nullptr, look, rect(), m_face);
    // Once the keyboard moves the focus, the focused button shows it.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
        // Inset by (1,1,-2,-2) because a 1-pixel pen's drawRect reaches one pixel past the
        // rectangle's right and bottom.
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void CGdipButton::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // animateClick shows the pressed look briefly and then emits clicked, as a Space press
        // does.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CGdipButton::PointerOver() {
    // A hover is reported after the pointer rests for 1 ms: in practice at once.
    if (m_state.OnMouseMove() && !m_state.IsHot()) {
        m_state.OnMouseHover();
        update();
    }
}

void CGdipButton::enterEvent(QEnterEvent* event) {
    // A disabled button is not made hot by the pointer entering.
    if (isEnabled())
        PointerOver();
    QAbstractButton::enterEvent(event);
}

void CGdipButton::mouseMoveEvent(QMouseEvent* event) {
    PointerOver();
    QAbstractButton::mouseMoveEvent(event);
}

void CGdipButton::leaveEvent(QEvent* event) {
    // Leaving clears m_state's hover and asks for a repaint.
    m_state.OnMouseLeave();
    update();
    QAbstractButton::leaveEvent(event);
}
