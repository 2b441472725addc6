// What the window's buttons do, the background sync and the idle lock.
// Every action is one call into the core, made on the core thread, followed
// by rendering its view document; the slots never check results, since
// failures come back as the document's flash.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QEvent>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core_calls.h"
#include "json_view.h"
#include "request_dialog.h"
#include "scan_dialog.h"
#include "sync_bridge.h"
#include "wallet_win.h"
#include "zol.h"

namespace zol::desktop {

namespace {

// A secret typed by the user, as UTF-8 bytes that are wiped when the last
// copy goes (after the call on the core thread); the core keeps its own.
struct TypedSecret {
    explicit TypedSecret(const QString& text) : bytes(text.toUtf8()) {}
    ~TypedSecret() { bytes.fill('\0'); }
    QByteArray bytes;
};

std::shared_ptr<TypedSecret> typed_secret(const QString& text) {
    return std::make_shared<TypedSecret>(text);
}

// What a QR scan gave: an address, and when the code was a payment
// request with an amount or a memo, those too.
struct Scanned {
    QString address;  // empty: nothing was read
    bool request = false;
    QString amount;
    QString memo;
};

// Asks the user for a recipient address (or payment request) from a QR
// code.
Scanned scan_recipient(QWidget* parent) {
    ScanDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return {};
    return {dialog.address(), dialog.is_request(), dialog.amount(), dialog.memo()};
}

// Where an exported history goes unless the user picks another place.
QString default_export_path() {
    return QDir::home().filePath(QStringLiteral("zol-history.csv"));
}

QString choose_export_file(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Export history"), default_export_path(),
                                        QStringLiteral("CSV files (*.csv)"));
}

// Background sync threads that have not finished yet.
std::atomic<int> running_syncs{0};

bool is_activity(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            return true;
        default:
            return false;
    }
}

}  // namespace

void WalletWin::onNewWallet() {
    run(QStringLiteral("new"), [] { return zol_new_wallet(); });
}

void WalletWin::onOpen() {
    run(QStringLiteral("goto"), [] { return zol_goto("unlock"); });
}

void WalletWin::onImport() {
    run(QStringLiteral("goto"), [] { return zol_goto("import"); });
}

void WalletWin::onUnlock() {
    if (running(QStringLiteral("unlock"))) return;
    auto pass = typed_secret(unlock_pass_->text());
    unlock_pass_->clear();
    run(QStringLiteral("unlock"), [pass] { return zol_unlock(pass->bytes.constData()); });
}

void WalletWin::onImportContinue() {
    auto words = typed_secret(import_words_->toPlainText());
    const QByteArray start = import_start_->text().trimmed().toUtf8();
    run(QStringLiteral("import"),
        [words, start] { return zol_import_from(words->bytes.constData(), start.constData()); });
}

void WalletWin::onSavePass() {
    if (running(QStringLiteral("setpass"))) return;
    auto pass = typed_secret(new_pass_->text());
    auto repeat = typed_secret(repeat_pass_->text());
    new_pass_->clear();
    repeat_pass_->clear();
    run(QStringLiteral("setpass"),
        [pass, repeat] { return zol_set_passphrase(pass->bytes.constData(), repeat->bytes.constData()); });
}

void WalletWin::onSeedDone() {
    run(QStringLiteral("seed_done"), [] { return zol_seed_done(); });
}

void WalletWin::onBackWelcome() {
    run(QStringLiteral("goto"), [] { return zol_goto("welcome"); });
}

void WalletWin::onLock() {
    lock_now({});
}

void WalletWin::lock_now(std::function<void()> after) {
    // Results of calls begun before now are dropped when they come back.
    ++epoch_;
    clear_private();
    lock_->hide();
    auto_sync_->stop();
    idle_->stop();
    // The wallet tabs go at once; the core's document, when the lock has
    // been made, says which page follows.
    if (last_page_ == 5) {
        pages_->setCurrentIndex(1);
        last_page_ = 1;
    }
    running_.remove(QStringLiteral("lock"));
    run(QStringLiteral("lock"), [] { return zol_lock(); }, std::move(after));
}

