#include "wallet_win.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "core_calls.h"
#include "json_view.h"
#include "progress_view.h"
#include "request_dialog.h"
#include "style.h"
#include "sync_bridge.h"
#include "zol.h"

namespace zol::desktop {

namespace {

// A first-run page: a top-aligned column that ends with a stretch.
QWidget* first_run_page(QVBoxLayout*& layout) {
    auto* page = new QWidget;
    layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop);
    return page;
}

// A row of buttons followed by a stretch, without margins of its own.
QWidget* button_row(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* b : buttons) layout->addWidget(b);
    layout->addStretch();
    return row;
}

QLabel* named_label(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    return label;
}

QLineEdit* password_field(const QString& placeholder) {
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    return field;
}

// Re-reads the object name so the style sheet's colour for it applies.
void restyle(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
}

// The background sync's call into the core, on the worker thread.
QByteArray quiet_sync() {
    return take_text(zol_sync_quiet(0));
}

QByteArray core_progress() {
    return take_text(zol_progress());
}

int page_of(const QString& gate) {
    if (gate == QLatin1String("unlock")) return 1;
    if (gate == QLatin1String("import")) return 2;
    if (gate == QLatin1String("setpass")) return 3;
    if (gate == QLatin1String("seed")) return 4;
    if (gate == QLatin1String("main")) return 5;
    return 0;
}

}  // namespace

WalletWin::WalletWin(QWidget* parent)
    : QMainWindow(parent), background_sync_(quiet_sync), progress_source_(core_progress), bridge_(std::make_shared<SyncBridge>(this)) {
    setWindowTitle(QStringLiteral("ZOL-Wallet"));
    resize(1080, 720);
    setMinimumSize(820, 560);

    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    auto* title = named_label(QStringLiteral("ZOL-Wallet"), "ember");
    set_heading_font(title, 20);
    titles->addWidget(title);
    // One line: next to the header's stretch a wrapping label would be
    // squeezed to its narrowest and break after the first word.
    auto* motto = muted(QStringLiteral("Neighbourhood · Time · Voucher"));
    motto->setWordWrap(false);
    titles->addWidget(motto);
    header->addLayout(titles);
    header->addStretch();
    lock_ = new QPushButton(QStringLiteral("Lock"));
    lock_->hide();
    connect(lock_, &QPushButton::clicked, this, &WalletWin::onLock);
    header->addWidget(lock_, 0, Qt::AlignTop);
    column->addLayout(header);

    // The flash carries texts from nodes and senders; plain text keeps any
    // markup in them from turning into links or formatting.
    flash_ = new QLabel;
    flash_->setWordWrap(true);
    flash_->setTextFormat(Qt::PlainText);
    flash_->hide();
    column->addWidget(flash_);

    pages_ = new QStackedWidget;
    pages_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(pages_, 1);
    setCentralWidget(central);

    pages_->addWidget(build_welcome());
    pages_->addWidget(build_unlock());
    pages_->addWidget(build_import());
    pages_->addWidget(build_setpass());
    pages_->addWidget(build_seed());
    pages_->addWidget(build_main());

    status_ = muted(QString());
    status_->setWordWrap(false);
    status_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(status_, 1);
    // Moves while a call runs; a sync shows its blocks on it.
    busy_bar_ = new QProgressBar;
    busy_bar_->setRange(0, 0);
    busy_bar_->setMinimumWidth(360);
    busy_bar_->setMaximumWidth(460);
    busy_bar_->setTextVisible(true);
    busy_bar_->hide();
    statusBar()->addPermanentWidget(busy_bar_);
    progress_timer_ = new QTimer(this);
    progress_timer_->setInterval(200);
    connect(progress_timer_, &QTimer::timeout, this, &WalletWin::onProgress);

    auto_sync_ = new QTimer(this);
    auto_sync_->setInterval(60'000);
    connect(auto_sync_, &QTimer::timeout, this, &WalletWin::onAutoSync);
    // A coarse timer may fire several seconds early at this interval; the
    // lock is promised after two full minutes without input.
    idle_ = new QTimer(this);
    idle_->setTimerType(Qt::PreciseTimer);
    idle_->setInterval(120'000);
    connect(idle_, &QTimer::timeout, this, &WalletWin::onIdleLock);

    qApp->installEventFilter(this);

    calls_ = std::make_unique<CoreCalls>(this);
    // Nothing else uses the core yet, so the first document comes at once.
    apply(zol_status());
}

WalletWin::~WalletWin() {
    ++epoch_;
    calls_.reset();
    qApp->removeEventFilter(this);
    bridge_->detach();
}

QWidget* WalletWin::build_welcome() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = first_run_page(layout);
    layout->addWidget(new QLabel(QStringLiteral("13 Latin words. No account. No issuer.")));
    layout->addWidget(muted(QStringLiteral("Amount and memo only for you and the recipient.")));
    auto* create = primary(QStringLiteral("New wallet"));
    auto* open = new QPushButton(QStringLiteral("Open"));
    auto* import = new QPushButton(QStringLiteral("Import seed"));
    connect(create, &QPushButton::clicked, this, &WalletWin::onNewWallet);
    connect(open, &QPushButton::clicked, this, &WalletWin::onOpen);
    connect(import, &QPushButton::clicked, this, &WalletWin::onImport);
    layout->addWidget(card(button_row({create, open, import})));
    layout->addStretch();
    return page;
}

QWidget* WalletWin::build_unlock() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = first_run_page(layout);
    layout->addWidget(named_label(QStringLiteral("Open"), "gold"));
    layout->addWidget(muted(QStringLiteral("Passphrase of the wallet file.")));
    auto* inner = new QWidget;
    auto* box = new QVBoxLayout(inner);
    box->setContentsMargins(0, 0, 0, 0);
    unlock_pass_ = password_field(QStringLiteral("passphrase"));
    connect(unlock_pass_, &QLineEdit::returnPressed, this, &WalletWin::onUnlock);
    box->addWidget(unlock_pass_);
    auto* open = unlock_button_ = primary(QStringLiteral("Open"));
    auto* back = new QPushButton(QStringLiteral("Back"));
    connect(open, &QPushButton::clicked, this, &WalletWin::onUnlock);
    connect(back, &QPushButton::clicked, this, &WalletWin::onBackWelcome);
    box->addWidget(button_row({open, back}));
    layout->addWidget(card(inner));
    layout->addStretch();
    return page;
}

