// The wallet's one window. It keeps no wallet state of its own: every
// action calls one function of the core's C interface and renders the view
// document that comes back, and the document's "gate" chooses the page
// (0 welcome, 1 unlock, 2 import, 3 setpass, 4 seed, 5 the wallet tabs).
//
// Every call into the core runs on the core thread (core_calls.h), in the
// order the user asked for them; while an action runs its button is
// disabled, a second click does nothing, and the status line shows that the
// wallet is busy. The window stays responsive meanwhile.
//
// Besides rendering, the window does three things on its own while the
// wallet page is shown: a quiet background sync every 60 seconds on a
// detached thread, a lock after 120 seconds without key, mouse-button,
// wheel or touch input, and a few local actions (copying an address,
// showing a history entry, taking a recipient from a QR scan).
//
// Construction is split over three files: wallet_win.cpp (shell, first-run
// pages, shared rendering), wallet_pages.cpp (the wallet tabs and their
// rendering) and wallet_actions.cpp (slots, background sync, idle lock).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTimer;
class QWidget;
class QFrame;

class DesktopTest;

namespace zol::desktop {

class CoreCalls;
class GoldQr;
class RequestDialog;
struct SyncBridge;

class WalletWin : public QMainWindow {
    Q_OBJECT

public:
    explicit WalletWin(QWidget* parent = nullptr);
    ~WalletWin() override;

    // Shows the document: flash line, page, Lock button, timers, wallet
    // tabs and status line. The only place the window changes what it shows
    // after a core call.
    void render(const QJsonObject& doc);

    // Parses a text returned by the core (null or unparsable: the empty
    // object), releases it with zol_free and renders it.
    void apply(char* text);

    // Runs call on the core thread and renders its document when it comes
    // back, then runs after (if any). While it runs, the action's button
    // is disabled and a second run of the same action does nothing. A
    // result that comes back after a lock is dropped.
    void run(const QString& action, std::function<char*()> call, std::function<void()> after = {});
    // As run, for a call that gives the document as bytes.
    void run_bytes(const QString& action, std::function<QByteArray()> call, std::function<void()> after = {});

    // Whether an action is running, and whether any core call is.
    bool running(const QString& action) const { return running_.contains(action); }
    bool busy() const;

    // Shows text on the flash line in the success colour until the next
    // render replaces or hides it.
    void notice(const QString& text);

    // The five node fields, each trimmed, as a compact JSON array of texts.
    QByteArray peer_json() const;

