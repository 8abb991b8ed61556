// SPDX-License-Identifier: MIT
// Draws the program's own pictures: the application icon at every installed size and the 19x19 drop-down
// picture of the bottom bar. Run tools/draw-icons.sh; the PNGs it writes are checked in.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>

namespace {

const QColor kSlateDark(0x2b, 0x35, 0x40);
const QColor kSlateLight(0x5a, 0x6b, 0x7c);
const QColor kFrameFace(0xe9, 0xee, 0xf2);
const QColor kAccent(0xff, 0xc8, 0x2e);

// One film frame: a light card with a small landscape (sky, sun, hill) inside, drawn in a 0..100 box.
void drawFrame(QPainter& p, const QRectF& r, qreal alpha)
{
    p.save();
    p.setOpacity(alpha);
    p.setPen(QPen(kSlateDark, r.width() * 0.03));
    p.setBrush(kFrameFace);
    p.drawRoundedRect(r, r.width() * 0.06, r.width() * 0.06);
    const QRectF picture = r.adjusted(r.width() * 0.1, r.height() * 0.1, -r.width() * 0.1, -r.height() * 0.1);
    p.setPen(Qt::NoPen);
    QLinearGradient sky(picture.topLeft(), picture.bottomLeft());
    sky.setColorAt(0, QColor(0x6f, 0xb6, 0xe8));
    sky.setColorAt(1, QColor(0xb9, 0xdd, 0xf5));
    p.setBrush(sky);
    p.drawRect(picture);
    p.setBrush(kAccent);
    const qreal sun = picture.width() * 0.22;
    p.drawEllipse(QRectF(picture.right() - sun * 1.5, picture.top() + sun * 0.4, sun, sun));
    QPainterPath hill;
    hill.moveTo(picture.bottomLeft());
    hill.lineTo(picture.left(), picture.top() + picture.height() * 0.7);
    hill.quadTo(picture.left() + picture.width() * 0.35, picture.top() + picture.height() * 0.35,
                picture.left() + picture.width() * 0.7, picture.top() + picture.height() * 0.75);
    hill.lineTo(picture.right(), picture.top() + picture.height() * 0.65);
    hill.lineTo(picture.bottomRight());
    hill.closeSubpath();
    p.setBrush(QColor(0x3f, 0x9a, 0x5c));
    p.drawPath(hill);
    p.restore();
}

// The application icon: a stack of frames on a slate tile, the front frame cleaved in two along a diagonal.
QImage drawAppIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 100.0, size / 100.0);

    QLinearGradient tile(0, 0, 0, 100);
    tile.setColorAt(0, kSlateLight);
    tile.setColorAt(1, kSlateDark);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(3, 3, 94, 94), 16, 16);

    // Two frames behind, stepping up and to the right.
    drawFrame(p, QRectF(34, 12, 52, 44), 0.55);
    drawFrame(p, QRectF(24, 22, 52, 44), 0.8);

    // The front frame, drawn twice and clipped to each side of the cut, the halves pushed apart.
    const QRectF front(12, 36, 56, 48);
    const QPointF cutA(front.left() + front.width() * 0.62, front.top() - 4);
    const QPointF cutB(front.left() + front.width() * 0.38, front.bottom() + 4);
    QPainterPath left;
    left.moveTo(-10, -10);
    left.lineTo(cutA.x(), -10);
    left.lineTo(cutA);
    left.lineTo(cutB);
    left.lineTo(cutB.x(), 110);
    left.lineTo(-10, 110);
    left.closeSubpath();
    QPainterPath right;
    right.addRect(-10, -10, 120, 120);
    right = right.subtracted(left);

    p.save();
    p.translate(-2.5, 1.5);
    p.setClipPath(left);
    drawFrame(p, front, 1.0);
    p.restore();
    p.save();
    p.translate(2.5, -1.5);
    p.setClipPath(right);
    drawFrame(p, front, 1.0);
    p.restore();

    // The cleave: a bright stroke through the gap.
    p.setPen(QPen(kAccent, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(cutA + QPointF(0, -3), cutB + QPointF(0, 3));
    return image;
}

// The drop-down picture: a yellow square outline around a downward yellow triangle.
QImage drawDropDown()
{
    QImage image(19, 19, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QColor yellow(0xff, 0xd4, 0x2a);
    p.setPen(QPen(yellow, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(1, 1, 16, 16);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(yellow);
    p.drawPolygon(QPolygonF({QPointF(4.5, 7), QPointF(14.5, 7), QPointF(9.5, 13)}));
    return image;
}

bool save(const QImage& image, const QString& path)
{
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "draw-icons: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources/icons");
    QDir().mkpath(out);
    bool ok = true;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        ok = save(drawAppIcon(size), QStringLiteral("%1/framecleave-%2.png").arg(out).arg(size)) && ok;
    }
    ok = save(drawDropDown(), out + QStringLiteral("/imglist.png")) && ok;
    return ok ? 0 : 1;
}
