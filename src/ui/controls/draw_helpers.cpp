#include "ui/controls/draw_helpers.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPixmap>
#include <mutex>

// The pictures are compiled into this library; a static library's resource initialiser is
// only kept when something calls it.
static void InitPictureResources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(orvik_pictures); });
}

QColor FromColorRef(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

namespace {

COLORREF ToColorRef(const QColor& c) {
    return RGB(c.red(), c.green(), c.blue());
}

QSize LogicalDeviceSize(const QPaintDevice* device) {
    const qreal dpr = device->devicePixelRatioF();
    switch (device->devType()) {
        case QInternal::Image:
        case QInternal::Pixmap:
            // Images and pixmaps report their size in device pixels.
            return QSize(qRound(device->width() / dpr), qRound(device->height() / dpr));
        default:
            return QSize(device->width(), device->height());
    }
}

}  // namespace

SysColors SysColorsFromPalette(const QPalette& p) {
    SysColors s;
    s.highlight = ToColorRef(p.color(QPalette::Highlight));
    s.btnFace = ToColorRef(p.color(QPalette::Button));
    s.windowText = ToColorRef(p.color(QPalette::WindowText));
    s.window = ToColorRef(p.color(QPalette::Base));
    s.btnShadow = ToColorRef(p.color(QPalette::Dark));
    s.btnHighlight = ToColorRef(p.color(QPalette::Light));
    return s;
}

CMemCDC::CMemCDC(QPainter& target, const QRect& rect) : m_pTarget(&target), m_rect(rect) {
    if (m_rect.isEmpty()) {
        m_rect = target.hasClipping() ? target.clipBoundingRect().toAlignedRect()
                                      : QRect(QPoint(0, 0), LogicalDeviceSize(target.device()));
    }
    const qreal dpr = target.device()->devicePixelRatioF();
    m_image = QImage(m_rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(dpr);
    m_image.fill(Qt::transparent);
    m_painter.begin(&m_image);
    m_painter.translate(-m_rect.topLeft());
}

CMemCDC::~CMemCDC() {
    Close();
}

void CMemCDC::Close() {
    if (m_bClosed)
        return;
    m_bClosed = true;
    m_painter.end();
    m_pTarget->save();
    m_pTarget->setCompositionMode(QPainter::CompositionMode_Source);
    m_pTarget->drawImage(m_rect.topLeft(), m_image);
    m_pTarget->restore();
}

bool CGdiPlusBitmapResource::LoadFromResource(int id, const std::string& type, qreal dpr) {
    Release();
    if (id <= 0 || id > 0xFFFF || type.empty() || type.find('/') != std::string::npos) {
        return false;
    }
    InitPictureResources();
    const QString base = QStringLiteral(":/orvik/%1/%2").arg(QString::fromStdString(type)).arg(id);
    QImage image;
    if (dpr > 1.0 && image.load(base + QStringLiteral("@2x.png"))) {
        image.setDevicePixelRatio(2.0);
    } else if (!image.load(base + QStringLiteral(".png"))) {
        return false;
    }
    m_image = std::move(image);
    return true;
}

QSize CGdiPlusBitmapResource::LogicalSize() const {
    return m_image.isNull() ? QSize() : m_image.deviceIndependentSize().toSize();
}

QImage LoadPicture(int id, qreal dpr) {
    CGdiPlusBitmapResource picture;
    picture.LoadFromResource(id, "PNG", dpr);
    return picture.Image();
}

QIcon LoadAppIcon() {
    InitPictureResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/orvik/ICON/%1/%2.png").arg(IDI_MAINFRAME).arg(size),
                     QSize(size, size));
    }
    return icon;
}

namespace {

QString CaptionFamily(const QString& wanted) {
    const QStringList families = QFontDatabase::families();
    if (families.contains(wanted, Qt::CaseInsensitive))
        return wanted;
    // The caption rectangles are sized for a compact sans-serif: Liberation Sans keeps
    // "Update Count = 1" on one line of the 150-pixel information rectangle, where DejaVu
    // Sans wraps the count below the bar.
    for (const QString& shipped :
         {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}) {
        if (families.contains(shipped, Qt::CaseInsensitive))
            return shipped;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// A font of the wanted family, or of its fallback, at a size in pixels.
QFont FamilyFont(const QString& wanted, int pixelSize, bool bold) {
    QFont font(CaptionFamily(wanted));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

QFont MakeCaptionFont(int pixelSize) {
    return FamilyFont(QString::fromUtf8(FontFor(FontRole::Caption).family), pixelSize, true);
}

QFont MakeDialogFont() {
    const RoleFont dialog = FontFor(FontRole::Dialog);
    return FamilyFont(QString::fromUtf8(dialog.family), dialog.pixels, dialog.bold);
}

QFont MakeGdiFont(const QString& family, int cellHeight, bool bold) {
    QFont font = FamilyFont(family, cellHeight, bold);
    // A GDI height counts the whole cell; a pixel size counts the em. Shrink to the cell.
    const int cell = QFontMetrics(font).height();
    if (cell > cellHeight) {
        font.setPixelSize(std::max(1, cellHeight * cellHeight / cell));
    }
    return font;
}

constexpr qreal CAPTION_INK_MARGIN = 2;

void DrawCaptionText(QPainter& painter, const QRectF& layout, const QString& text,
                     const QFont& font, const QColor& color) {
    if (text.isEmpty())
        return;
    painter.save();
    painter.setClipRect(layout, Qt::IntersectClip);
    painter.setPen(color);
    const int wrap = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;
    // Every text stays whole inside its rectangle: a text that wraps past the bottom is drawn
    // smaller, down to a readable size; one that still does not fit (a long path) keeps the
    // font and loses its middle on one line, so its start and its file name stay.
    // A path is never broken over lines (it would break at its separators).
    const bool path = text.contains('/') || text.contains('\\');
    QFont fitted = font;
    for (int px = font.pixelSize(); !path && px >= CAPTION_MIN_PIXELS; --px) {
        fitted.setPixelSize(px);
        // With a margin: antialiased ink reaches past the last row of a text's box.
        const QRectF need = QFontMetricsF(fitted).boundingRect(layout, wrap, text);
        if (need.height() + CAPTION_INK_MARGIN <= layout.height() &&
            need.width() + CAPTION_INK_MARGIN <= layout.width()) {
            painter.setFont(fitted);
            painter.drawText(layout, wrap, text);
            painter.restore();
            return;
        }
    }
    painter.setFont(font);
    const QString elided = QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, layout.width());
    painter.drawText(
        layout, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic, elided);
    painter.restore();
}

int QtFlagsFromDrawTextFormat(uint32_t format) {
    int flags = 0;
    flags |= (format & 0x1) ? Qt::AlignHCenter : (format & 0x2) ? Qt::AlignRight : Qt::AlignLeft;
    if (format & 0x20) {
        flags |= Qt::TextSingleLine;
        flags |= (format & 0x4)   ? Qt::AlignVCenter
                 : (format & 0x8) ? Qt::AlignBottom
                                  : Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
        if (format & 0x10)
            flags |= Qt::TextWordWrap;
    }
    if (!(format & 0x800))
        flags |= Qt::TextShowMnemonic;
    return flags;
}
