// The desktop window against crafted view documents, without a display
// (Qt's offscreen platform). The core behind it is real but has no wallet
// file: actions that reach it (lock, status) answer with the welcome page,
// and nothing here talks to a node.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QtTest>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera.h"
#include "desktop_env.h"
#include "gold_qr.h"
#include "json_view.h"
#include "progress_view.h"
#include "request_dialog.h"
#include "scan_dialog.h"
#include "style.h"
#include "wallet_win.h"
#include "zol.h"

using zol::desktop::GoldQr;
using zol::desktop::WalletWin;

namespace {

// Each address is 59 characters, long enough that short_address cuts it to its first six and last
// five characters, which gives the short forms expected in historyRows.
const QString kAddr1 = QStringLiteral("zol1qyx7m3k2c9w0s8d4f6g5h3j2k7l9p0q8r6t4v2w3x5y7z9a2b4c6d8e");
const QString kAddr2 = QStringLiteral("zol1pm4n6b8v0c2x4z6l8k0j2h4g6f8d0s2a4q6w8e0r2t4y6u8i0o2p4as");
const QString kAddr3 = QStringLiteral("zol1zz9y8x7w6v5u4t3s2r1q0p9o8n7m6l5k4j3h2g1f0e9d8c7b6a5z4y3");

// One peer row as the window reads it: address, status text and height, with -1 meaning no known
// height.
QJsonObject peer(const QString& addr, const QString& status, qint64 height) {
    return QJsonObject{{"addr", addr}, {"height", height}, {"status", status}};
}

// One history entry. acks and need matter only for pending entries, which show "acks/need" in
// place of a height; the time and the 64-character txid are fixed, and the detail panel test
// checks the txid by its length.
QJsonObject entry(const QString& dir, const QString& amount, const QString& memo, const QString& from,
                  const QString& to, qint64 height, qint64 acks = 0, qint64 need = 0) {
    return QJsonObject{{"acks", acks},
                       {"amount", amount},
                       {"dir", dir},
                       {"from", from},
                       {"height", height},
                       {"memo", memo},
                       {"need", need},
                       {"time", QStringLiteral("2024-03-01 12:00:00")},
                       {"to", to},
                       {"txid", QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12")}};
}

// A wallet page document with a little of everything.
QJsonObject main_doc() {
    // The current address is index 1, the same one sent as recv. The five peer rows match the five
    // node fields the window has, and peers_up and peers_n drive the "1/2 online" part of the
    // status line.
    QJsonObject d;
    d["addresses"] = QJsonArray{QJsonObject{{"address", kAddr1}, {"current", false}, {"index", 0}},
                                QJsonObject{{"address", kAddr2}, {"current", true}, {"index", 1}},
                                QJsonObject{{"address", kAddr3}, {"current", false}, {"index", 2}}};
    d["balance"] = QStringLiteral("1.234,56789 ZOL");
    d["exists"] = true;
    // A null flash means no notice is shown.
    d["flash"] = QJsonValue::Null;
    d["flash_ok"] = QJsonValue::Null;
    d["gate"] = QStringLiteral("main");
    d["height"] = 42;
    d["history"] = QJsonArray{
        entry("in", "10,00000 ZOL", "garden help", kAddr3, kAddr2, 40),
        entry("out", "2,50000 ZOL", "bread", kAddr2, kAddr1, 41),
        entry("pending", "1,00000 ZOL", "tools", kAddr2, kAddr3, 0, 1, 2),
    };
    d["node"] = QStringLiteral("127.0.0.1:19191");
    d["ok"] = true;
    // Only two rows hold an address, which is why peers_n is 2; the empty rows keep their places
    // so the field order stays the same.
    d["peers"] = QJsonArray{peer("127.0.0.1:19191", "online", 42), peer("10.0.0.7:19191", "offline", -1),
                            peer("", "empty", -1), peer("", "empty", -1), peer("", "empty", -1)};
    d["peers_n"] = 2;
    d["peers_up"] = 1;
    d["recv"] = kAddr2;
    // An empty reserved string keeps the reserved label hidden.
    d["reserved"] = QString();
    d["seed"] = QJsonValue::Null;
    d["show_seed"] = false;
    d["synced"] = 42;
    return d;
}

// Takes the document by value, so nested with() calls build variants and never change main_doc's
// result.
QJsonObject with(QJsonObject d, const QString& key, const QJsonValue& value) {
    d[key] = value;
    return d;
}

// The seed page shows thirteen numbered words; the lifecycle test checks the same count against
// the real core.
QJsonArray thirteen_words() {
    QJsonArray words;
    for (const char* w : {"aqua", "bellum", "caelum", "domus", "equus", "flumen", "gloria", "hortus", "ignis",
                          "iter", "lupus", "mare", "nox"})
        words.append(QLatin1String(w));
    return words;
}

// A second background result for the epoch tests: the worker blocks in it
// until the test lets it go.
QSemaphore g_release;
// The JSON that slow_sync and quick_sync hand back; each test sets it before starting a worker.
QByteArray g_late_result;
// Blocks the worker until the test releases a permit, so the test chooses exactly when the
// background call finishes. cleanup releases any permits a test left waiting.
QByteArray slow_sync() {
    g_release.acquire();
    return g_late_result;
}
QByteArray g_progress;
// Returns whatever the test last put in g_progress, so the progress timer reads a document fixed
// by the test.
QByteArray stand_in_progress() {
    return g_progress;
}
// Returns at once, for tests whose result should land without waiting.
QByteArray quick_sync() {
    return g_late_result;
}

// The only video device the scan dialog gets here: every open fails as on
// a machine without a camera, so a test never touches a real one. The
// paths it was asked for are kept to show that the dialog came here.
std::vector<std::string> g_camera_paths;
// Each call fails and sets errno as a real failure would, so the scan dialog takes the no-camera
// path.
class NoCamera final : public zol::VideoDevice {
public:
    int open(const std::string& path) override {
        g_camera_paths.push_back(path);
        // ENOENT is what opening a device node that does not exist reports.
        errno = ENOENT;
        return -1;
    }
    int ioctl(int, unsigned long, void*) override {
        errno = EBADF;
        return -1;
    }
    // MAP_FAILED is mmap's own error value, so a caller checking it sees a failed mapping.
    void* map(int, std::size_t, off_t) override { return MAP_FAILED; }
    int unmap(void*, std::size_t) override { return -1; }
    int close(int) override { return -1; }
};

// Reads the foreground colour from the widget's palette as #rrggbb, which is where a style sheet
// rule keyed on the object name shows its effect.
QString colour_of(QWidget* w) {
    return w->palette().color(w->foregroundRole()).name();
}

}  // namespace

// QtTest runs each private slot as a test, calling init before it and cleanup after it, so every
// test starts from a new WalletWin that has rendered the real core's first document. The tests
// read and drive the window's members directly.
class DesktopTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt for each test by init and destroyed in cleanup.
    std::unique_ptr<WalletWin> win;

    // Page indices, as gateChoosesPage maps them: 0 welcome, 1 unlock, 2 import, 3 setpass, 4
    // seed, 5 wallet.
    int page() const { return win->pages_->currentIndex(); }
    // Waits until every core call the window made has been rendered.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!win->busy(), 30000); }
    // sendEvent delivers at once, so the check that follows already sees the effect.
    void send(QWidget* target, QEvent* event) { QApplication::sendEvent(target, event); }
    // Searches every descendant for a button with exactly this text and returns the first one, or
    // nullptr; tests use the nullptr to show that a button is absent.
    QPushButton* button_in(QWidget* parent, const QString& text) {
        for (QPushButton* b : parent->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

private slots:
    void init() {
        win = std::make_unique<WalletWin>();
        win->show();
        // Waiting for exposure lets geometry, focus and grab() work on the offscreen platform.
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    }

    void cleanup() {
        // The window goes first. Ten permits then wake any slow_sync worker a test left blocked,
        // the short wait lets it return, and taking back every unused permit leaves the count at
        // zero, so the next test's slow_sync blocks again.
        win.reset();
        g_release.release(10);  // never leave a worker blocked
        QTest::qWait(20);
        g_release.acquire(g_release.available());
    }

    void startsOnWelcomeWithoutWallet() {
        // The constructor rendered the core's first document.
        QCOMPARE(win->last_view().value("gate").toString(), QStringLiteral("welcome"));
        QCOMPARE(page(), 0);
        QVERIFY(win->lock_->isHidden());
        QVERIFY(win->flash_->isHidden());
        const QJsonObject doc = win->last_view();
        // The core's welcome document has no node and no sync yet, shown as "no node" and h-1. The
        // peer counts are read from that document, so the check does not depend on what peer list
        // the core started with.
        const QString want = QStringLiteral("synced  h-1    node  no node    peers  %1/%2 online")
                                 .arg(zol::desktop::json_int(doc.value("peers_up")))
                                 .arg(zol::desktop::json_int(doc.value("peers_n")));
        QCOMPARE(win->status_->text(), want);
        // Background sync and the idle lock run only on the wallet page.
        QVERIFY(!win->auto_sync_->isActive());
        QVERIFY(!win->idle_->isActive());
    }

    void unparsableDocumentRendersEmpty() {
        win->render(main_doc());
        // parse_view gives an empty object for text that is not JSON. That renders the welcome
        // page with every field blank and replaces the wallet document shown before. A missing
        // height reads as 0 and a missing node as empty text, which differs from the core's own
        // welcome document.
        win->render(zol::desktop::parse_view("{not json"));
        QCOMPARE(page(), 0);
        QVERIFY(win->flash_->isHidden());
        QCOMPARE(win->status_->text(), QStringLiteral("synced  h0    node      peers  0/0 online"));
        QCOMPARE(win->balance_->text(), QString());
    }

    void gateChoosesPage_data() {
        QTest::addColumn<QJsonValue>("gate");
        QTest::addColumn<int>("page");
        QTest::newRow("welcome") << QJsonValue("welcome") << 0;
        QTest::newRow("unlock") << QJsonValue("unlock") << 1;
        QTest::newRow("import") << QJsonValue("import") << 2;
        QTest::newRow("setpass") << QJsonValue("setpass") << 3;
        QTest::newRow("seed") << QJsonValue("seed") << 4;
        QTest::newRow("main") << QJsonValue("main") << 5;
        // Matching is exact and case-sensitive. Any other text, a non-string value or a missing
        // key falls back to the welcome page.
        QTest::newRow("other case") << QJsonValue("Main") << 0;
        QTest::newRow("unknown") << QJsonValue("vault") << 0;
        QTest::newRow("not text") << QJsonValue(5) << 0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0;
    }

    void gateChoosesPage() {
        QFETCH(QJsonValue, gate);
        QFETCH(int, page);
        QJsonObject d = main_doc();
        // An undefined value removes the key, so the missing-key case tests absence and not null.
        if (gate.isUndefined())
            d.remove("gate");
        else
            d["gate"] = gate;
        win->render(d);
        QCOMPARE(this->page(), page);
        // The lock button and both timers belong to page 5 alone.
        QCOMPARE(win->lock_->isHidden(), page != 5);
        QCOMPARE(win->auto_sync_->isActive(), page == 5);
        QCOMPARE(win->idle_->isActive(), page == 5);
    }

    void welcomeAfterMainStopsTimers() {
        win->render(main_doc());
        QVERIFY(win->auto_sync_->isActive() && win->idle_->isActive());
        QVERIFY(!win->lock_->isHidden());
        win->render(with(main_doc(), "gate", "welcome"));
        QCOMPARE(page(), 0);
        QVERIFY(win->lock_->isHidden());
        QVERIFY(!win->auto_sync_->isActive());
        QVERIFY(!win->idle_->isActive());
    }

    void renderingMainAgainKeepsTimersRunning() {
        win->render(main_doc());
        // Sixty milliseconds let the timers run down measurably before the second render.
        QTest::qWait(60);
        const int before = win->auto_sync_->remainingTime();
        win->render(main_doc());
        // Not restarted: a background sync's render must not postpone the
        // next background sync or the idle lock.
        QVERIFY(win->auto_sync_->remainingTime() <= before);
        // A restart would put the idle timer back near 120 000 ms; at least 40 of the 60 ms must
        // have gone, which leaves room for timer coarseness.
        QVERIFY(win->idle_->remainingTime() < 120'000 - 40);
    }

    void flashColours_data() {
        QTest::addColumn<QJsonValue>("flash");
        QTest::addColumn<QJsonValue>("flash_ok");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("colour");
        // A true flash_ok and a missing flash_ok both give the "ok" name and green; false gives
        // "bad" and red. A null or empty flash hides the label.
        QTest::newRow("ok") << QJsonValue("Wallet opened.") << QJsonValue(true) << true << "ok" << "#7dcea0";
        QTest::newRow("failed") << QJsonValue("Wrong passphrase.") << QJsonValue(false) << true << "bad"
                                << "#e07a7a";
        QTest::newRow("ok missing") << QJsonValue("Synced to height 3.") << QJsonValue(QJsonValue::Undefined)
                                    << true << "ok" << "#7dcea0";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null) << false << ""
                              << "";
        QTest::newRow("empty") << QJsonValue("") << QJsonValue(false) << false << "" << "";
    }

    void flashColours() {
        QFETCH(QJsonValue, flash);
        QFETCH(QJsonValue, flash_ok);
        QFETCH(bool, shown);
        QFETCH(QString, name);
        QFETCH(QString, colour);
        // A failing flash first, so a stale colour would show.
        win->render(with(with(main_doc(), "flash", "x"), "flash_ok", false));
        QJsonObject d = with(main_doc(), "flash", flash);
        if (flash_ok.isUndefined())
            d.remove("flash_ok");
        else
            d["flash_ok"] = flash_ok;
        win->render(d);
        // When the label is hidden its text must be cleared as well.
        QCOMPARE(!win->flash_->isHidden(), shown);
        if (!shown) {
            QCOMPARE(win->flash_->text(), QString());
            return;
        }
        QCOMPARE(win->flash_->text(), flash.toString());
        // The colour is checked as well as the name, so the style must follow the new object name
        // and not keep the failing red from the first render.
        QCOMPARE(win->flash_->objectName(), name);
        QCOMPARE(colour_of(win->flash_), colour);
    }

    void historyRows() {
        QJsonObject d = main_doc();
        QJsonArray h = d["history"].toArray();
        // Fourteen characters stay whole, and fifteen are cut to the first six, "..." and the last
        // five.
        h.append(entry("in", "0,00001 ZOL", "", "zol1abcdefghij", "zol1abcdefghijk", 7));  // 14 and 15 characters
        h.append(entry("in", "0,00001 ZOL", "", "", "", 8));
        // An entry with only a direction gets an empty amount and memo, a dash for each address
        // and h0 for the height.
        h.append(QJsonObject{{"dir", "in"}});  // everything else missing
        d["history"] = h;
        win->render(d);
        QTableWidget* t = win->history_;
        // Three entries from main_doc and three added, in six columns: direction, amount, memo,
        // from, to and height.
        QCOMPARE(t->rowCount(), 6);
        QCOMPARE(t->columnCount(), 6);
        struct Row {
            const char *dir, *amount, *memo, *from, *to, *height, *colour;
        };
        // A pending entry reads "open", shows acks/need in place of a height and is gold; out is
        // orange and in is green. An empty address shows a dash.
        const Row want[] = {
            {"in", "10,00000 ZOL", "garden help", "zol1zz...5z4y3", "zol1pm...2p4as", "h40", "#7dcea0"},
            {"out", "2,50000 ZOL", "bread", "zol1pm...2p4as", "zol1qy...c6d8e", "h41", "#e25b2a"},
            {"open", "1,00000 ZOL", "tools", "zol1pm...2p4as", "zol1zz...5z4y3", "1/2", "#e6c27a"},
            {"in", "0,00001 ZOL", "", "zol1abcdefghij", "zol1ab...ghijk", "h7", "#7dcea0"},
            {"in", "0,00001 ZOL", "", "—", "—", "h8", "#7dcea0"},
            {"in", "", "", "—", "—", "h0", "#7dcea0"},
        };
        for (int r = 0; r < 6; ++r) {
            const Row& w = want[r];
            QCOMPARE(t->item(r, 0)->text(), QString::fromUtf8(w.dir));
            QCOMPARE(t->item(r, 0)->foreground().color().name(), QString(w.colour));
            QCOMPARE(t->item(r, 1)->text(), QString::fromUtf8(w.amount));
            QCOMPARE(t->item(r, 2)->text(), QString::fromUtf8(w.memo));
            QCOMPARE(t->item(r, 3)->text(), QString::fromUtf8(w.from));
            QCOMPARE(t->item(r, 4)->text(), QString::fromUtf8(w.to));
            QCOMPARE(t->item(r, 5)->text(), QString::fromUtf8(w.height));
            // Every cell can be selected but not edited.
            for (int c = 0; c < 6; ++c)
                QCOMPARE(t->item(r, c)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        }
        // Fewer entries next time: the table shrinks.
        win->render(main_doc());
        // The row count follows each document, so rows left over from a longer history are
        // removed.
        QCOMPARE(t->rowCount(), 3);
    }

    void shortAddressBoundary_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("14") << "zol1abcdefghij" << "zol1abcdefghij";
        QTest::newRow("15") << "zol1abcdefghijk" << "zol1ab...ghijk";
        QTest::newRow("59") << kAddr1 << "zol1qy...c6d8e";
        // Counted in characters, not UTF-16 units: 14 characters of which
        // two lie outside the basic plane stay whole.
        QTest::newRow("astral 14") << QString::fromUtf8("zol1😀bcdefghi😀") << QString::fromUtf8("zol1😀bcdefghi😀");
        // Fifteen code points, two of them outside the basic plane, are cut like any fifteen: six
        // characters, "...", five characters, with each emoji counted once.
        QTest::newRow("astral 15") << QString::fromUtf8("😀ol1abcdefghij😀")
                                   << QString::fromUtf8("😀ol1ab...ghij😀");
    }

    void shortAddressBoundary() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(zol::desktop::short_address(in), out);
    }

    void historyDetailShowsStoredEntry() {
        win->render(main_doc());
        QVERIFY(win->detail_->isHidden());
        // Tab 2 is the history tab.
        win->tabs_->setCurrentIndex(2);
        // Row 2 is the pending entry. The panel shows its stored values: the raw direction, full
        // addresses and the height as sent.
        win->history_->selectRow(2);
        QVERIFY(!win->detail_->isHidden());
        QCOMPARE(win->detail_dir_->text(), QStringLiteral("pending"));  // the table says "open"
        QCOMPARE(win->detail_from_->text(), kAddr2);                   // complete, not shortened
        QCOMPARE(win->detail_to_->text(), kAddr3);
        QCOMPARE(win->detail_time_->text(), QStringLiteral("2024-03-01 12:00:00"));
        QCOMPARE(win->detail_height_->text(), QStringLiteral("0"));
        QCOMPARE(win->detail_memo_->text(), QStringLiteral("tools"));
        // The txid is shown whole, all 64 characters.
        QCOMPARE(win->detail_txid_->text().size(), 64);

        // A background render rebuilds the table but leaves the panel alone.
        win->render(main_doc());
        QVERIFY(!win->detail_->isHidden());
        QCOMPARE(win->detail_dir_->text(), QStringLiteral("pending"));

        // Selecting another row replaces the panel's contents, and clearing the selection hides
        // the panel.
        win->history_->selectRow(0);
        QCOMPARE(win->detail_dir_->text(), QStringLiteral("in"));
        win->history_->clearSelection();
        QVERIFY(win->detail_->isHidden());
    }

    // A non-empty value is shown after "Reserved "; an empty string and a missing key both hide
    // the label.
    void reservedShownOnlyWhenNonEmpty() {
        win->render(with(main_doc(), "reserved", "3,00000 ZOL"));
        QVERIFY(!win->reserved_->isHidden());
        QCOMPARE(win->reserved_->text(), QStringLiteral("Reserved 3,00000 ZOL"));
        win->render(with(main_doc(), "reserved", ""));
        QVERIFY(win->reserved_->isHidden());
        win->render(with(main_doc(), "reserved", "1,00000 ZOL"));
        QVERIFY(!win->reserved_->isHidden());
        QJsonObject missing = main_doc();
        missing.remove("reserved");
        win->render(missing);
        QVERIFY(win->reserved_->isHidden());
    }

    void balanceAndReceiveAddress() {
        win->render(main_doc());
        QCOMPARE(win->balance_->text(), QStringLiteral("1.234,56789 ZOL"));
        QCOMPARE(win->recv_->text(), kAddr2);
        // Twenty-one modules is the smallest QR code. bits() holds one character per module, row
        // by row, so its size is n times n; an empty receive address leaves no code.
        QVERIFY(win->qr_->moduleCount() >= 21);
        QCOMPARE(win->qr_->bits().size(), win->qr_->moduleCount() * win->qr_->moduleCount());
        win->render(with(main_doc(), "recv", ""));
        QCOMPARE(win->qr_->moduleCount(), 0);
    }

    void headingFonts() {
        // The application style sheet sets 14 pixels on every widget; the
        // headings must still get their own size at the plain bold weight.
        QLabel* title = nullptr;
        // The title has no member of its own, so it is found by its text.
        for (QLabel* l : win->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("ZOL-Wallet")) title = l;
        QVERIFY(title);
        win->render(main_doc());
        struct Heading {
            const char* what;
            QLabel* label;
            int pixels;
        };
        const Heading headings[] = {{"title", title, 20}, {"balance", win->balance_, 28}};
        for (const Heading& h : headings) {
            QCOMPARE(h.label->font().pixelSize(), h.pixels);
            // On failure the message names the heading and its actual weight.
            QVERIFY2(h.label->font().weight() == QFont::Bold,
                     qPrintable(QStringLiteral("%1 weight %2").arg(h.what).arg(h.label->font().weight())));
        }
    }

    void seedWordsAndVisibility() {
        QJsonObject d = with(with(main_doc(), "gate", "seed"), "seed", thirteen_words());
        win->render(d);
        QCOMPARE(page(), 4);
        // Each word is numbered and the words are joined by four spaces; the seed page and the
        // settings tab get the same text.
        const QString joined = QStringLiteral(
            "1. aqua    2. bellum    3. caelum    4. domus    5. equus    6. flumen    7. gloria    "
            "8. hortus    9. ignis    10. iter    11. lupus    12. mare    13. nox");
        QCOMPARE(win->seed_page_words_->text(), joined);
        QCOMPARE(win->seed_words_->text(), joined);

        // show_seed off: words hidden on the settings tab, Backup offered.
        win->render(main_doc());
        QVERIFY(win->seed_words_->isHidden());
        QVERIFY(win->hide_seed_->isHidden());
        QVERIFY(!win->backup_seed_->isHidden());
        // Later documents without words keep the last text.
        QCOMPARE(win->seed_words_->text(), joined);
        // An empty word list also leaves the seed page's earlier text in place.
        win->render(with(main_doc(), "seed", QJsonArray()));
        QCOMPARE(win->seed_page_words_->text(), joined);

        // With show_seed true and words sent, the words and Hide are shown and Backup is hidden.
        win->render(with(with(main_doc(), "show_seed", true), "seed", thirteen_words()));
        QVERIFY(!win->seed_words_->isHidden());
        QVERIFY(!win->hide_seed_->isHidden());
        QVERIFY(win->backup_seed_->isHidden());
    }

    void addressRows() {
        win->render(main_doc());
        QTableWidget* t = win->addresses_;
        QCOMPARE(t->rowCount(), 3);
        for (int r = 0; r < 3; ++r) {
            const bool current = r == 1;
            // The index and status columns can be clicked but not selected; only the address
            // column can be selected.
            QCOMPARE(t->item(r, 0)->text(), QString::number(r));
            QCOMPARE(t->item(r, 0)->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
            QCOMPARE(t->item(r, 1)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            QCOMPARE(t->item(r, 2)->text(), current ? QStringLiteral("current") : QStringLiteral("previous"));
            QCOMPARE(t->item(r, 2)->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
            // Only the current address gets a foreground brush, in gold.
            QCOMPARE(t->item(r, 1)->foreground().style() != Qt::NoBrush, current);
            if (current) QCOMPARE(t->item(r, 1)->foreground().color().name(), QStringLiteral("#e6c27a"));
            QWidget* cell = t->cellWidget(r, 3);
            QVERIFY(cell);
            QPushButton* use = button_in(cell, "Use");
            QPushButton* copy = button_in(cell, "Copy");
            QVERIFY(copy);
            // Copy carries its row's address in the "addr" property.
            QCOMPARE(copy->property("addr").toString(), t->item(r, 1)->text());
            // Use exists only on rows that are not current, and it carries the index in "idx".
            QCOMPARE(use == nullptr, current);
            if (use) {
                // The stored type is checked as well as the number: the index must be an unsigned
                // 64-bit value.
                QCOMPARE(use->property("idx").userType(), int(QMetaType::ULongLong));
                QCOMPARE(use->property("idx").toULongLong(), quint64(r));
            }
        }
        // Row widgets are rebuilt: a document where index 0 is current.
        QJsonObject d = main_doc();
        // With index 0 current the actions cell is rebuilt, and that row loses its Use button.
        d["addresses"] = QJsonArray{QJsonObject{{"address", kAddr1}, {"current", true}, {"index", 0}}};
        win->render(d);
        QCOMPARE(t->rowCount(), 1);
        QVERIFY(!button_in(t->cellWidget(0, 3), "Use"));
    }

    void copyingAnAddress() {
        win->render(main_doc());
        QApplication::clipboard()->clear();
        win->tabs_->setCurrentIndex(3);
        // Tab 3 lists addresses, and row 2's Copy puts that row's address on the clipboard with a
        // green notice.
        QTest::mouseClick(button_in(win->addresses_->cellWidget(2, 3), "Copy"), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), kAddr3);
        QCOMPARE(win->flash_->text(), QStringLiteral("Address copied."));
        QCOMPARE(win->flash_->objectName(), QStringLiteral("ok"));
        QCOMPARE(colour_of(win->flash_), QStringLiteral("#7dcea0"));
        QVERIFY(!win->flash_->isHidden());

        win->tabs_->setCurrentIndex(0);
        // The overview tab's Copy copies the current receive address.
        QTest::mouseClick(button_in(win->tabs_->widget(0), "Copy"), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), kAddr2);
        QCOMPARE(win->flash_->text(), QStringLiteral("Address copied."));

        // The notice lasts until the next render.
        win->render(main_doc());
        // A render without a flash hides the window's own notice.
        QVERIFY(win->flash_->isHidden());
        win->render(with(with(main_doc(), "flash", "Synced to height 42."), "flash_ok", true));
        QCOMPARE(win->flash_->text(), QStringLiteral("Synced to height 42."));
    }

    void peerRows() {
        win->render(main_doc());
        QCOMPARE(win->node_fields_[0]->text(), QStringLiteral("127.0.0.1:19191"));
        QCOMPARE(win->peer_status_[0]->text(), QStringLiteral("online"));
        // Online is green and bold, offline red and bold, and empty a plain grey; a height of -1
        // shows as a dash.
        QCOMPARE(win->peer_status_[0]->styleSheet(), QStringLiteral("color:#7dcea0; font-weight:700;"));
        QCOMPARE(win->peer_height_[0]->text(), QStringLiteral("h42"));
        QCOMPARE(win->peer_status_[1]->text(), QStringLiteral("offline"));
        QCOMPARE(win->peer_status_[1]->styleSheet(), QStringLiteral("color:#e07a7a; font-weight:700;"));
        QCOMPARE(win->peer_height_[1]->text(), QStringLiteral("—"));
        QCOMPARE(win->peer_status_[2]->text(), QStringLiteral("empty"));
        QCOMPARE(win->peer_status_[2]->styleSheet(), QStringLiteral("color:#9a917f;"));
        QCOMPARE(win->peer_height_[2]->text(), QStringLiteral("—"));
        // The status line puts together the synced height, the node and peers_up/peers_n.
        QCOMPARE(win->status_->text(),
                 QStringLiteral("synced  h42    node  127.0.0.1:19191    peers  1/2 online"));

        // The list the Save and Check buttons send: trimmed, all five rows.
        win->node_fields_[2]->setText(QStringLiteral("  10.0.0.9:19191 \t"));
        // Each field is trimmed, the tab included, and empty fields stay as "" so every address
        // keeps its position.
        QCOMPARE(win->peer_json(),
                 QByteArray(R"(["127.0.0.1:19191","10.0.0.7:19191","10.0.0.9:19191","",""])"));
    }

    void typedNodeFieldIsKept() {
        win->render(main_doc());
        win->tabs_->setCurrentIndex(5);
        // The window must be active for the field to truly get focus on the offscreen platform.
        QApplication::setActiveWindow(win.get());
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
        QLineEdit* field = win->node_fields_[2];
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // The typed address is not saved anywhere; it exists only in the field.
        QTest::keyClicks(field, QStringLiteral("192.168.1.5:191"));

        QJsonObject d = main_doc();
        QJsonArray peers = d["peers"].toArray();
        peers[0] = peer("127.0.0.2:19191", "online", 50);
        peers[2] = peer("stale:19191", "online", 43);
        d["peers"] = peers;
        win->render(d);
        // A field with focus keeps what the user typed, while its row's status and height still
        // update and unfocused fields take the new addresses.
        QCOMPARE(field->text(), QStringLiteral("192.168.1.5:191"));    // typed text kept
        QCOMPARE(win->peer_status_[2]->text(), QStringLiteral("online"));  // but the row updated
        QCOMPARE(win->peer_height_[2]->text(), QStringLiteral("h43"));
        QCOMPARE(win->node_fields_[0]->text(), QStringLiteral("127.0.0.2:19191"));

        // Once the field loses focus, the next render fills it again.
        win->node_fields_[0]->setFocus();
        // Focus changes are delivered through events, hence the retrying check.
        QTRY_VERIFY(!field->hasFocus());
        win->render(d);
        // Once the field has lost focus, the next render writes the document's address into it.
        QCOMPARE(field->text(), QStringLiteral("stale:19191"));
    }

    void outsideTextStaysPlain() {
        // Every text a node or a sender controls, carrying markup.
        const QString evil = QStringLiteral("<a href=\"http://x\">pay</a><b>bold</b>&amp;<img src=x>");
        QJsonObject d = main_doc();
        d["flash"] = evil;
        d["flash_ok"] = false;
        d["node"] = evil;
        d["balance"] = evil;
        d["reserved"] = evil;
        d["recv"] = evil;
        d["history"] = QJsonArray{entry("in", evil, evil, evil, evil, 1)};
        d["addresses"] = QJsonArray{QJsonObject{{"address", evil}, {"current", false}, {"index", 0}}};
        d["peers"] = QJsonArray{peer(evil, evil, 1), peer("", "empty", -1), peer("", "empty", -1),
                                peer("", "empty", -1), peer("", "empty", -1)};
        d["seed"] = QJsonArray{evil};
        d["show_seed"] = true;
        win->render(d);
        win->history_->selectRow(0);

        // text() returns the source whatever the format, so the text format itself is checked on
        // every label that holds the markup.
        int showing = 0;
        for (QLabel* label : win->findChildren<QLabel*>()) {
            if (!label->text().contains(QLatin1String("<b>"))) continue;
            ++showing;
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
        }
        // flash, status line, balance, reserved, receive address, two seed
        // labels, detail amount/memo/from/to, peer status.
        QVERIFY2(showing >= 12, qPrintable(QString::number(showing)));
        QCOMPARE(win->flash_->text(), evil);  // literal, not decoded
        QCOMPARE(win->detail_memo_->text(), evil);
        // A plain label lays out the characters themselves, tags included.
        QFontMetrics fm(win->detail_memo_->font());
        // The minimum width covers at least "<a" as characters, which a rendered link would not
        // lay out.
        QVERIFY(win->detail_memo_->minimumSizeHint().width() >= fm.horizontalAdvance(QStringLiteral("<a")));
    }

    void qrGeometry() {
        const GoldQr::Geometry square = GoldQr::geometry(33, 196, 196);
        // The module size is the shorter side over n + 6, leaving three modules of margin on each
        // side: 196 / 39 for 33 modules.
        QVERIFY(qFuzzyCompare(square.module, 196.0 / 39));
        QVERIFY(qFuzzyIsNull(square.origin.x()) && qFuzzyIsNull(square.origin.y()));
        // The first module sits three module sizes in from each edge.
        QVERIFY(qFuzzyCompare(square.origin.x() + 3 * square.module, 3 * 196.0 / 39));

        const GoldQr::Geometry wide = GoldQr::geometry(21, 300, 150);
        // A wide area uses its height, 150 / 27 for 21 modules, and centres the square
        // horizontally: (300 − 150) / 2 = 75.
        QVERIFY(qFuzzyCompare(wide.module, 150.0 / 27));
        QVERIFY(qFuzzyCompare(wide.origin.x(), 75.0));
        QVERIFY(qFuzzyIsNull(wide.origin.y()));
        const GoldQr::Geometry tall = GoldQr::geometry(21, 150, 300);
        QVERIFY(qFuzzyCompare(tall.origin.y(), 75.0));
        QVERIFY(qFuzzyIsNull(tall.origin.x()));
    }

    void qrPaintsCodeCentred() {
        const QColor dark(0x14, 0x12, 0x10);
        GoldQr qr;
        qr.setFixedSize(300, 150);
        qr.setText(kAddr1);
        const int n = qr.moduleCount();
        // QR sizes grow from 21 in steps of four.
        QVERIFY(n >= 21 && (n - 21) % 4 == 0);
        QCOMPARE(qr.bits().size(), n * n);
        const QImage img = qr.grab().toImage();
        const GoldQr::Geometry g = GoldQr::geometry(n, 300, 150);
        auto pixel_of_module = [&](int r, int c) {
            // The sample point is the centre of module (r, c): past the three-module margin plus
            // half a module, on the geometry the widget itself uses.
            return img.pixelColor(int(g.origin.x() + (c + 3.5) * g.module), int(g.origin.y() + (r + 3.5) * g.module));
        };
        // Finder pattern: dark corner module, light ring inside it.
        QCOMPARE(pixel_of_module(0, 0), dark);
        QCOMPARE(pixel_of_module(0, n - 1), dark);
        QCOMPARE(pixel_of_module(n - 1, 0), dark);
        // Module (1, 1) lies in the light ring inside the finder pattern.
        QVERIFY(pixel_of_module(1, 1) != dark);
        // The sides beyond the centred square are card only.
        for (int y = 0; y < 150; y += 5) {
            QVERIFY(img.pixelColor(10, y) != dark);
            // Columns 10 and 289 lie in the 75-pixel strips on each side of the 150-pixel square.
            QVERIFY(img.pixelColor(289, y) != dark);
        }
    }

    void qrCardOnly_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        // More than any code holds: the core answers with an error.
        QTest::newRow("too long") << QString(5000, QLatin1Char('x'));
    }

    void qrCardOnly() {
        QFETCH(QString, text);
        GoldQr qr;
        qr.setFixedSize(196, 196);
        // A code is set first, so the second setText must clear an existing code and not just
        // start empty.
        qr.setText(kAddr1);
        qr.setText(text);
        QCOMPARE(qr.moduleCount(), 0);
        QVERIFY(qr.bits().isEmpty());
        const QImage img = qr.grab().toImage();
        // Only the gold gradient: its darkest stop is #b8893a.
        for (int y = 0; y < 196; y += 3)
            for (int x = 0; x < 196; x += 3) QVERIFY(img.pixelColor(x, y).red() >= 0xb0);
        QCOMPARE(img.pixelColor(0, 0).name(), QStringLiteral("#f6e3b0"));
    }

    // A background result must not be shown once a lock has come between its start and its end,
    // even if the window is back on the wallet page by then.
    void lateBackgroundResultAfterLockIsDropped() {
        win->render(main_doc());
        // onAutoSync runs background_sync_ on a worker and sets sync_in_flight_ until the result
        // comes back.
        win->background_sync_ = slow_sync;
        g_late_result = QJsonDocument(with(main_doc(), "balance", "9,99999 ZOL")).toJson();
        win->onAutoSync();
        QVERIFY(win->sync_in_flight_);
        win->onAutoSync();  // a second tick while one runs starts nothing
        // Manual sync does nothing meanwhile: no call, so no flash from it.
        win->onSync();
        QVERIFY(win->flash_->isHidden());

        win->onLock();  // the real core: no wallet file, so the welcome page
        settle();
        QCOMPARE(page(), 0);
        // The user is back on the wallet page before the old result lands.
        win->render(main_doc());
        // One permit lets the old call return; the balance must stay at main_doc's value.
        g_release.release();
        QTRY_VERIFY(!win->sync_in_flight_);
        QCOMPARE(win->balance_->text(), QStringLiteral("1.234,56789 ZOL"));

        // A result of the current epoch is shown.
        win->background_sync_ = quick_sync;
        // Started after the lock, this result belongs to the current state and its balance is
        // shown.
        win->onAutoSync();
        QTRY_VERIFY(!win->sync_in_flight_);
        QCOMPARE(win->balance_->text(), QStringLiteral("9,99999 ZOL"));

        // A current result that is not a wallet page is dropped.
        g_late_result = QJsonDocument(with(main_doc(), "gate", "unlock")).toJson();
        win->onAutoSync();
        QTRY_VERIFY(!win->sync_in_flight_);
        QCOMPARE(page(), 5);
        g_late_result = "{garbage";
        win->onAutoSync();
        QTRY_VERIFY(!win->sync_in_flight_);
        QCOMPARE(page(), 5);
    }

    void idleLockByTimerDropsRunningSync() {
        win->render(main_doc());
        win->background_sync_ = slow_sync;
        g_late_result = QJsonDocument(with(main_doc(), "balance", "9,99999 ZOL")).toJson();
        win->onAutoSync();
        // A 30 ms interval makes the idle lock fire almost at once.
        win->idle_->setInterval(30);
        win->idle_->start();
        // The idle lock reaches the real core, which has no wallet file and answers with the
        // welcome page.
        QTRY_COMPARE(page(), 0);
        QCOMPARE(win->flash_->text(), QStringLiteral("Locked after 2 minutes of inactivity."));
        QCOMPARE(win->flash_->objectName(), QStringLiteral("ok"));
        QVERIFY(!win->idle_->isActive());
        QVERIFY(!win->auto_sync_->isActive());
        g_release.release();
        QTRY_VERIFY(!win->sync_in_flight_);
        QCOMPARE(page(), 0);
        QCOMPARE(win->flash_->text(), QStringLiteral("Locked after 2 minutes of inactivity."));
        // The balance is the welcome document's, not the 9,99999 of the late result.
        QCOMPARE(win->balance_->text(), QStringLiteral("0,00000 ZOL"));
    }

    void idleLockOnlyOnWalletPage() {
        win->render(with(main_doc(), "gate", "unlock"));
        win->onIdleLock();
        // Off the wallet page onIdleLock makes no call, so the page, and the flash, stay as they
        // were.
        QCOMPARE(page(), 1);  // no lock call: the core would have said welcome
        QVERIFY(win->flash_->isHidden());
    }

    void activityRestartsIdleTimer_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("counts");
        // Key presses, mouse presses, releases and double-clicks, the wheel and touch count as
        // activity; key releases, mouse moves and hovering do not.
        QTest::newRow("key press") << int(QEvent::KeyPress) << true;
        QTest::newRow("key release") << int(QEvent::KeyRelease) << false;
        QTest::newRow("mouse press") << int(QEvent::MouseButtonPress) << true;
        QTest::newRow("mouse release") << int(QEvent::MouseButtonRelease) << true;
        QTest::newRow("double click") << int(QEvent::MouseButtonDblClick) << true;
        QTest::newRow("mouse move") << int(QEvent::MouseMove) << false;
        QTest::newRow("wheel") << int(QEvent::Wheel) << true;
        QTest::newRow("touch") << int(QEvent::TouchBegin) << true;
        QTest::newRow("hover") << int(QEvent::HoverMove) << false;
    }

    void activityRestartsIdleTimer() {
        QFETCH(int, kind);
        QFETCH(bool, counts);
        win->render(main_doc());
        // The events go to a child widget, so activity must be seen on the window's descendants
        // and not only on the window itself.
        QWidget* target = win->recipient_;
        auto deliver = [&] {
            const QPointF at(5, 5);
            switch (QEvent::Type(kind)) {
                case QEvent::KeyPress:
                case QEvent::KeyRelease: {
                    QKeyEvent e(QEvent::Type(kind), Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                    send(target, &e);
                    break;
                }
                case QEvent::MouseMove: {
                    QMouseEvent e(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                    send(target, &e);
                    break;
                }
                case QEvent::Wheel: {
                    // An angle delta of 120 is one notch of the wheel.
                    QWheelEvent e(at, target->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                    send(target, &e);
                    break;
                }
                case QEvent::TouchBegin: {
                    // Widgets that do not take touch get it as mouse
                    // presses; this one takes it as touch.
                    target->setAttribute(Qt::WA_AcceptTouchEvents);
                    QTouchEvent e(QEvent::TouchBegin);
                    send(target, &e);
                    break;
                }
                case QEvent::HoverMove: {
                    QHoverEvent e(QEvent::HoverMove, at, at);
                    send(target, &e);
                    break;
                }
                default: {
                    // This covers the mouse press, release and double-click rows, all with the
                    // left button.
                    QMouseEvent e(QEvent::Type(kind), at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                    send(target, &e);
                    break;
                }
            }
        };

        // After a while without input the timer has run down a little; an
        // input that counts starts the 120 s again, others leave it be.
        QTest::qWait(300);
        const int before = win->idle_->remainingTime();
        // After 300 ms at least 250 must have run off, which allows for timer coarseness.
        QVERIFY2(before <= 120'000 - 250, qPrintable(QString::number(before)));
        deliver();
        QVERIFY(win->idle_->isActive());
        const int after = win->idle_->remainingTime();
        // Input that counts restarts the timer close to 120 000 ms, more than 200 above the
        // earlier value; other input leaves it at or below.
        if (counts)
            QVERIFY2(after > before + 200, qPrintable(QString::number(after)));
        else
            QVERIFY2(after <= before, qPrintable(QString::number(after)));

        // Off the wallet page nothing starts the idle timer.
        win->render(with(main_doc(), "gate", "unlock"));
        // The unlock render stopped the idle timer, and input on that page must not start it
        // again.
        deliver();
        QVERIFY(!win->idle_->isActive());
    }

    void scanCancelledLeavesRecipient() {
        win->render(main_doc());
        win->recipient_->setText(kAddr1);
        g_camera_paths.clear();
        // The dialog is modal; note what it shows and close it.
        QString preview;
        // The dialog is modal, so onScanTo blocks in its loop. The single shot runs inside that
        // loop, reads the preview and closes the dialog, and only then does onScanTo return.
        QTimer::singleShot(50, [&preview] {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<zol::desktop::ScanDialog*>(w)) preview = dialog->preview_label()->text();
            if (w) w->close();
        });
        win->onScanTo();
        QCOMPARE(win->recipient_->text(), kAddr1);
        QVERIFY(win->flash_->isHidden());
        // It looked for a camera through the fake alone, all twelve paths.
        QCOMPARE(preview, QStringLiteral("No camera"));
        // Every device path the dialog tried went through NoCamera, twelve in all, ending at
        // /dev/video11.
        QCOMPARE(int(g_camera_paths.size()), 12);
        QCOMPARE(QString::fromStdString(g_camera_paths.back()), QStringLiteral("/dev/video11"));
    }

    void passphraseFieldsClearedAfterSave() {
        win->render(with(main_doc(), "gate", "setpass"));
        win->new_pass_->setText(QStringLiteral("short"));
        win->repeat_pass_->setText(QStringLiteral("short"));
        win->onSavePass();
        // The fields are emptied as soon as the call is made, before the core has answered.
        QVERIFY(win->new_pass_->text().isEmpty());
        QVERIFY(win->repeat_pass_->text().isEmpty());
        // settle waits for the core's refusal, which arrives as a red flash.
        settle();
        QCOMPARE(win->flash_->text(), QStringLiteral("At least 8 characters."));
        QCOMPARE(win->flash_->objectName(), QStringLiteral("bad"));
    }

    void secondClickWhileBusyDoesNothing() {
        win->render(main_doc());
        g_late_result = QJsonDocument(with(main_doc(), "balance", "9,99999 ZOL")).toJson();
        std::atomic<int> calls{0};
        // run_bytes runs the function on a worker and renders what it returns; while it runs the
        // Sync button is disabled and the busy bar is shown.
        win->run_bytes(QStringLiteral("sync"), [&calls] {
            ++calls;
            return slow_sync();
        });
        QVERIFY(!win->sync_button_->isEnabled());
        QVERIFY(win->busy_bar_->isVisible());
        // Clicked again, by the slot or by hand: nothing starts.
        win->run_bytes(QStringLiteral("sync"), [&calls] {
            ++calls;
            return quick_sync();
        });
        win->onSync();
        // The window keeps working while the call runs.
        win->tabs_->setCurrentIndex(2);
        QTest::qWait(50);
        QCOMPARE(win->tabs_->currentIndex(), 2);
        QVERIFY(win->busy());
        QCOMPARE(win->balance_->text(), QStringLiteral("1.234,56789 ZOL"));

        g_release.release();
        settle();
        // One call means neither the second run_bytes nor onSync started anything.
        QCOMPARE(calls.load(), 1);
        QVERIFY(win->sync_button_->isEnabled());
        QVERIFY(!win->busy_bar_->isVisible());
        QCOMPARE(win->balance_->text(), QStringLiteral("9,99999 ZOL"));
    }

    void lockClearsTheScreenAndDropsTheRunningCall() {
        win->render(main_doc());
        win->tabs_->setCurrentIndex(2);
        win->history_->selectRow(0);
        QVERIFY(!win->detail_->isHidden());
        QCOMPARE(win->detail_memo_->text(), QStringLiteral("garden help"));
        win->recipient_->setText(kAddr1);
        win->amount_->setText(QStringLiteral("1,5"));
        win->memo_->setText(QStringLiteral("for the ladder"));
        win->import_words_->setPlainText(QStringLiteral("aqua bellum caelum"));
        g_late_result = QJsonDocument(with(main_doc(), "balance", "9,99999 ZOL")).toJson();
        win->run_bytes(QStringLiteral("sync"), slow_sync);

        // The lock waits for the running call, but the screen is cleared
        // and the wallet tabs are gone at once.
        win->onLock();
        QCOMPARE(page(), 1);
        QVERIFY(win->lock_->isHidden());
        QVERIFY(win->detail_->isHidden());
        for (QLabel* label : {win->detail_dir_, win->detail_amount_, win->detail_memo_, win->detail_from_,
                              win->detail_to_, win->detail_txid_})
            QVERIFY(label->text().isEmpty());
        for (QLineEdit* field : {win->recipient_, win->amount_, win->memo_}) QVERIFY(field->text().isEmpty());
        QVERIFY(win->import_words_->toPlainText().isEmpty());

        g_release.release();
        settle();
        // After the release the lock reaches the core, which has no wallet file and answers with
        // the welcome page.
        QCOMPARE(page(), 0);  // the real core, without a wallet file: welcome
        QVERIFY(win->lock_->isHidden());

        // Unlocked again (or another wallet opened): nothing of before.
        win->render(main_doc());
        win->tabs_->setCurrentIndex(2);
        QVERIFY(win->detail_->isHidden());
        // No old row selection is left over to reopen the detail panel.
        QVERIFY(win->history_->selectionModel()->selectedRows().isEmpty());
        QVERIFY(win->recipient_->text().isEmpty());
        QApplication::processEvents();
        // ZOL_BINARY_DIR is set at build time; the picture is saved for people to look at and
        // asserts nothing beyond a successful save.
        const QString dir = QStringLiteral(ZOL_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(win->grab().save(dir + "/7-after-lock-and-unlock.png"));
    }

    void leavingTheWalletForgetsTheSeed() {
        win->render(with(with(main_doc(), "gate", "seed"), "seed", thirteen_words()));
        win->render(main_doc());
        QVERIFY(win->seed_words_->isHidden());
        // Another wallet's documents never find the words of this one.
        win->render(with(main_doc(), "gate", "unlock"));
        // A page other than the wallet clears both seed labels, so a later document with show_seed
        // true shows no words of the earlier wallet.
        QVERIFY(win->seed_words_->text().isEmpty());
        QVERIFY(win->seed_page_words_->text().isEmpty());
        win->render(with(main_doc(), "show_seed", true));
        QVERIFY(win->seed_words_->text().isEmpty());
    }

    void typedNodeFieldKeptWhileWindowIsInactive() {
        win->render(main_doc());
        win->tabs_->setCurrentIndex(5);
        QApplication::setActiveWindow(win.get());
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
        QLineEdit* field = win->node_fields_[1];
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // Select everything so the typed text replaces the row's address.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("10.1.1.1:1"));
        // Another window becomes the active one; the field keeps the
        // window's focus but loses the application's.
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        // The field stays the window's focus widget, yet hasFocus() turns false once another
        // window is active; the render must still keep the typed text.
        QTRY_VERIFY(!field->hasFocus());
        win->render(main_doc());
        QCOMPARE(field->text(), QStringLiteral("10.1.1.1:1"));
    }

    void exitWaitsUntilNoBackgroundSyncIsInTheCore() {
        win->render(main_doc());
        win->background_sync_ = slow_sync;
        win->onAutoSync();
        std::atomic<bool> returned{false};
        // wait_for_background_sync blocks, so it runs on its own thread. After 150 ms it must
        // still be waiting, and after the release join returns once it has.
        std::thread waiter([&returned] {
            zol::desktop::wait_for_background_sync();
            returned = true;
        });
        QTest::qWait(150);
        QVERIFY(!returned);
        g_release.release();
        waiter.join();
        QVERIFY(returned);
    }

    void progressBarText_data() {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::newRow("idle") << QByteArray(R"({"phase":"idle","running":false,"start":-1,"synced":-1,"target":-1})")
                              << false << "" << 0 << 0;
        QTest::newRow("asking nodes") << QByteArray(R"({"phase":"node","running":true,"elapsed_ms":900})") << false
                                      << "" << 0 << 0;
        // At 400 ms no bar is shown yet, while 800 ms shows one.
        QTest::newRow("under half a second")
            << QByteArray(R"({"phase":"blocks","running":true,"start":-1,"synced":31,"target":9999,"elapsed_ms":400})")
            << false << "" << 0 << 0;
        // Value and maximum count from start: 2500 of 10000 blocks in 2.5 s is 1000 a second, so
        // the 7500 left take about 7.5 s, shown as 8 s.
        QTest::newRow("fresh, a quarter done")
            << QByteArray(R"({"phase":"blocks","running":true,"start":-1,"synced":2499,"target":9999,"elapsed_ms":2500})")
            << true << QString::fromUtf8("Syncing block 2499 of 9999 — about 8 s left") << 2500 << 10000;
        // 100 blocks in 1 s leave 99 900, about 999 s, shown as 17 minutes.
        QTest::newRow("minutes left")
            << QByteArray(R"({"phase":"blocks","running":true,"start":99,"synced":199,"target":100099,"elapsed_ms":1000})")
            << true << QString::fromUtf8("Syncing block 199 of 100099 — about 17 min left") << 100 << 100000;
        // Without a synced block the count reads 0 and no time is estimated.
        QTest::newRow("no block yet")
            << QByteArray(R"({"phase":"blocks","running":true,"start":-1,"synced":-1,"target":9999,"elapsed_ms":800})")
            << true << "Syncing block 0 of 9999" << 0 << 10000;
        QTest::newRow("at the target")
            << QByteArray(R"({"phase":"blocks","running":true,"start":-1,"synced":9999,"target":9999,"elapsed_ms":800})")
            << true << "Syncing block 9999 of 9999" << 10000 << 10000;
        // When start equals target there is nothing to scan and no bar is shown.
        QTest::newRow("nothing to scan")
            << QByteArray(R"({"phase":"blocks","running":true,"start":50,"synced":50,"target":50,"elapsed_ms":800})")
            << false << "" << 0 << 0;
        QTest::newRow("garbage") << QByteArray("{oops") << false << "" << 0 << 0;
    }

    void progressBarText() {
        QFETCH(QByteArray, doc);
        QFETCH(bool, blocks);
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(int, maximum);
        // The document is parsed and turned into the bar's view without any window, so the
        // arithmetic is tested alone.
        const zol::desktop::ProgressBarView v = zol::desktop::progress_bar_view(zol::desktop::parse_view(doc));
        QCOMPARE(v.blocks, blocks);
        QCOMPARE(v.text, text);
        QCOMPARE(v.value, value);
        QCOMPARE(v.maximum, maximum);
    }

    void progressBarFollowsTheRunningSync() {
        win->render(main_doc());
        // progress_source_ is what the progress timer reads while a call runs.
        win->progress_source_ = stand_in_progress;
        g_progress = R"({"phase":"blocks","running":true,"start":-1,"synced":4095,"target":9999,"elapsed_ms":3100})";
        g_late_result = QJsonDocument(main_doc()).toJson();
        win->run_bytes(QStringLiteral("sync"), slow_sync);
        // 4096 blocks in 3100 ms leave 5904, about 4.5 s, shown as 5 s.
        QTRY_COMPARE(win->busy_bar_->format(), QString::fromUtf8("Syncing block 4095 of 9999 — about 5 s left"));
        QCOMPARE(win->busy_bar_->maximum(), 10000);
        QCOMPARE(win->busy_bar_->value(), 4096);
        const QString dir = QStringLiteral(ZOL_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(dir));
        QApplication::processEvents();
        QVERIFY(win->grab().save(dir + "/6-sync-progress.png"));
        g_release.release();
        settle();
        QVERIFY(!win->busy_bar_->isVisible());
        // When the call ends the bar is hidden and polling stops.
        QVERIFY(!win->progress_timer_->isActive());
    }

    // Renders every gate and every wallet tab and saves a picture of each; only the saves are
    // checked.
    void screenshots() {
        const QString dir = QStringLiteral(ZOL_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(dir));
        auto shot = [&](const QString& name) {
            QApplication::processEvents();
            QVERIFY(win->grab().save(dir + "/" + name + ".png"));
        };
        QJsonObject d = main_doc();
        d["reserved"] = QStringLiteral("2,50000 ZOL");
        QJsonArray h = d["history"].toArray();
        // Twelve more entries, alternating in and out with falling heights, make the history tab
        // long enough to scroll.
        for (int i = 0; i < 12; ++i)
            h.append(entry(i % 2 ? "in" : "out", QStringLiteral("%1,00000 ZOL").arg(i + 1),
                           QStringLiteral("help #%1").arg(i), kAddr1, kAddr3, 30 - i));
        d["history"] = h;
        d["peers_n"] = 3;
        QJsonArray peers = d["peers"].toArray();
        peers[2] = peer("node.example:19191", "empty", -1);
        d["peers"] = peers;

        win->render(with(with(main_doc(), "gate", "welcome"), "flash", QJsonValue::Null));
        shot("0-welcome");
        win->render(with(with(with(main_doc(), "gate", "unlock"), "flash", "Wrong passphrase."), "flash_ok", false));
        shot("1-unlock");
        win->render(with(main_doc(), "gate", "import"));
        win->import_words_->setPlainText(QStringLiteral("aqua bellum caelum"));
        shot("2-import");
        win->render(with(with(with(main_doc(), "gate", "setpass"), "flash", "Passphrase to store the file."),
                         "flash_ok", true));
        shot("3-setpass");
        win->render(with(with(main_doc(), "gate", "seed"), "seed", thirteen_words()));
        shot("4-seed");
        win->render(with(with(d, "flash", "Wallet opened."), "flash_ok", true));
        // The names follow the tab order used throughout: 0 overview to 5 settings.
        const char* tabs[] = {"overview", "send", "history", "addresses", "nfts", "settings"};
        for (int i = 0; i < 6; ++i) {
            win->tabs_->setCurrentIndex(i);
            if (i == 1) {
                win->recipient_->setText(kAddr1);
                win->amount_->setText(QStringLiteral("1,5"));
                win->memo_->setText(QStringLiteral("for the ladder"));
            }
            if (i == 2) win->history_->selectRow(2);
            shot(QStringLiteral("5-main-%1-%2").arg(i).arg(QLatin1String(tabs[i])));
        }
        win->render(with(with(d, "show_seed", true), "seed", thirteen_words()));
        win->tabs_->setCurrentIndex(5);
        shot("5-main-5-settings-seed");
        qInfo("screenshots in %s", qPrintable(dir));
    }

    // The buttons against the real core, from a new wallet to lock and
    // unlock. The only node it knows is a closed local port, so every sync
    // fails at once and nothing leaves the machine.
    void walletLifecycleThroughTheCore() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray wallet = (dir.path() + "/zol.wallet").toUtf8();
        const QByteArray previous = qgetenv("ZOL_WALLET_PATH");
        {
            // The core takes its node list from this file beside the wallet, as the
            // node_fields_[0] check below shows; the one entry is a closed local port.
            QFile nodes(dir.path() + "/zol.nodes");
            QVERIFY(nodes.open(QIODevice::WriteOnly));
            nodes.write(R"(["127.0.0.1:9"])");
        }
        QCOMPARE(zol_init_with(wallet.constData(), ""), 0);
        // The guard points the core back at the previous wallet path on every exit, failed checks
        // included, so later tests again find no wallet.
        auto restore = qScopeGuard([&] { zol_init_with(previous.constData(), ""); });
        win->apply(zol_status());
        QCOMPARE(page(), 0);

        // New wallet leads to the passphrase page; a matching passphrase of eight characters or
        // more leads to the seed page and empties both fields.
        QTest::mouseClick(button_in(win->pages_->widget(0), "New wallet"), Qt::LeftButton);
        settle();
        QCOMPARE(page(), 3);
        win->new_pass_->setText(QStringLiteral("neighbour time"));
        win->repeat_pass_->setText(QStringLiteral("neighbour time"));
        QTest::mouseClick(button_in(win->pages_->widget(3), "Save"), Qt::LeftButton);
        settle();
        QCOMPARE(page(), 4);
        QVERIFY(win->new_pass_->text().isEmpty() && win->repeat_pass_->text().isEmpty());
        // Splitting on four spaces gives the thirteen numbered words.
        const QStringList pieces = win->seed_page_words_->text().split(QStringLiteral("    "));
        QCOMPARE(pieces.size(), 13);
        QVERIFY(pieces.first().startsWith(QStringLiteral("1. ")));
        QVERIFY(pieces.last().startsWith(QStringLiteral("13. ")));

        // Confirming the seed opens the wallet page with both timers, a receive address and its
        // code, one address row and the node from the file.
        QTest::mouseClick(button_in(win->pages_->widget(4), "I wrote it down"), Qt::LeftButton);
        settle();
        QCOMPARE(page(), 5);
        QVERIFY(!win->lock_->isHidden());
        QVERIFY(win->auto_sync_->isActive() && win->idle_->isActive());
        QVERIFY(win->recv_->text().startsWith(QStringLiteral("zol1")));
        QVERIFY(win->qr_->moduleCount() >= 21);
        QCOMPARE(win->addresses_->rowCount(), 1);
        QCOMPARE(win->node_fields_[0]->text(), QStringLiteral("127.0.0.1:9"));

        win->onBackupSeed();
        settle();
        QVERIFY(!win->seed_words_->isHidden() && win->backup_seed_->isHidden());
        win->onHideSeed();
        settle();
        QVERIFY(win->seed_words_->isHidden() && !win->backup_seed_->isHidden());

        const QString first = win->recv_->text();
        // Rotating adds address #1 and makes it current; Use on row 0 makes the first one current
        // again.
        win->onRotate();
        settle();
        QCOMPARE(win->flash_->text(), QStringLiteral("Receive address #1."));
        QCOMPARE(win->addresses_->rowCount(), 2);
        QVERIFY(win->recv_->text() != first);
        win->tabs_->setCurrentIndex(3);
        QTest::mouseClick(button_in(win->addresses_->cellWidget(0, 3), "Use"), Qt::LeftButton);
        settle();
        QCOMPARE(win->flash_->text(), QStringLiteral("Receive address #0 is current."));
        QCOMPARE(win->recv_->text(), first);

        win->recipient_->setText(first);
        win->amount_->setText(QStringLiteral("lots"));
        win->memo_->setText(QStringLiteral("thanks"));
        // The core refuses the amount and the fields keep their text so it can be corrected.
        win->onSend();
        settle();
        QCOMPARE(win->flash_->text(), QStringLiteral("Amount not understood."));
        QCOMPARE(win->flash_->objectName(), QStringLiteral("bad"));
        QCOMPARE(win->amount_->text(), QStringLiteral("lots"));  // the fields keep their texts

        // The closed port reports offline, and saving counts only the fields that are not empty.
        win->onCheckPeers();
        settle();
        QCOMPARE(win->peer_status_[0]->text(), QStringLiteral("offline"));
        win->onSavePeers();
        settle();
        QCOMPARE(win->flash_->text(), QStringLiteral("1 peers saved."));

        // Now that a wallet file exists, the idle lock leads to the unlock page and stops the idle
        // timer.
        win->onIdleLock();
        settle();
        QCOMPARE(page(), 1);
        QCOMPARE(win->flash_->text(), QStringLiteral("Locked after 2 minutes of inactivity."));
        QVERIFY(!win->idle_->isActive());

        win->unlock_pass_->setText(QStringLiteral("wrong passphrase"));
        // Return in the passphrase field submits like Open; a wrong passphrase stays on the page
        // with a red flash and an emptied field.
        QTest::keyClick(win->unlock_pass_, Qt::Key_Return);
        settle();
        QCOMPARE(page(), 1);
        QCOMPARE(win->flash_->objectName(), QStringLiteral("bad"));
        QVERIFY(win->unlock_pass_->text().isEmpty());
        win->unlock_pass_->setText(QStringLiteral("neighbour time"));
        QTest::mouseClick(button_in(win->pages_->widget(1), "Open"), Qt::LeftButton);
        settle();
        QCOMPARE(page(), 5);
        QCOMPARE(win->flash_->text(), QStringLiteral("Wallet opened."));
        QCOMPARE(win->recv_->text(), first);

        // The lock button clears the receive address, and Back leads to the welcome page.
        QTest::mouseClick(win->lock_, Qt::LeftButton);
        settle();
        QCOMPARE(page(), 1);
        QCOMPARE(win->recv_->text(), QString());
        QTest::mouseClick(button_in(win->pages_->widget(1), "Back"), Qt::LeftButton);
        settle();
        QCOMPARE(page(), 0);
    }

    // Payment requests against the real core: the form on the Overview tab
    // with its QR code, the code scanned back from an image file, the
    // request pasted into the To field, and the history export. As in the
    // lifecycle test the only node is a closed local port.
    void paymentRequestsThroughTheCore() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray wallet = (dir.path() + "/zol.wallet").toUtf8();
        const QByteArray previous = qgetenv("ZOL_WALLET_PATH");
        {
            QFile nodes(dir.path() + "/zol.nodes");
            QVERIFY(nodes.open(QIODevice::WriteOnly));
            nodes.write(R"(["127.0.0.1:9"])");
        }
        QCOMPARE(zol_init_with(wallet.constData(), ""), 0);
        auto restore = qScopeGuard([&] { zol_init_with(previous.constData(), ""); });
        // The core is driven directly here, to reach the wallet page without clicking through.
        win->apply(zol_new_wallet());
        win->apply(zol_set_passphrase("neighbour time", "neighbour time"));
        win->apply(zol_seed_done());
        QCOMPARE(page(), 5);
        const QString recv = win->recv_->text();
        QVERIFY(recv.startsWith(QStringLiteral("zol1")));

        // The form opens with the bare request and follows every field.
        win->tabs_->setCurrentIndex(0);
        QTest::mouseClick(button_in(win->tabs_->widget(0), QStringLiteral("Request\u2026")), Qt::LeftButton);
        zol::desktop::RequestDialog* form = win->request_dialog_;
        QVERIFY(form && form->isVisible());
        // With no amount or memo the request is just "zol:" and the address.
        QCOMPARE(form->uri(), QStringLiteral("zol:") + recv);
        const QString memo = QStringLiteral("Leiter f\u00fcr Anna & Co.");
        form->amount_field()->setText(QStringLiteral("1,5"));
        form->memo_field()->setText(memo);
        // The comma amount becomes a dot, and the memo is UTF-8 percent-encoded, with spaces as
        // %20 and & as %26 so it cannot split the query.
        const QString uri = QStringLiteral("zol:") + recv + "?amount=1.5&memo=Leiter%20f%C3%BCr%20Anna%20%26%20Co.";
        QCOMPARE(form->uri(), uri);
        QCOMPARE(form->uri_label()->text(), uri);
        QVERIFY(form->qr()->moduleCount() >= 21);
        QVERIFY(form->status_label()->isHidden());
        QTest::mouseClick(form->copy_button(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), uri);
        QCOMPARE(form->status_label()->text(), QStringLiteral("Request copied."));

        const QString shots = QStringLiteral(ZOL_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(shots));
        QApplication::processEvents();
        QVERIFY(form->grab().save(shots + "/6-request-form.png"));
        QVERIFY(form->qr()->grab().save(shots + "/6-request-qr.png"));

        // A refused amount shows why and no code at all.
        form->amount_field()->setText(QStringLiteral("lots"));
        QCOMPARE(form->status_label()->text(), QStringLiteral("Amount not understood."));
        QCOMPARE(form->status_label()->objectName(), QStringLiteral("bad"));
        QCOMPARE(form->qr()->moduleCount(), 0);
        QVERIFY(!form->copy_button()->isEnabled());
        QVERIFY(form->grab().save(shots + "/6-request-form-refused.png"));
        form->amount_field()->setText(QStringLiteral("1,5"));
        QCOMPARE(form->uri(), uri);

        // The form's code, as a picture file, scanned from the Send tab:
        // all three fields are filled, whatever they held.
        const int n = form->qr()->moduleCount();
        const QByteArray bits = form->qr()->bits();
        // Each module becomes six pixels, with four white modules of margin; a module is black
        // where bits() holds '1'.
        const int scale = 6, quiet = 4;
        QImage picture((n + 2 * quiet) * scale, (n + 2 * quiet) * scale, QImage::Format_Grayscale8);
        picture.fill(255);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const int my = y / scale - quiet, mx = x / scale - quiet;
                if (my >= 0 && mx >= 0 && my < n && mx < n && bits[my * n + mx] == '1')
                    picture.setPixel(x, y, qRgb(0, 0, 0));
            }
        const QString file = dir.path() + "/request.png";
        QVERIFY(picture.save(file));
        form->close();
        win->tabs_->setCurrentIndex(1);
        win->recipient_->setText(kAddr1);
        win->amount_->setText(QStringLiteral("9"));
        win->memo_->setText(QStringLiteral("old memo"));
        // Fed a file inside the modal loop, a successful scan ends the dialog, and onScanTo
        // returns with all three fields replaced.
        QTimer::singleShot(50, [&file] {
            if (auto* d = qobject_cast<zol::desktop::ScanDialog*>(QApplication::activeModalWidget()))
                d->scan_image_file(file);
        });
        win->onScanTo();
        QCOMPARE(win->recipient_->text(), recv);
        // The amount comes back in the core's own format.
        QCOMPARE(win->amount_->text(), QStringLiteral("1,50000 ZOL"));
        QCOMPARE(win->memo_->text(), memo);
        QCOMPARE(win->flash_->text(), QStringLiteral("Payment request from QR."));

        // Pasting the request's text into To does the same.
        win->recipient_->clear();
        win->amount_->clear();
        win->memo_->clear();
        QApplication::clipboard()->setText(uri);
        win->recipient_->setFocus();
        // Pasting the request with Ctrl+V splits it into the three fields the same way.
        QTest::keyClick(win->recipient_, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(win->recipient_->text(), recv);
        QCOMPARE(win->amount_->text(), QStringLiteral("1,50000 ZOL"));
        QCOMPARE(win->memo_->text(), memo);
        QApplication::processEvents();
        QVERIFY(win->grab().save(shots + "/6-request-pasted.png"));

        // Typed key by key, nothing is read half-way; Send reads it first
        // and pays nothing. An unreadable one is refused with its reason.
        win->recipient_->clear();
        win->amount_->clear();
        win->memo_->clear();
        // Typed key by key, the text is not read part of the way through; onSend reads it first
        // and pays nothing, asking for a check.
        QTest::keyClicks(win->recipient_, QStringLiteral("zol:") + recv + "?amount=2");
        QCOMPARE(win->amount_->text(), QString());
        win->onSend();
        QCOMPARE(win->recipient_->text(), recv);
        QCOMPARE(win->amount_->text(), QStringLiteral("2,00000 ZOL"));
        QCOMPARE(win->flash_->text(), QStringLiteral("Payment request: check amount and memo, then Send."));
        // A comma amount inside a request is not understood, and the To field keeps the whole
        // text.
        const QString unreadable = QStringLiteral("zol:") + recv + "?amount=1,5";
        win->recipient_->setText(unreadable);
        win->onSend();
        QCOMPARE(win->recipient_->text(), unreadable);
        QCOMPARE(win->flash_->text(), QStringLiteral("Request amount not understood."));
        QCOMPARE(win->flash_->objectName(), QStringLiteral("bad"));

        // Export…: a cancelled dialog does nothing; a chosen file gets the
        // core's answer (here without a sync, its refusal).
        QString asked;
        // choose_export_file_ takes the place of the file dialog; an empty path means cancelled,
        // so no call is made and the earlier flash stays.
        win->choose_export_file_ = [&asked](QWidget*) {
            asked = QStringLiteral("cancelled");
            return QString();
        };
        QTest::mouseClick(button_in(win->tabs_->widget(2), QStringLiteral("Export\u2026")), Qt::LeftButton);
        QCOMPARE(asked, QStringLiteral("cancelled"));
        QCOMPARE(win->flash_->text(), QStringLiteral("Request amount not understood."));
        // With a path chosen the core answers, and without a sync it refuses.
        win->choose_export_file_ = [&dir](QWidget*) { return dir.path() + "/history.csv"; };
        win->onExportHistory();
        settle();
        QCOMPARE(win->flash_->text(), QStringLiteral("Sync with a node first."));

        // Locking takes the request off the screen.
        win->onRequest();
        QVERIFY(win->request_dialog_->isVisible());
        win->onLock();
        QVERIFY(!win->request_dialog_->isVisible());
    }

    void renderLargeDocument() {
        QJsonObject d = main_doc();
        QJsonArray history;
        for (int i = 0; i < 1000; ++i)
            history.append(entry(i % 3 == 0 ? "in" : i % 3 == 1 ? "out" : "pending", QStringLiteral("%1,00000 ZOL").arg(i),
                                 QStringLiteral("memo %1").arg(i), kAddr1, kAddr2, i, 1, 2));
        QJsonArray addresses;
        for (int i = 0; i < 100; ++i)
            addresses.append(QJsonObject{{"address", kAddr3}, {"current", i == 7}, {"index", i}});
        d["history"] = history;
        d["addresses"] = addresses;
        // The first render builds the rows, so the measured runs time updates of a full table.
        win->render(d);  // warm up
        QApplication::processEvents();
        // Best and mean of a few runs, since other work on the machine
        // easily doubles a single figure.
        constexpr int runs = 7;
        QElapsedTimer clock;
        // Runs the step seven times and logs the best and the mean in milliseconds; the figures
        // are only printed.
        auto measure = [&](const char* what, const std::function<void()>& step) {
            qint64 best = std::numeric_limits<qint64>::max();
            qint64 sum = 0;
            for (int i = 0; i < runs; ++i) {
                clock.start();
                step();
                const qint64 ns = clock.nsecsElapsed();
                best = std::min(best, ns);
                sum += ns;
            }
            qInfo("%-44s best %6.1f ms, mean %6.1f ms", what, best / 1e6, sum / 1e6 / runs);
        };
        qInfo("1000 history entries, 100 addresses:");
        measure("render", [&] { win->render(d); });
        measure("render + event processing (layout, paint)", [&] {
            win->render(d);
            QApplication::processEvents();
        });
        // The two tables are timed alone to show their share of a full render.
        measure("  history table alone", [&] { win->render_history(d); });
        measure("  address table alone", [&] { win->render_addresses(d); });
        QApplication::processEvents();
        // Only the row counts are asserted.
        QCOMPARE(win->history_->rowCount(), 1000);
        QCOMPARE(win->addresses_->rowCount(), 100);
    }
};

int main(int argc, char** argv) {
    QTemporaryDir home;
    // The private home and environment are set before QApplication and the core start, so both
    // read them from the start; failing that, the program ends with 2.
    if (!zol::desktop::test::use_private_home(home)) return 2;
    QApplication app(argc, argv);
    zol::desktop::setup_application(app);
    // The core starts with the private wallet path, where no wallet file exists yet, so the first
    // document is the welcome page.
    if (zol_init() != 0) return 2;
    // Whatever opens the scan dialog gets the fake: never a real camera.
    zol::desktop::set_video_device_source([] { return std::make_unique<NoCamera>(); });
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
