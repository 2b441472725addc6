// Draws the window icon: on a dark rounded square, a ring of dark bronze
// chain links with a spear point at its top and a glowing ember inside the
// ring, below the centre. Written as a 512 × 512 PNG, 8-bit RGB without
// alpha, to the path given on the command line.
//
//   zol-make-icon desktop/icon.png
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <cmath>
#include <cstdio>

namespace {

constexpr int size = 512;
constexpr double pi = 3.14159265358979323846;
const QPointF ring_centre(256, 282);
constexpr double ring_radius = 150;
constexpr int link_count = 14;

void draw_backdrop(QPainter& p) {
    p.fillRect(0, 0, size, size, QColor(0x07, 0x08, 0x0b));
    QLinearGradient shade(0, 0, size, size);
    shade.setColorAt(0, QColor(0x23, 0x24, 0x2c));
    shade.setColorAt(1, QColor(0x0c, 0x0d, 0x11));
    QPainterPath square;
    square.addRoundedRect(QRectF(16, 16, size - 32, size - 32), 96, 96);
    p.fillPath(square, shade);
    p.setPen(QPen(QColor(0x2e, 0x32, 0x3e), 3));
    p.drawPath(square);
}

// A faint warm halo inside the ring, so the ember lights the links.
void draw_glow(QPainter& p) {
    QRadialGradient glow(QPointF(256, 320), 170);
    glow.setColorAt(0, QColor(0xe2, 0x5b, 0x2a, 120));
    glow.setColorAt(0.5, QColor(0xe2, 0x5b, 0x2a, 40));
    glow.setColorAt(1, QColor(0xe2, 0x5b, 0x2a, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(256, 320), 170, 170);
}

// One link, centred on the ring at angle a, its long side along the ring.
// Links alternate between seen from the face (an open oval) and seen from
// the edge (a narrow bar), as the links of a real chain turn.
void draw_link(QPainter& p, double a, bool face) {
    const QPointF at(ring_centre.x() + ring_radius * std::cos(a), ring_centre.y() + ring_radius * std::sin(a));
    QTransform t;
    t.translate(at.x(), at.y());
    t.rotate(a * 180 / pi + 90);
    p.save();
    p.setTransform(t, true);
    QLinearGradient metal(-20, -36, 20, 36);
    metal.setColorAt(0, QColor(0x8e, 0x6a, 0x3a));
    metal.setColorAt(0.5, QColor(0x62, 0x45, 0x24));
    metal.setColorAt(1, QColor(0x33, 0x23, 0x12));
    if (face) {
        QPainterPath outer;
        outer.addRoundedRect(QRectF(-38, -21, 76, 42), 21, 21);
        QPainterPath inner;
        inner.addRoundedRect(QRectF(-25, -9, 50, 18), 9, 9);
        p.fillPath(outer.subtracted(inner), metal);
        p.setPen(QPen(QColor(0x1e, 0x15, 0x0c), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outer);
        p.drawPath(inner);
        p.setPen(QPen(QColor(0xc8, 0x9c, 0x5c, 90), 2));
        p.drawArc(QRectF(-34, -17, 68, 34), 30 * 16, 120 * 16);
    } else {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(-40, -8, 80, 16), 8, 8);
        p.fillPath(bar, metal);
        p.setPen(QPen(QColor(0x1e, 0x15, 0x0c), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(bar);
        p.setPen(QPen(QColor(0xc8, 0x9c, 0x5c, 100), 2));
        p.drawLine(QPointF(-30, -3), QPointF(30, -3));
    }
    p.restore();
}

void draw_ring(QPainter& p) {
    // The top link is seen from its edge: the spear's socket stands on it.
    for (int i = 0; i < link_count; ++i) {
        const double a = -pi / 2 + 2 * pi * i / link_count;
        draw_link(p, a, i % 2 == 1);
    }
}

void draw_spear(QPainter& p) {
    const double x = 256;
    QPainterPath blade;
    blade.moveTo(x, 30);
    blade.cubicTo(x + 20, 60, x + 36, 92, x + 30, 118);
    blade.cubicTo(x + 26, 132, x + 14, 140, x + 9, 146);
    blade.lineTo(x - 9, 146);
    blade.cubicTo(x - 14, 140, x - 26, 132, x - 30, 118);
    blade.cubicTo(x - 36, 92, x - 20, 60, x, 30);
    blade.closeSubpath();
    QLinearGradient metal(x - 30, 0, x + 30, 0);
    metal.setColorAt(0, QColor(0x4a, 0x34, 0x1c));
    metal.setColorAt(0.48, QColor(0xa8, 0x86, 0x56));
    metal.setColorAt(0.52, QColor(0x72, 0x52, 0x2c));
    metal.setColorAt(1, QColor(0x3a, 0x28, 0x14));
    p.fillPath(blade, metal);
    p.setPen(QPen(QColor(0x1e, 0x15, 0x0c), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(blade);

    // The socket that joins the blade to the ring, with two binding bands.
    QPainterPath socket;
    socket.addRoundedRect(QRectF(x - 12, 144, 24, 18 + (ring_centre.y() - ring_radius - 144)), 4, 4);
    QLinearGradient band(x - 12, 0, x + 12, 0);
    band.setColorAt(0, QColor(0x4a, 0x34, 0x1c));
    band.setColorAt(0.5, QColor(0xa8, 0x80, 0x4a));
    band.setColorAt(1, QColor(0x3e, 0x2b, 0x18));
    p.fillPath(socket, band);
    p.setPen(QPen(QColor(0x1e, 0x15, 0x0c), 2));
    p.drawPath(socket);
    p.drawLine(QPointF(x - 12, 150), QPointF(x + 12, 150));
    p.drawLine(QPointF(x - 12, 156), QPointF(x + 12, 156));
}

void draw_ember(QPainter& p) {
    const QPointF c(256, 318);
    QRadialGradient halo(c, 80);
    halo.setColorAt(0, QColor(0xff, 0xd2, 0x7a, 230));
    halo.setColorAt(0.3, QColor(0xf0, 0x7a, 0x38, 170));
    halo.setColorAt(0.7, QColor(0xe2, 0x5b, 0x2a, 50));
    halo.setColorAt(1, QColor(0xe2, 0x5b, 0x2a, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(c, 80, 80);

    // The coal: an uneven lump, hottest at its heart.
    QPainterPath coal;
    coal.moveTo(c.x() - 34, c.y() + 6);
    coal.cubicTo(c.x() - 36, c.y() - 14, c.x() - 14, c.y() - 30, c.x() + 4, c.y() - 26);
    coal.cubicTo(c.x() + 24, c.y() - 24, c.x() + 38, c.y() - 8, c.x() + 34, c.y() + 10);
    coal.cubicTo(c.x() + 30, c.y() + 26, c.x() + 8, c.y() + 30, c.x() - 10, c.y() + 26);
    coal.cubicTo(c.x() - 26, c.y() + 22, c.x() - 33, c.y() + 16, c.x() - 34, c.y() + 6);
    coal.closeSubpath();
    QRadialGradient heat(QPointF(c.x() - 2, c.y() - 4), 40);
    heat.setColorAt(0, QColor(0xff, 0xf1, 0xc4));
    heat.setColorAt(0.35, QColor(0xff, 0xb3, 0x47));
    heat.setColorAt(0.8, QColor(0xe2, 0x5b, 0x2a));
    heat.setColorAt(1, QColor(0x8a, 0x2e, 0x12));
    p.fillPath(coal, heat);
    p.setPen(QPen(QColor(0x7a, 0x26, 0x10, 160), 2));
    p.drawLine(QPointF(c.x() - 18, c.y() + 4), QPointF(c.x() - 4, c.y() + 12));
    p.drawLine(QPointF(c.x() + 6, c.y() - 14), QPointF(c.x() + 16, c.y() + 2));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zol-make-icon OUTPUT.png\n");
        return 2;
    }
    QImage image(size, size, QImage::Format_RGB32);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw_backdrop(p);
        draw_glow(p);
        draw_ring(p);
        draw_spear(p);
        draw_ember(p);
    }
    if (!image.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "zol-make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
