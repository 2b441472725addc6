// The longest stall of the desktop window's event loop while the wallet
// works: a timer fires every 2 ms on the window's thread and the largest
// gap between two firings is reported, for
//   - the first sync of an imported wallet against a local node serving a
//     10,000-block chain (passphrase saved, then the full sync),
//   - an unlock (Argon2id, then a sync that finds nothing new),
//   - saving a node that accepts connections but never answers, and
//   - a send while that node is the only one.
// The window is driven through its buttons, as a user would; the core
// calls run wherever the window puts them.
//   gui_stall [blocks]      (default 10000; runs offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "fixture.h"
#include "json_view.h"
#include "seed.h"
#include "style.h"
#include "wallet_win.h"
#include "zol.h"

namespace {

QPushButton* visible_button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    std::fprintf(stderr, "gui_stall: no visible button \"%s\"\n", qPrintable(text));
    std::exit(1);
}

QLineEdit* visible_field(QWidget* root, const QString& placeholder) {
    for (QLineEdit* f : root->findChildren<QLineEdit*>())
        if (f->placeholderText() == placeholder && f->isVisible()) return f;
    std::fprintf(stderr, "gui_stall: no visible field \"%s\"\n", qPrintable(placeholder));
    std::exit(1);
}

// Runs step, then the event loop until the window has no core call left,
// and reports the longest gap between two probe firings meanwhile.
void measure(const char* what, zol::desktop::WalletWin& win, const std::function<void()>& step) {
    QElapsedTimer since_last, total;
    qint64 longest = 0;
    long probes = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, since_last.nsecsElapsed());
        since_last.restart();
        ++probes;
    });
    total.start();
    since_last.start();
    probe.start();
    step();
    while (win.busy()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    probe.stop();
    longest = std::max(longest, since_last.nsecsElapsed());
    std::printf("%-58s %8.2f s   longest stall %6.1f ms   (%ld probes)\n", what, total.nsecsElapsed() / 1e9,
                longest / 1e6, probes);
    std::fflush(stdout);
}

void wait_idle(zol::desktop::WalletWin& win) {
    while (win.busy()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A node that takes connections into its backlog and never answers.
int silent_listener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("gui_stall: listener");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    zol::desktop::setup_application(app);

    std::printf("making a %d-block chain...\n", blocks);
    std::fflush(stdout);
    auto node = zol::idle_node(zol::chain_fixture(blocks));
    const std::string peer = "127.0.0.1:" + std::to_string(node->port());
    const QByteArray wallet = (home.path() + "/zol.wallet").toUtf8();
    if (zol_init_with(wallet.constData(), peer.c_str()) != 0) return 1;

    zol::desktop::WalletWin win;
    win.show();
    QApplication::processEvents();

    // Imported words without a start scan the whole chain (a new wallet
    // would be born at its tip and scan nothing).
    visible_button(&win, QStringLiteral("Import seed"))->click();
    wait_idle(win);
    {
        const zol::Words words = zol::generate_phrase();
        const zol::SecretString phrase = zol::join_phrase(words);
        win.findChild<QPlainTextEdit*>()->setPlainText(QString::fromUtf8(phrase.view().data(), int(phrase.size())));
    }
    visible_button(&win, QStringLiteral("Continue"))->click();
    wait_idle(win);
    visible_field(&win, QStringLiteral("passphrase"))->setText(QStringLiteral("neighbour time"));
    visible_field(&win, QStringLiteral("repeat"))->setText(QStringLiteral("neighbour time"));
    measure(("import: passphrase saved, first sync of " + std::to_string(blocks) + " blocks").c_str(), win,
            [&] { visible_button(&win, QStringLiteral("Save"))->click(); });
    visible_button(&win, QStringLiteral("I wrote it down"))->click();
    wait_idle(win);

    visible_button(&win, QStringLiteral("Lock"))->click();
    wait_idle(win);
    visible_field(&win, QStringLiteral("passphrase"))->setText(QStringLiteral("neighbour time"));
    measure("unlock (Argon2id and a sync with nothing new)", win,
            [&] { visible_button(&win, QStringLiteral("Open"))->click(); });

    uint16_t silent_port = 0;
    const int silent = silent_listener(silent_port);
    const QString silent_peer = QStringLiteral("127.0.0.1:%1").arg(silent_port);
    // The settings tab: the silent node alone.
    win.findChild<QTabWidget*>()->setCurrentIndex(5);
    QApplication::processEvents();
    auto fields = win.findChildren<QLineEdit*>();
    int slot = 0;
    for (QLineEdit* f : fields) {
        if (f->placeholderText() != QStringLiteral("IP:19191 or later onion")) continue;
        f->setText(slot++ == 0 ? silent_peer : QString());
    }
    measure("save nodes: the only node accepts and never answers", win,
            [&] { visible_button(&win, QStringLiteral("Save nodes"))->click(); });
    // To its own receive address, so that only the node is missing.
    char* status = zol_status();
    const QString own = zol::desktop::parse_view(QByteArray(status)).value(QLatin1String("recv")).toString();
    zol_free(status);
    for (QLineEdit* f : fields) {
        if (f->placeholderText() == QStringLiteral("zol1\u2026")) f->setText(own);
        if (f->placeholderText() == QStringLiteral("0,00001")) f->setText(QStringLiteral("0,00001"));
    }
    measure("send while the only node never answers", win,
            [&] { QMetaObject::invokeMethod(&win, "onSend", Qt::DirectConnection); });
    ::close(silent);
    return 0;
}
