// Draws the program icon for the desktop's icon theme, one PNG a size:
// DIRECTORY/NxN/apps/trelliq.png. It is the emblem of the window's bitmaps
// (resources/tools/trelliq_make_bitmaps.cpp), the trellis on a rounded square,
// drawn afresh at each size so that no size is a blurred scaling of another.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};
// The emblem's margin on the 64-pixel window icon, as a share of the side.
constexpr double kMarginShare = 3.0 / 64.0;

const QColor kEmblemBlue(22, 66, 140);
const QColor kEmblemLight(120, 180, 235);

// The same strokes as the window icon, in proportion to the box.
void DrawEmblem(QPainter& painter, const QRectF& box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    const qreal radius = box.width() * 0.18;
    outline.addRoundedRect(box, radius, radius);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0.0, kEmblemBlue.lighter(130));
    fill.setColorAt(1.0, kEmblemBlue);
    painter.fillPath(outline, fill);
    painter.setClipPath(outline);
    painter.setPen(QPen(kEmblemLight, box.width() * 0.07, Qt::SolidLine, Qt::FlatCap));
    const qreal step = box.width() / 3.0;
    for (int i = -2; i <= 3; ++i) {
        const qreal offset = box.left() + i * step;
        painter.drawLine(QPointF(offset, box.bottom()), QPointF(offset + box.height(), box.top()));
        painter.drawLine(QPointF(offset, box.top()), QPointF(offset + box.height(), box.bottom()));
    }
    painter.setClipping(false);
    painter.setPen(QPen(kEmblemBlue.darker(140), box.width() * 0.04));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

QImage Icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const qreal margin = size * kMarginShare;
    DrawEmblem(painter, QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    painter.end();
    return image;
}

}  // namespace

// Raster painting without text needs no QGuiApplication, so this runs on a
// build machine without a display or a platform plugin.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: trelliq-make-icons DIRECTORY\n");
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    for (const int size : kIconSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(directory).arg(size);
        const QString path = folder + QStringLiteral("/trelliq.png");
        if (!QDir().mkpath(folder) || !Icon(size).save(path, "PNG")) {
            std::fprintf(stderr, "trelliq-make-icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
