// CGdipButton: a push button whose face is one of the program's pictures, with an optional
// line of text over it, in three looks derived from the one picture: normal (the picture
// scaled to the button), hover (the picture at its own size, slightly brighter) and pressed
// (the picture one pixel right and down; the text does not move).
//
// Widget owned by its Qt parent; window thread only. The owner sets the picture and the text
// before the button is first shown. The looks are rendered once, at the first paint, at the
// button's size and device pixel ratio, with transparent corners over the parent's pixels.
// A click reaches the owner through QAbstractButton::clicked; a double click is two clicks.
// RenderButtonLooks and PaintGdipButton are the whole painting, shared with tests and
// benchmarks.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <string>

#include "face/color_ref.h"
#include "face/face_style.h"
#include "face/gdip_button_state.h"

struct GdipButtonLooks {
    QImage normal, hot, pressed;  // each size x dpr, with that device pixel ratio
};

// Renders the three looks of picture (null: every look stays transparent) for a button of
// size logical pixels at device pixel ratio dpr.
GdipButtonLooks RenderButtonLooks(const QImage& picture, const QSize& size, qreal dpr);
// The hover look's colour change: every colour channel c becomes min(1, 1.05 c + 0.05),
// alpha unchanged.
QImage ApplyHotColorMatrix(const QImage& picture);

struct GdipButtonFace {
    QString text;  // empty: no text
    COLORREF textColor = RGB(255, 255, 255);
    uint32_t format = DT_BUTTON_FACE;
    QFont font;
};

// Paints one frame of the button into client: the look's image (none while unprepared),
// then the face text over the whole client rectangle.
void PaintGdipButton(QPainter& painter, const GdipButtonLooks* looks, ButtonLook look,
                     const QRect& client, const GdipButtonFace& face);

// The face font: "Aria" bold with a 12-pixel cell, or its fallback.
QFont MakeButtonFaceFont();

class CGdipButton : public QAbstractButton {
public:
    explicit CGdipButton(QWidget* parent = nullptr);
    ~CGdipButton() override;

    // Face picture by resource id and type ("PNG"); id 0 = none.
    void SetImage(int imageId, const std::string& imageType);
    // Face text with its colour and DrawText format; an empty text draws none.
    void SetFaceText(const QString& text, COLORREF color, uint32_t format);

    const CGdipButtonState& State() const { return m_state; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void PrepareStateImages();
    void PointerOver();

    int m_nImageId = 0;
    std::string m_strImageType;
    GdipButtonFace m_face;
    CGdipButtonState m_state;
    GdipButtonLooks m_looks;
};