QWidget* WalletWin::build_import() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = first_run_page(layout);
    layout->addWidget(named_label(QStringLiteral("Import"), "gold"));
    layout->addWidget(muted(QStringLiteral("13 Latin words, spaces between them.")));
    auto* inner = new QWidget;
    auto* box = new QVBoxLayout(inner);
    box->setContentsMargins(0, 0, 0, 0);
    import_words_ = new QPlainTextEdit;
    import_words_->setPlaceholderText(QStringLiteral("word word word …"));
    import_words_->setFixedHeight(90);
    // A text box expands by default; with a fixed height that would only
    // hand its share of the page's spare room to the buttons below it.
    import_words_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box->addWidget(import_words_);
    import_start_ = new QLineEdit;
    import_start_->setPlaceholderText(QStringLiteral("Start from height or date (empty: the beginning)"));
    box->addWidget(import_start_);
    box->addWidget(muted(QStringLiteral("A height, or a date as YYYY-MM-DD. Payments this wallet received "
                                        "before the start are not shown.")));
    auto* next = import_button_ = primary(QStringLiteral("Continue"));
    auto* back = new QPushButton(QStringLiteral("Back"));
    connect(next, &QPushButton::clicked, this, &WalletWin::onImportContinue);
    connect(back, &QPushButton::clicked, this, &WalletWin::onBackWelcome);
    box->addWidget(button_row({next, back}));
    layout->addWidget(card(inner));
    layout->addStretch();
    return page;
}

QWidget* WalletWin::build_setpass() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = first_run_page(layout);
    layout->addWidget(named_label(QStringLiteral("Passphrase"), "gold"));
    layout->addWidget(muted(QStringLiteral("At least 8 characters. Stores the wallet file.")));
    auto* inner = new QWidget;
    auto* box = new QVBoxLayout(inner);
    box->setContentsMargins(0, 0, 0, 0);
    new_pass_ = password_field(QStringLiteral("passphrase"));
    repeat_pass_ = password_field(QStringLiteral("repeat"));
    box->addWidget(new_pass_);
    box->addWidget(repeat_pass_);
    auto* save = savepass_button_ = primary(QStringLiteral("Save"));
    auto* back = new QPushButton(QStringLiteral("Back"));
    connect(save, &QPushButton::clicked, this, &WalletWin::onSavePass);
    connect(back, &QPushButton::clicked, this, &WalletWin::onBackWelcome);
    box->addWidget(button_row({save, back}));
    layout->addWidget(card(inner));
    layout->addStretch();
    return page;
}

QWidget* WalletWin::build_seed() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = first_run_page(layout);
    auto* warning = named_label(QStringLiteral("Write these down. Whoever has the words has the coins."), "ember");
    warning->setWordWrap(true);
    layout->addWidget(warning);
    seed_page_words_ = new QLabel;
    seed_page_words_->setWordWrap(true);
    seed_page_words_->setTextFormat(Qt::PlainText);
    seed_page_words_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(card(seed_page_words_));
    auto* done = primary(QStringLiteral("I wrote it down"));
    connect(done, &QPushButton::clicked, this, &WalletWin::onSeedDone);
    layout->addWidget(done, 0, Qt::AlignLeft);
    layout->addStretch();
    return page;
}