void WalletWin::clear_private() {
    if (request_dialog_) request_dialog_->hide();
    if (history_) history_->clearSelection();
    detail_->hide();
    for (QLabel* label : {detail_dir_, detail_amount_, detail_memo_, detail_from_, detail_to_, detail_time_,
                          detail_height_, detail_txid_})
        label->clear();
    recipient_->clear();
    amount_->clear();
    memo_->clear();
    import_words_->clear();
    import_start_->clear();
    unlock_pass_->clear();
    new_pass_->clear();
    repeat_pass_->clear();
    seed_words_->clear();
    seed_words_->hide();
    seed_page_words_->clear();
}

void WalletWin::onSync() {
    // The background sync holds the session; a manual one would only queue
    // behind it and then repeat its work.
    if (sync_in_flight_) return;
    run(QStringLiteral("sync"), [] { return zol_sync(0); });
}

void WalletWin::onSend() {
    // A request still in the To field is spread over the three fields
    // first, for the user to see what it asks before anything is paid.
    // One that cannot be read stays, with its reason on the flash line.
    if (take_request_in_recipient(true)) return;
    if (recipient_->text().trimmed().startsWith(QLatin1String("zol:"), Qt::CaseInsensitive)) return;
    const QByteArray to = recipient_->text().toUtf8();
    const QByteArray amount = amount_->text().toUtf8();
    const QByteArray memo = memo_->text().toUtf8();
    run(QStringLiteral("send"),
        [to, amount, memo] { return zol_send(to.constData(), amount.constData(), memo.constData()); });
}

void WalletWin::onScanTo() {
    const Scanned scanned = scan_recipient(this);
    if (scanned.address.isEmpty()) return;
    recipient_->setText(scanned.address);
    recipient_length_ = int(scanned.address.size());
    if (gate() == QLatin1String("main")) idle_->start();
    if (scanned.request) {
        amount_->setText(scanned.amount);
        memo_->setText(scanned.memo);
        notice(QStringLiteral("Payment request from QR."));
    } else {
        notice(QStringLiteral("Address from QR."));
    }
}

void WalletWin::onRequest() {
    if (!request_dialog_) request_dialog_ = new RequestDialog(this);
    request_dialog_->set_address(recv_->text());
    request_dialog_->refresh();
    request_dialog_->show();
    request_dialog_->raise();
    request_dialog_->activateWindow();
}

void WalletWin::onExportHistory() {
    const QString path = choose_export_file_ ? choose_export_file_(this) : choose_export_file(this);
    if (path.isEmpty()) return;
    const QByteArray file = path.toUtf8();
    run(QStringLiteral("export"), [file] { return zol_export_history(file.constData()); });
}

void WalletWin::onRecipientEdited(const QString& text) {
    // More than one character at once is a paste or a drop; a request
    // typed key by key would be read half-typed, so that waits for the
    // field to be left.
    const bool pasted = text.size() > recipient_length_ + 1;
    recipient_length_ = int(text.size());
    if (pasted) take_request_in_recipient(true);
}

bool WalletWin::take_request_in_recipient(bool report) {
    const QString text = recipient_->text().trimmed();
    if (!text.startsWith(QLatin1String("zol:"), Qt::CaseInsensitive)) return false;
    char* reply = zol_parse_request(text.toUtf8().constData());
    const QJsonObject r = reply ? QJsonDocument::fromJson(QByteArray(reply)).object() : QJsonObject();
    zol_free(reply);
    if (!r.value(QLatin1String("ok")).toBool()) {
        if (report) {
            const QString error = r.value(QLatin1String("error")).toString();
            warning(error.isEmpty() ? QStringLiteral("Payment request not readable.") : error);
        }
        return false;
    }
    const QString address = r.value(QLatin1String("addr")).toString();
    const QString amount = r.value(QLatin1String("amount")).toString();
    const QString memo = r.value(QLatin1String("memo")).toString();
    recipient_->setText(address);
    recipient_length_ = int(address.size());
    // A bare "zol:" address asks for nothing more; the fields stay.
    if (amount.isEmpty() && memo.isEmpty()) return false;
    amount_->setText(amount);
    memo_->setText(memo);
    notice(QStringLiteral("Payment request: check amount and memo, then Send."));
    return true;
}

