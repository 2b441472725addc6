// Reading the view document the way the window needs it: missing or
// mistyped members read as empty texts, false or 0, so a partial document
// still renders.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace zol::desktop {

// The document in raw; the empty object when raw is not a JSON object.
inline QJsonObject parse_view(const QByteArray& raw) {
    return QJsonDocument::fromJson(raw).object();
}

// A JSON number that holds an integer, as a signed 64-bit value; 0 for
// anything else (missing, text, fraction, out of range).
inline qint64 json_int(const QJsonValue& v) {
    if (!v.isDouble()) return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d)) return 0;
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return 0;
    return static_cast<qint64>(d);
}

}  // namespace zol::desktop
