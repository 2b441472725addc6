// Draws the window icon at the sizes a desktop's icon theme asks for:
//   zol-scale-icon <icon.png> <out-dir> <size>...
// writes <out-dir>/<size>x<size>/apps/zol-wallet.png for each size.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zol-scale-icon <icon.png> <out-dir> <size>...\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "zol-scale-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // atoi returns 0 for text that is not a number, so "abc" fails the 8–1024 check like "0"
        // does. The run stops with code 2, and files for earlier sizes stay written.
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "zol-scale-icon: bad size %s\n", argv[i]);
            return 2;
        }
        // %2 appears twice, so both take the one size: out "icons" and size 48 give
        // "icons/48x48/apps".
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "zol-scale-icon: cannot create %s\n", qPrintable(dir));
            return 1;
        }
        // A source already at the requested square size is saved as it is. Any other is stretched
        // to size×size without keeping its aspect ratio, so a non-square source comes out
        // distorted.
        const QImage scaled = source.width() == size && source.height() == size
                                  ? source
                                  : source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString file = dir + QStringLiteral("/zol-wallet.png");
        if (!scaled.save(file, "PNG")) {
            std::fprintf(stderr, "zol-scale-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