void WalletWin::onRotate() {
    run(QStringLiteral("rotate"), [] { return zol_rotate(); });
}

void WalletWin::onActivateAddr() {
    const QObject* button = sender();
    if (!button) return;
    const qulonglong index = button->property("idx").toULongLong();
    run(QStringLiteral("activate"), [index] { return zol_activate(index); });
}

void WalletWin::onCopyRecv() {
    copy_address(recv_->text());
}

void WalletWin::copy_address(const QString& address) {
    QApplication::clipboard()->setText(address);
    notice(QStringLiteral("Address copied."));
}

void WalletWin::onBackupSeed() {
    run(QStringLiteral("seed"), [] { return zol_show_seed(1); });
}

void WalletWin::onHideSeed() {
    run(QStringLiteral("seed"), [] { return zol_show_seed(0); });
}

QByteArray WalletWin::peer_json() const {
    QJsonArray list;
    for (const QLineEdit* field : node_fields_) list.append(field->text().trimmed());
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

void WalletWin::onSavePeers() {
    const QByteArray peers = peer_json();
    run(QStringLiteral("save_peers"), [peers] { return zol_set_peers(peers.constData(), 1); });
}

void WalletWin::onCheckPeers() {
    const QByteArray peers = peer_json();
    run(QStringLiteral("check_peers"), [peers] { return zol_set_peers(peers.constData(), 0); });
}

void WalletWin::onHistSelect() {
    const QModelIndexList rows = history_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        detail_->hide();
        return;
    }
    const int r = rows.first().row();
    const QJsonArray history = last_.value(QLatin1String("history")).toArray();
    if (r < 0 || r >= history.size()) return;
    const QJsonObject e = history.at(r).toObject();
    auto text = [&e](const char* key) { return e.value(QLatin1String(key)).toString(); };
    detail_dir_->setText(text("dir"));
    detail_amount_->setText(text("amount"));
    detail_memo_->setText(text("memo"));
    detail_from_->setText(text("from"));
    detail_to_->setText(text("to"));
    detail_time_->setText(text("time"));
    detail_height_->setText(QString::number(json_int(e.value(QLatin1String("height")))));
    detail_txid_->setText(text("txid"));
    detail_->show();
}

void WalletWin::onAutoSync() {
    if (sync_in_flight_ || gate() != QLatin1String("main")) return;
    sync_in_flight_ = true;
    const quint64 epoch = epoch_;
    auto work = [bridge = bridge_, call = background_sync_, epoch] {
        run_below_the_window();
        const QByteArray raw = call();
        running_syncs.fetch_sub(1);
        bridge->post_if_attached([&](WalletWin* win) {
            QMetaObject::invokeMethod(
                win, [win, epoch, raw] { win->finishAutoSync(epoch, raw); }, Qt::QueuedConnection);
        });
    };
    running_syncs.fetch_add(1);
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread to be had this time; the next tick tries again.
        running_syncs.fetch_sub(1);
        sync_in_flight_ = false;
    }
    show_busy();
}

void wait_for_background_sync() {
    // Every thread counts itself out when its call has returned.
    while (running_syncs.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void WalletWin::finishAutoSync(quint64 epoch, const QByteArray& raw) {
    sync_in_flight_ = false;
    show_busy();
    // A result begun before a lock, or arriving after the wallet page was
    // left, belongs to a session the user has closed: never show it.
    if (epoch != epoch_ || gate() != QLatin1String("main")) return;
    const QJsonObject doc = parse_view(raw);
    if (doc.value(QLatin1String("gate")).toString() != QLatin1String("main")) return;
    render(doc);
}

void WalletWin::onIdleLock() {
    if (gate() != QLatin1String("main")) return;
    lock_now([this] { notice(QStringLiteral("Locked after 2 minutes of inactivity.")); });
}

bool WalletWin::eventFilter(QObject* watched, QEvent* event) {
    (void)watched;
    // Filters the whole application: observe only, never consume.
    if (is_activity(event->type()) && gate() == QLatin1String("main")) idle_->start();
    return false;
}

}  // namespace zol::desktop
