// What the status line's bar shows for the core's sync progress (the
// document of zol_progress): the blocks of a sync that has run for more
// than half a second, with an estimate of the time left from the pace so
// far; otherwise only that the wallet is busy.
#pragma once

#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cmath>

#include "json_view.h"

namespace zol::desktop {

struct ProgressBarView {
    bool blocks = false;  // false: an indeterminate "busy" bar
    int value = 0;
    int maximum = 0;
    QString text;
};

inline QString time_left_text(double seconds) {
    if (seconds < 60) return QStringLiteral("about %1 s left").arg(std::max(1, int(std::ceil(seconds))));
    if (seconds < 3600) return QStringLiteral("about %1 min left").arg(int(std::ceil(seconds / 60)));
    return QStringLiteral("about %1 h left").arg(int(std::ceil(seconds / 3600)));
}

inline ProgressBarView progress_bar_view(const QJsonObject& p) {
    ProgressBarView v;
    const qint64 start = json_int(p.value(QLatin1String("start")));
    const qint64 synced = json_int(p.value(QLatin1String("synced")));
    const qint64 target = json_int(p.value(QLatin1String("target")));
    const qint64 elapsed = json_int(p.value(QLatin1String("elapsed_ms")));
    if (!p.value(QLatin1String("running")).toBool() || p.value(QLatin1String("phase")).toString() != QLatin1String("blocks") ||
        elapsed <= 500 || target <= start || synced < start || target > 0x7fffffff)
        return v;
    v.blocks = true;
    v.maximum = int(target - start);
    v.value = int(std::min(synced, target) - start);
    v.text = QStringLiteral("Syncing block %1 of %2").arg(std::max<qint64>(synced, 0)).arg(target);
    if (synced > start && synced < target) {
        const double per_block_ms = double(elapsed) / double(synced - start);
        v.text += QStringLiteral(" — ") + time_left_text(per_block_ms * double(target - synced) / 1000.0);
    }
    return v;
}

}  // namespace zol::desktop