    // The last rendered document.
    const QJsonObject& last_view() const { return last_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onNewWallet();
    void onOpen();
    void onImport();
    void onUnlock();
    void onImportContinue();
    void onSavePass();
    void onSeedDone();
    void onBackWelcome();
    void onLock();
    void onSync();
    void onSend();
    void onScanTo();
    void onRotate();
    void onActivateAddr();
    void onCopyRecv();
    void onBackupSeed();
    void onHideSeed();
    void onSavePeers();
    void onCheckPeers();
    void onHistSelect();
    void onAutoSync();
    void onIdleLock();
    void onProgress();
    void finishAutoSync(quint64 epoch, const QByteArray& raw);
    void onRequest();
    void onExportHistory();
    void onRecipientEdited(const QString& text);

private:
    friend class ::DesktopTest;

    QWidget* build_welcome();
    QWidget* build_unlock();
    QWidget* build_import();
    QWidget* build_setpass();
    QWidget* build_seed();
    QWidget* build_main();
    QWidget* build_overview();
    QWidget* build_send();
    QWidget* build_history();
    QWidget* build_addresses();
    QWidget* build_nfts();
    QWidget* build_settings();

    void render_wallet(const QJsonObject& doc);
    void render_history(const QJsonObject& doc);
    void render_addresses(const QJsonObject& doc);
    void render_peers(const QJsonObject& doc);
    QString gate() const;
    void copy_address(const QString& address);
    // Lock: clears what the wallet page showed before the core is even
    // asked, so nothing private stays on screen while the lock waits.
    void lock_now(std::function<void()> after);
    // Empties every field and panel that held something of the wallet:
    // history detail, send fields, import words, passphrases and seed.
    void clear_private();
    void show_busy();
    QPushButton* button_of(const QString& action) const;
    // Shows text on the flash line in the failure colour until the next
    // render.
    void warning(const QString& text);
    // When the To field holds a payment request, puts its address there,
    // and when it asks for an amount or a memo, puts those in their fields
    // and returns true. A request that cannot be read is left as it is
    // and, with report, its reason shown.
    bool take_request_in_recipient(bool report);

    QJsonObject last_;

    // Shell.
    QLabel* flash_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QPushButton* lock_ = nullptr;
    QLabel* status_ = nullptr;

    // First-run pages.
    QPushButton* unlock_button_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QPushButton* savepass_button_ = nullptr;
    QPushButton* sync_button_ = nullptr;
    QPushButton* send_button_ = nullptr;
    QPushButton* rotate_button_ = nullptr;
    QPushButton* save_peers_button_ = nullptr;
    QPushButton* check_peers_button_ = nullptr;
    QProgressBar* busy_bar_ = nullptr;
    QTimer* progress_timer_ = nullptr;
    QLineEdit* unlock_pass_ = nullptr;
    QPlainTextEdit* import_words_ = nullptr;
    QLineEdit* import_start_ = nullptr;
    QLineEdit* new_pass_ = nullptr;
    QLineEdit* repeat_pass_ = nullptr;
    QLabel* seed_page_words_ = nullptr;

    // Wallet tabs.
    QTabWidget* tabs_ = nullptr;
    QLabel* balance_ = nullptr;
    QLabel* reserved_ = nullptr;
    QLabel* recv_ = nullptr;
    GoldQr* qr_ = nullptr;
    QLineEdit* recipient_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QLineEdit* memo_ = nullptr;
    int recipient_length_ = 0;  // the To field's length before the last edit
    RequestDialog* request_dialog_ = nullptr;
    // Asks where the history goes; the empty text when the user cancels.
    // Tests put a stand-in here for the file dialog.
    std::function<QString(QWidget*)> choose_export_file_;
    QTableWidget* history_ = nullptr;
    QWidget* detail_ = nullptr;
    QLabel* detail_dir_ = nullptr;
    QLabel* detail_amount_ = nullptr;
    QLabel* detail_memo_ = nullptr;
    QLabel* detail_from_ = nullptr;
    QLabel* detail_to_ = nullptr;
    QLabel* detail_time_ = nullptr;
    QLabel* detail_height_ = nullptr;
    QLabel* detail_txid_ = nullptr;
    QTableWidget* addresses_ = nullptr;
    QFrame* seed_card_ = nullptr;
    QLabel* seed_words_ = nullptr;
    QPushButton* backup_seed_ = nullptr;
    QPushButton* hide_seed_ = nullptr;
    QTableWidget* peers_ = nullptr;
    QLineEdit* node_fields_[5] = {};
    QLabel* peer_status_[5] = {};
    QLabel* peer_height_[5] = {};

    // Background sync and idle lock.
    QTimer* auto_sync_ = nullptr;
    QTimer* idle_ = nullptr;
    bool sync_in_flight_ = false;
    quint64 epoch_ = 0;
    // What the background thread runs: the quiet sync's document as bytes
    // (zol_sync_quiet, copied and released). Tests put a slow stand-in here.
    QByteArray (*background_sync_)() = nullptr;
    // Where the bar reads the sync's progress (zol_progress); tests put a
    // stand-in here.
    QByteArray (*progress_source_)() = nullptr;
    // Shared with the background threads so that a result finding the
    // window gone is dropped instead of posted to a dead object.
    std::shared_ptr<SyncBridge> bridge_;

    // The actions whose call has not come back yet, and the thread that
    // makes the calls (last, so it is destroyed first).
    QSet<QString> running_;
    int last_page_ = 0;
    std::unique_ptr<CoreCalls> calls_;
};

// Returns once no background sync is inside the core any more (the count of
// running syncs is down to zero). The program calls it after its window is
// gone: a sync still running would otherwise use the core's session while
// the process tears it down at exit, and it may be storing the wallet file.
void wait_for_background_sync();

}  // namespace zol::desktop
