// Draws the window's pictures and icon into PNG files at 1x and 2x, and the resource list
// that carries them in the program:
//   PNG/138.png  461 x 249 RGB   black field, the name in white, the grey bar under the progress
//   PNG/131.png   88 x 35  RGBA  update button face: mid-grey rounded rectangle
//   PNG/132.png   27 x 27  RGBA  close button face: white rounded square, black diagonal cross
//   ICON/128/<n>.png            the icon, n = 16 24 32 48 64 128 256
//   ICON/128.ico                the same sizes in one icon file (PNG entries), for Windows
// Every shape is drawn in 1x coordinates under a scale, so the 2x pictures are drawn anew,
// never enlarged. Usage: gen_pictures OUTDIR
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QColor kBarGrey(218, 218, 218);
const QColor kButtonGrey(94, 94, 94);

QFont LogoFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    return font;
}

// The name in white, as large as fits the box, centred in it.
void DrawLogo(QPainter& p, const QRectF& box) {
    const QString name = QStringLiteral("Orvik");
    QFont font = LogoFont();
    font.setPixelSize(100);
    const QFontMetricsF m(font);
    const qreal scale =
        std::min(box.width() / m.horizontalAdvance(name), box.height() / (m.ascent() * 1.02));
    QPainterPath path;
    path.addText(0, 0, font, name);
    const QRectF ink = path.boundingRect();
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(scale * 0.95, scale * 0.95);
    t.translate(-ink.center().x(), -ink.center().y());
    p.fillPath(t.map(path), Qt::white);
}

void DrawBackground(QPainter& p) {
    p.fillRect(QRectF(0, 0, 461, 249), Qt::black);
    DrawLogo(p, QRectF(164, 36, 122, 40));
    // The bar that the progress bar covers: x 38..422, y 116..126.
    p.setPen(Qt::NoPen);
    p.setBrush(kBarGrey);
    p.drawRoundedRect(QRectF(38, 116, 385, 11), 5.5, 5.5);
}

void DrawUpdateFace(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kButtonGrey);
    p.drawRoundedRect(QRectF(0, 0, 88, 35), 7, 7);
}

void DrawCloseFace(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(0, 0, 27, 27), 5, 5);
    QPen cross(Qt::black, 2.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(cross);
    p.drawLine(QPointF(8.5, 8.5), QPointF(18.5, 18.5));
    p.drawLine(QPointF(18.5, 8.5), QPointF(8.5, 18.5));
}

// The icon in 64-unit coordinates: a black rounded tile with a white ring and the grey bar.
void DrawIcon(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setPen(QPen(Qt::white, 7));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(17, 10, 30, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(kBarGrey);
    p.drawRoundedRect(QRectF(10, 47, 44, 7), 3.5, 3.5);
}

// Draws into an image of pixels, the drawing's units scaled by scale.
bool Render(const QString& file, QSize pixels, qreal scale, QImage::Format format,
            const std::function<void(QPainter&)>& draw) {
    QImage image(pixels, format);
    image.fill(format == QImage::Format_RGB888 ? QColor(Qt::black) : QColor(Qt::transparent));
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        draw(p);
    }
    if (!image.save(file, "PNG")) {
        std::fprintf(stderr, "gen_pictures: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

// An icon file whose entries are the PNG files of dir: a header, one 16-byte directory entry
// per size (0 standing for 256), then the PNG data, all little-endian.
bool WriteIco(const QDir& out, const QString& dir, const std::vector<int>& sizes) {
    QByteArray data, entries;
    const auto put16 = [](QByteArray& b, int v) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    };
    const auto put32 = [&](QByteArray& b, qint64 v) {
        put16(b, int(v & 0xFFFF));
        put16(b, int((v >> 16) & 0xFFFF));
    };
    const qint64 first = 6 + 16 * qint64(sizes.size());
    for (int size : sizes) {
        QFile png(out.filePath(QStringLiteral("%1/%2.png").arg(dir).arg(size)));
        if (!png.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = png.readAll();
        entries.append(char(size >= 256 ? 0 : size));
        entries.append(char(size >= 256 ? 0 : size));
        entries.append(char(0));  // no palette
        entries.append(char(0));
        put16(entries, 1);   // planes
        put16(entries, 32);  // bits per pixel
        put32(entries, bytes.size());
        put32(entries, first + data.size());
        data.append(bytes);
    }
    QByteArray header;
    put16(header, 0);
    put16(header, 1);  // an icon
    put16(header, int(sizes.size()));
    QFile ico(out.filePath(dir + QStringLiteral(".ico")));
    return ico.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           ico.write(header + entries + data) == header.size() + entries.size() + data.size();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_pictures OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("PNG")) || !out.mkpath(QStringLiteral("ICON/128"))) {
        std::fprintf(stderr, "gen_pictures: cannot create %s\n", argv[1]);
        return 1;
    }
    struct Picture {
        int id;
        QSize size;
        QImage::Format format;
        void (*draw)(QPainter&);
    };
    const Picture pictures[] = {
        {138, {461, 249}, QImage::Format_RGB888, DrawBackground},
        {131, {88, 35}, QImage::Format_ARGB32, DrawUpdateFace},
        {132, {27, 27}, QImage::Format_ARGB32, DrawCloseFace},
    };
    QStringList files;
    bool ok = true;
    for (const Picture& pic : pictures) {
        for (int scale : {1, 2}) {
            const QString name = QStringLiteral("PNG/%1%2.png")
                                     .arg(pic.id)
                                     .arg(scale == 2 ? QStringLiteral("@2x") : QString());
            ok = ok && Render(out.filePath(name), pic.size * scale, scale, pic.format, pic.draw);
            files << name;
        }
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString name = QStringLiteral("ICON/128/%1.png").arg(size);
        ok = ok &&
             Render(out.filePath(name), {size, size}, size / 64.0, QImage::Format_ARGB32, DrawIcon);
        files << name;
    }
    ok = ok && WriteIco(out, QStringLiteral("ICON/128"), {16, 24, 32, 48, 64, 128, 256});
    QFile qrc(out.filePath(QStringLiteral("orvik_pictures.qrc")));
    if (!ok || !qrc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream s(&qrc);
    s << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/orvik\">\n";
    for (const QString& f : files)
        s << "  <file>" << f << "</file>\n";
    s << "</qresource>\n</RCC>\n";
    return 0;
}
