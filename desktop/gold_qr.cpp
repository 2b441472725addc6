#include "gold_qr.h"

#include <algorithm>
#include <utility>

#include <QColor>
#include <QPainterPath>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QRectF>

#include "zol.h"

namespace zol::desktop {

namespace {

constexpr int quiet_modules = 3;

struct Matrix {
    int n = 0;
    QByteArray bits;
};

// The one place that asks the core for a matrix. An error reply or a reply
// that is not an object leaves n at 0, so only the card is drawn.
Matrix encode(const QString& text) {
    Matrix m;
    char* reply = qr_encode_text(text.toUtf8().constData());
    if (!reply) return m;
    const QJsonObject obj = QJsonDocument::fromJson(QByteArray(reply)).object();
    zol_free(reply);
    m.n = obj.value(QStringLiteral("n")).toInt(0);
    m.bits = obj.value(QStringLiteral("bits")).toString().toLatin1();
    return m;
}

}  // namespace

GoldQr::GoldQr(QWidget* parent) : QWidget(parent) {}

GoldQr::~GoldQr() = default;

void GoldQr::setText(const QString& text) {
    n_ = 0;
    bits_.clear();
    if (!text.isEmpty()) {
        Matrix m = encode(text);
        n_ = m.n;
        bits_ = std::move(m.bits);
    }
    update();
}

GoldQr::Geometry GoldQr::geometry(int n, int width, int height) {
    Geometry g;
    const double span = n + 2 * quiet_modules;
    g.module = std::min(width, height) / span;
    g.origin = QPointF((width - g.module * span) / 2, (height - g.module * span) / 2);
    return g;
}

void GoldQr::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient gold(0, 0, w, h);
    gold.setColorAt(0, QColor(0xf6, 0xe3, 0xb0));
    gold.setColorAt(0.45, QColor(0xe6, 0xc2, 0x7a));
    gold.setColorAt(1, QColor(0xb8, 0x89, 0x3a));
    p.fillRect(QRectF(0, 0, w, h), gold);

    const int n = n_;
    if (n <= 0 || qint64(bits_.size()) < qint64(n) * n) return;
    const Geometry g = geometry(n, w, h);
    // One path for all dark modules, filled once: neighbouring modules
    // then share their edges instead of each blending its own antialiased
    // border, which would leave light seams inside dark areas.
    QPainterPath dark;
    dark.setFillRule(Qt::WindingFill);
    const char* bits = bits_.constData();
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            if (bits[qint64(r) * n + c] != '1') continue;
            dark.addRect(QRectF(g.origin.x() + (c + quiet_modules) * g.module,
                                g.origin.y() + (r + quiet_modules) * g.module, g.module, g.module));
        }
    }
    p.fillPath(dark, QColor(0x14, 0x12, 0x10));
}

}  // namespace zol::desktop
