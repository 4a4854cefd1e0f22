// Draws the window's bitmaps into a directory: the three 48 x 48 result lamps
// on a white ground, the 191 x 56 maker's logo on a white ground, and the
// program icon. The PNG files under resources/ were made with it; run it again
// (target trelliq-make-bitmaps) only to change them.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>

namespace {

constexpr int kLampSize = 48;
constexpr int kLogoWidth = 191;
constexpr int kLogoHeight = 56;
constexpr int kIconSize = 64;

const QColor kEmblemBlue(22, 66, 140);
const QColor kEmblemLight(120, 180, 235);

QImage Lamp(const QColor& colour)
{
    QImage image(kLampSize, kLampSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient shade(QPointF(18, 16), 26, QPointF(16, 14));
    shade.setColorAt(0.0, colour.lighter(170));
    shade.setColorAt(0.55, colour);
    shade.setColorAt(1.0, colour.darker(150));
    painter.setPen(QPen(colour.darker(180), 1.5));
    painter.setBrush(shade);
    painter.drawEllipse(QRectF(3.5, 3.5, 41, 41));
    return image;
}

// A rounded square with a lattice of crossing laths: the trellis the program is named after.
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

QImage Logo()
{
    QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Everything stays in the upper 46 rows: the window's log overlaps the rest.
    DrawEmblem(painter, QRectF(4, 3, 40, 40));

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(25);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    painter.setFont(name);
    painter.setPen(kEmblemBlue);
    painter.drawText(QRectF(52, 0, 137, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ORVANE"));

    painter.fillRect(QRectF(53, 30, 128, 2.5), QColor(200, 30, 30));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(9);
    line.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    painter.setFont(line);
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(QRectF(53, 33, 134, 11), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("FIRMWARE TOOLS"));
    return image;
}

QImage Icon()
{
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DrawEmblem(painter, QRectF(3, 3, kIconSize - 6, kIconSize - 6));
    return image;
}

bool Save(const QImage& image, const QString& directory, const char* name)
{
    const QString path = directory + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "trelliq-make-bitmaps: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: trelliq-make-bitmaps DIRECTORY\n");
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    const bool saved = Save(Lamp(QColor(215, 30, 30)), directory, "lamp_red.png") &&
                       Save(Lamp(QColor(30, 165, 50)), directory, "lamp_green.png") &&
                       Save(Lamp(QColor(150, 150, 150)), directory, "lamp_grey.png") &&
                       Save(Logo(), directory, "logo.png") && Save(Icon(), directory, "icon128.png");
    return saved ? 0 : 1;
}
