// Cost of painting each control of the window, and of a progress position reaching pixels
// through the widget's synchronous repaint (the path of every progress step of an update).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include "ui/controls/draw_helpers.h"
#include "ui/controls/gdip_button.h"
#include "ui/controls/static_counter.h"
#include "ui/controls/text_progress_ctrl.h"

namespace {

// A progress state set up by SetUpWindowProgress, as the window's bar is.
CTextProgressState WindowBar() {
    CTextProgressState s;
    SetUpWindowProgress(s);
    return s;
}

// w by h logical pixels backed by w*dpr by h*dpr device pixels, e.g. 385 by 11 at dpr 2 is 770 by
// 22; the black fill happens once, before the loop.
QImage Target(int w, int h, qreal dpr) {
    QImage image(QSize(w, h) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    return image;
}

void BM_PaintTextProgress(benchmark::State& state) {
    // The ratio comes from Arg(1) or Arg(2).
    const qreal dpr = state.range(0);
    CTextProgressState bar = WindowBar();
    QImage image = Target(385, 11, dpr);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    int pos = 0;
    for (auto _ : state) {
        // The position cycles through 0 to 100, so successive iterations draw different positions.
        bar.SetPos(pos++ % 101);
        QPainter p(&image);
        CMemCDC surface(p, QRect());
        PaintTextProgress(surface.Painter(), bar, QRect(0, 0, 385, 11), font);
    }
}
BENCHMARK(BM_PaintTextProgress)->Arg(1)->Arg(2);

void BM_ProgressPositionToPixels(benchmark::State& state) {
    CTextProgressCtrl bar;
    bar.resize(385, 11);
    SetUpWindowProgress(bar);
    bar.show();
    QCoreApplication::processEvents();  // exposed: a repaint now reaches the backing store
    int pos = 0;
    // Times SetPos itself, so the figure includes the widget's own work as well as the paint.
    for (auto _ : state)
        bar.SetPos(pos++ % 101);  // repaints before it returns
}
BENCHMARK(BM_ProgressPositionToPixels);

void BM_PaintGdipButton(benchmark::State& state) {
    const qreal dpr = state.range(0);
    // The looks are rendered once, outside the loop, so only painting the Hot look is timed.
    const GdipButtonLooks looks =
        RenderButtonLooks(LoadPicture(IDR_PNG_UPDATE, dpr), QSize(88, 35), dpr);
    GdipButtonFace face;
    face.text = QStringLiteral("UPDATE");
    face.font = MakeButtonFaceFont();
    QImage image = Target(88, 35, dpr);
    for (auto _ : state) {
        QPainter p(&image);
        PaintGdipButton(p, &looks, ButtonLook::Hot, QRect(0, 0, 88, 35), face);
    }
}
BENCHMARK(BM_PaintGdipButton)->Arg(1)->Arg(2);

void BM_RenderButtonLooks(benchmark::State& state) {
    // Times the rendering that BM_PaintGdipButton leaves out, at ratio 1.0 only; DoNotOptimize
    // keeps the result from being discarded.
    const QImage picture = LoadPicture(IDR_PNG_UPDATE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RenderButtonLooks(picture, QSize(88, 35), 1.0));
    }
}
BENCHMARK(BM_RenderButtonLooks);

void BM_PaintStaticCounter(benchmark::State& state) {
    const qreal dpr = state.range(0);
    CStaticCounterState counter;
    counter.m_bShowBar = false;
    // A fixed string, so every iteration draws the same text.
    counter.m_strDisplay = "00:01:23.456";
    QImage image = Target(198, 28, dpr);
    for (auto _ : state) {
        QPainter p(&image);
        CMemCDC surface(p, QRect());
        PaintStaticCounter(surface.Painter(), counter, QRect(0, 0, 198, 28));
    }
}
BENCHMARK(BM_PaintStaticCounter)->Arg(1)->Arg(2);

void BM_DrawCaptionText(benchmark::State& state) {
    // Ratio 1 only; the caption is drawn into a 385 by 28 area at (38, 82) of a 461 by 249 image.
    QImage image = Target(461, 249, 1);
    const QFont font = MakeCaptionFont(16);
    for (auto _ : state) {
        QPainter p(&image);
        DrawCaptionText(p, QRectF(38, 82, 385, 28), QStringLiteral("Update in progress~"), font,
                        QColor(65, 105, 225));
    }
}
BENCHMARK(BM_DrawCaptionText);

}  // namespace