void WalletWin::render(const QJsonObject& doc) {
    last_ = doc;

    const QJsonValue flash = doc.value(QLatin1String("flash"));
    const QString flash_text = flash.toString();
    if (!flash.isNull() && !flash_text.isEmpty()) {
        const bool ok = doc.value(QLatin1String("flash_ok")).toBool(true);
        flash_->setObjectName(ok ? QStringLiteral("ok") : QStringLiteral("bad"));
        restyle(flash_);
        flash_->setText(flash_text);
        flash_->show();
    } else {
        flash_->clear();
        flash_->hide();
    }

    const int page = page_of(doc.value(QLatin1String("gate")).toString());
    // Leaving the wallet (a lock, another wallet) or a first-run page
    // leaves nothing of it behind for the next one. From the seed page to
    // the wallet tabs the words stay, hidden, as the settings tab keeps them.
    if (page != last_page_ && page != 5) clear_private();
    last_page_ = page;
    pages_->setCurrentIndex(page);
    lock_->setVisible(page == 5);
    if (page == 5) {
        if (!auto_sync_->isActive()) auto_sync_->start();
        if (!idle_->isActive()) idle_->start();
    } else {
        auto_sync_->stop();
        idle_->stop();
        // A request shows the open wallet's address; once the wallet is
        // locked or closed it must not stay on screen.
        if (request_dialog_) request_dialog_->hide();
    }

    render_wallet(doc);

    // One multi-argument substitution, so a "%" in the node text is never
    // taken for a placeholder.
    status_->setText(QStringLiteral("synced  h%1    node  %2    peers  %3/%4 online")
                         .arg(QString::number(json_int(doc.value(QLatin1String("synced")))),
                              doc.value(QLatin1String("node")).toString(),
                              QString::number(json_int(doc.value(QLatin1String("peers_up")))),
                              QString::number(json_int(doc.value(QLatin1String("peers_n"))))));
}

void WalletWin::apply(char* text) {
    const QByteArray raw = text ? QByteArray(text) : QByteArray("{}");
    zol_free(text);
    render(parse_view(raw));
}

void WalletWin::run(const QString& action, std::function<char*()> call, std::function<void()> after) {
    run_bytes(action, [call = std::move(call)] { return take_text(call()); }, std::move(after));
}

void WalletWin::run_bytes(const QString& action, std::function<QByteArray()> call, std::function<void()> after) {
    if (running_.contains(action)) return;
    running_.insert(action);
    if (QPushButton* button = button_of(action)) button->setEnabled(false);
    show_busy();
    const quint64 epoch = epoch_;
    calls_->run(std::move(call),
                [this, action, epoch, after = std::move(after)](const QByteArray& raw) {
                    running_.remove(action);
                    if (QPushButton* button = button_of(action)) button->setEnabled(true);
                    show_busy();
                    // Begun before a lock: the session it belongs to is closed.
                    if (epoch != epoch_) return;
                    render(parse_view(raw));
                    if (after) after();
                });
}

bool WalletWin::busy() const {
    return calls_->pending() > 0 || !running_.isEmpty();
}

void WalletWin::show_busy() {
    const bool busy = !running_.isEmpty() || sync_in_flight_;
    if (busy && !busy_bar_->isVisible()) {
        busy_bar_->setRange(0, 0);
        busy_bar_->setFormat(QString());
    }
    busy_bar_->setVisible(busy);
    if (busy) {
        if (!progress_timer_->isActive()) progress_timer_->start();
    } else {
        progress_timer_->stop();
    }
}

void WalletWin::onProgress() {
    // Read without the session, which the sync holds.
    const ProgressBarView v = progress_bar_view(parse_view(progress_source_()));
    if (!v.blocks) {
        busy_bar_->setRange(0, 0);
        busy_bar_->setFormat(QString());
        return;
    }
    busy_bar_->setRange(0, v.maximum);
    busy_bar_->setValue(v.value);
    busy_bar_->setFormat(v.text);
    busy_bar_->setToolTip(v.text);
}

QPushButton* WalletWin::button_of(const QString& action) const {
    if (action == QLatin1String("unlock")) return unlock_button_;
    if (action == QLatin1String("import")) return import_button_;
    if (action == QLatin1String("setpass")) return savepass_button_;
    if (action == QLatin1String("sync")) return sync_button_;
    if (action == QLatin1String("send")) return send_button_;
    if (action == QLatin1String("rotate")) return rotate_button_;
    if (action == QLatin1String("save_peers")) return save_peers_button_;
    if (action == QLatin1String("check_peers")) return check_peers_button_;
    return nullptr;
}

void WalletWin::notice(const QString& text) {
    flash_->setObjectName(QStringLiteral("ok"));
    restyle(flash_);
    flash_->setText(text);
    flash_->show();
}

void WalletWin::warning(const QString& text) {
    flash_->setObjectName(QStringLiteral("bad"));
    restyle(flash_);
    flash_->setText(text);
    flash_->show();
}

QString WalletWin::gate() const {
    return last_.value(QLatin1String("gate")).toString();
}

}  // namespace zol::desktop
