// The wallet itself (page 5): six tabs, their construction and how a view
// document fills them.
#include <algorithm>

#include <QBrush>
#include <QColor>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QVariant>

#include "gold_qr.h"
#include "json_view.h"
#include "request_dialog.h"
#include "style.h"
#include "wallet_win.h"

namespace zol::desktop {

namespace {

// The address table's action buttons take their size from the style
// sheet's table-button rule: at least 30 + 2 × 6 padding + 2 border = 44
// pixels high and 72 + 2 × 14 + 2 = 102 wide. Item padding (6 above and
// below, 8 at the sides) insets every cell widget, so a row must be 56
// pixels high and the column 8 + 102 + 6 + 102 + 8 = 226 wide for "Use"
// and "Copy" to show whole; 48 and 200 would cut both buttons off.
constexpr int action_row_height = 56;
constexpr int action_column_width = 226;

const QColor colour_in(0x7d, 0xce, 0xa0);
const QColor colour_out(0xe2, 0x5b, 0x2a);
const QColor colour_gold(0xe6, 0xc2, 0x7a);

// The common set-up of the three tables: one stretched column, whole-row
// single selection, read-only, alternating rows, no grid or wrapping, long
// texts elided in the middle so both ends of an address stay visible.
void style_table(QTableWidget* t, int stretched) {
    QHeaderView* h = t->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setSectionResizeMode(stretched, QHeaderView::Stretch);
    h->setStretchLastSection(false);
    h->setMinimumSectionSize(48);
    t->verticalHeader()->hide();
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->setShowGrid(false);
    t->setWordWrap(false);
    t->setTextElideMode(Qt::ElideMiddle);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QTableWidget* new_table(int rows, const QStringList& headers, int stretched, int row_height) {
    auto* t = new QTableWidget(rows, int(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    style_table(t, stretched);
    t->verticalHeader()->setDefaultSectionSize(row_height);
    return t;
}

QTableWidgetItem* item(const QString& text, Qt::ItemFlags flags) {
    auto* it = new QTableWidgetItem(text);
    it->setFlags(flags);
    return it;
}

// A label that shows outside text: plain text only, selectable, wrapped.
QLabel* detail_label() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

QLabel* centred_muted(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("muted"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QWidget* bare_column(QVBoxLayout*& layout) {
    auto* w = new QWidget;
    layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    return w;
}

QWidget* page_with_margins(QVBoxLayout*& layout) {
    auto* w = new QWidget;
    layout = new QVBoxLayout(w);
    layout->setContentsMargins(8, 8, 8, 8);
    return w;
}

QString text_of(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

}  // namespace

QWidget* WalletWin::build_main() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget;
    tabs_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* sync = sync_button_ = primary(QStringLiteral("Sync"));
    connect(sync, &QPushButton::clicked, this, &WalletWin::onSync);
    tabs_->setCornerWidget(sync, Qt::TopRightCorner);
    tabs_->addTab(build_overview(), QStringLiteral("Overview"));
    tabs_->addTab(build_send(), QStringLiteral("Send"));
    tabs_->addTab(build_history(), QStringLiteral("History"));
    tabs_->addTab(build_addresses(), QStringLiteral("Addresses"));
    const int nfts = tabs_->addTab(build_nfts(), QStringLiteral("NFTs"));
    tabs_->setTabEnabled(nfts, false);
    tabs_->addTab(build_settings(), QStringLiteral("Settings"));
    layout->addWidget(tabs_);
    return page;
}

QWidget* WalletWin::build_overview() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop);

    QVBoxLayout* money = nullptr;
    QWidget* money_box = bare_column(money);
    money->addWidget(muted(QStringLiteral("Balance")));
    balance_ = new QLabel(QStringLiteral("0,00000 ZOL"));
    balance_->setObjectName(QStringLiteral("gold"));
    balance_->setTextFormat(Qt::PlainText);
    set_heading_font(balance_, 28);
    money->addWidget(balance_);
    reserved_ = muted(QString());
    reserved_->setTextFormat(Qt::PlainText);
    reserved_->hide();
    money->addWidget(reserved_);
    auto* to_send = primary(QStringLiteral("Send"));
    connect(to_send, &QPushButton::clicked, this, [this] { tabs_->setCurrentIndex(1); });
    money->addWidget(to_send, 0, Qt::AlignLeft);
    layout->addWidget(card(money_box));

    auto* receive_box = new QWidget;
    auto* receive = new QHBoxLayout(receive_box);
    receive->setContentsMargins(0, 0, 0, 0);
    receive->setSpacing(16);
    qr_ = new GoldQr;
    qr_->setFixedSize(196, 196);
    receive->addWidget(qr_, 0, Qt::AlignTop);
    QVBoxLayout* info = nullptr;
    QWidget* info_box = bare_column(info);
    info->addWidget(muted(QStringLiteral("Receive address")));
    recv_ = new QLabel;
    recv_->setObjectName(QStringLiteral("bronze"));
    recv_->setTextFormat(Qt::PlainText);
    recv_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    recv_->setWordWrap(true);
    info->addWidget(recv_);
    auto* copy_row = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("Copy"));
    connect(copy, &QPushButton::clicked, this, &WalletWin::onCopyRecv);
    copy_row->addWidget(copy);
    auto* request = new QPushButton(QStringLiteral("Request\u2026"));
    connect(request, &QPushButton::clicked, this, &WalletWin::onRequest);
    copy_row->addWidget(request);
    copy_row->addStretch();
    info->addLayout(copy_row);
    info->addStretch();
    receive->addWidget(info_box, 1);
    layout->addWidget(card(receive_box));
    layout->addStretch();

    scroll->setWidget(page);
    return scroll;
}

QWidget* WalletWin::build_send() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop);
    auto* form_box = new QWidget;
    auto* form = new QFormLayout(form_box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* to_row = new QWidget;
    auto* to = new QHBoxLayout(to_row);
    to->setContentsMargins(0, 0, 0, 0);
    to->setSpacing(8);
    recipient_ = new QLineEdit;
    recipient_->setPlaceholderText(QStringLiteral("zol1…"));
    // A payment request pasted or dropped here fills Amount and Memo too;
    // one typed by hand is read when the field is left.
    connect(recipient_, &QLineEdit::textEdited, this, &WalletWin::onRecipientEdited);
    connect(recipient_, &QLineEdit::editingFinished, this, [this] { take_request_in_recipient(true); });
    to->addWidget(recipient_, 1);
    auto* scan = new QPushButton(QStringLiteral("Scan"));
    connect(scan, &QPushButton::clicked, this, &WalletWin::onScanTo);
    to->addWidget(scan);
    form->addRow(muted(QStringLiteral("To")), to_row);

    amount_ = new QLineEdit;
    amount_->setPlaceholderText(QStringLiteral("0,00001"));
    form->addRow(muted(QStringLiteral("Amount")), amount_);
    memo_ = new QLineEdit;
    form->addRow(muted(QStringLiteral("Memo — only the two of you can read this")), memo_);
    auto* send = send_button_ = primary(QStringLiteral("Send"));
    connect(send, &QPushButton::clicked, this, &WalletWin::onSend);
    form->addRow(new QLabel, send);

    layout->addWidget(card(form_box));
    layout->addStretch();
    return page;
}

QWidget* WalletWin::build_history() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = page_with_margins(layout);
    auto* top = new QHBoxLayout;
    top->addWidget(muted(QStringLiteral("Click a row to see full addresses and time.")), 1);
    auto* export_csv = new QPushButton(QStringLiteral("Export\u2026"));
    connect(export_csv, &QPushButton::clicked, this, &WalletWin::onExportHistory);
    top->addWidget(export_csv);
    layout->addLayout(top);

    history_ = new_table(0, {QStringLiteral("Dir"), QStringLiteral("Amount"), QStringLiteral("Memo"),
                             QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Height")},
                         2, 36);
    QHeaderView* h = history_->horizontalHeader();
    for (int c : {0, 1, 5}) h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    for (int c : {3, 4}) {
        h->setSectionResizeMode(c, QHeaderView::Fixed);
        history_->setColumnWidth(c, 130);
    }
    connect(history_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &WalletWin::onHistSelect);
    layout->addWidget(history_, 1);

    detail_ = new QWidget;
    auto* form = new QFormLayout(detail_);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    QLabel** labels[] = {&detail_dir_,  &detail_amount_, &detail_memo_,   &detail_from_,
                         &detail_to_,   &detail_time_,   &detail_height_, &detail_txid_};
    const char* names[] = {"Direction", "Amount", "Memo", "From", "To", "Time", "Height", "TxHash"};
    for (int i = 0; i < 8; ++i) {
        *labels[i] = detail_label();
        form->addRow(muted(QLatin1String(names[i])), *labels[i]);
    }
    detail_txid_->setObjectName(QStringLiteral("bronze"));
    detail_->hide();
    layout->addWidget(card(detail_));
    return page;
}

QWidget* WalletWin::build_addresses() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = page_with_margins(layout);
    layout->addWidget(muted(QStringLiteral("Older addresses stay valid. Use sets it current again. Copy to reuse.")));
    auto* rotate = rotate_button_ = primary(QStringLiteral("New receive address"));
    connect(rotate, &QPushButton::clicked, this, &WalletWin::onRotate);
    layout->addWidget(rotate, 0, Qt::AlignLeft);

    addresses_ = new_table(0, {QStringLiteral("#"), QStringLiteral("Address"), QStringLiteral("Role"),
                               QStringLiteral("Actions")},
                           1, action_row_height);
    QHeaderView* h = addresses_->horizontalHeader();
    for (int c : {0, 2}) h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(3, QHeaderView::Fixed);
    addresses_->setColumnWidth(3, action_column_width);
    layout->addWidget(addresses_, 1);
    return page;
}

QWidget* WalletWin::build_nfts() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(muted(QStringLiteral("NFTs are not available yet.")));
    layout->addStretch();
    return page;
}

QWidget* WalletWin::build_settings() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = page_with_margins(layout);

    QVBoxLayout* seed = nullptr;
    QWidget* seed_box = bare_column(seed);
    seed->addWidget(muted(QStringLiteral("Write the 13 words down. Whoever has them has the coins.")));
    seed_words_ = new QLabel;
    seed_words_->setWordWrap(true);
    seed_words_->setTextFormat(Qt::PlainText);
    seed_words_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    seed->addWidget(seed_words_);
    backup_seed_ = primary(QStringLiteral("Backup seed"));
    connect(backup_seed_, &QPushButton::clicked, this, &WalletWin::onBackupSeed);
    seed->addWidget(backup_seed_, 0, Qt::AlignLeft);
    hide_seed_ = new QPushButton(QStringLiteral("Hide"));
    connect(hide_seed_, &QPushButton::clicked, this, &WalletWin::onHideSeed);
    seed->addWidget(hide_seed_, 0, Qt::AlignLeft);
    seed_card_ = card(seed_box);
    layout->addWidget(seed_card_);

    layout->addWidget(
        muted(QStringLiteral("Sync Network — 1–5 hosts. The wallet never reads the chain file.  ● online   ● offline")));

    peers_ = new_table(5, {QStringLiteral("#"), QStringLiteral("Status"), QStringLiteral("Node"),
                           QStringLiteral("Height")},
                       2, 52);
    peers_->setColumnWidth(0, 40);
    peers_->setColumnWidth(1, 100);
    peers_->setColumnWidth(3, 90);
    peers_->setSelectionMode(QAbstractItemView::NoSelection);
    for (int r = 0; r < 5; ++r) {
        peers_->setItem(r, 0, item(QString::number(r + 1), Qt::ItemIsEnabled));
        peer_status_[r] = centred_muted(QStringLiteral("empty"));
        peers_->setCellWidget(r, 1, peer_status_[r]);
        node_fields_[r] = new QLineEdit;
        node_fields_[r]->setPlaceholderText(QStringLiteral("IP:19191 or later onion"));
        node_fields_[r]->setMinimumHeight(36);
        peers_->setCellWidget(r, 2, node_fields_[r]);
        peer_height_[r] = centred_muted(QStringLiteral("—"));
        peers_->setCellWidget(r, 3, peer_height_[r]);
    }
    layout->addWidget(peers_, 1);

    auto* save = save_peers_button_ = primary(QStringLiteral("Save nodes"));
    auto* check = check_peers_button_ = new QPushButton(QStringLiteral("Check"));
    connect(save, &QPushButton::clicked, this, &WalletWin::onSavePeers);
    connect(check, &QPushButton::clicked, this, &WalletWin::onCheckPeers);
    auto* row = new QHBoxLayout;
    row->addWidget(save);
    row->addWidget(check);
    row->addStretch();
    layout->addLayout(row);
    return page;
}

void WalletWin::render_wallet(const QJsonObject& doc) {
    balance_->setText(text_of(doc, "balance"));

    const QString reserved = text_of(doc, "reserved");
    reserved_->setVisible(!reserved.isEmpty());
    if (!reserved.isEmpty()) reserved_->setText(QStringLiteral("Reserved ") + reserved);

    const QString recv = text_of(doc, "recv");
    recv_->setText(recv);
    qr_->setText(recv);
    // An open request form follows the receive address (a new one made
    // current, or none after a lock).
    if (request_dialog_) request_dialog_->set_address(recv);

    const QJsonArray seed = doc.value(QLatin1String("seed")).toArray();
    if (!seed.isEmpty()) {
        QStringList pieces;
        for (int i = 0; i < seed.size(); ++i)
            pieces << QStringLiteral("%1. %2").arg(QString::number(i + 1), seed.at(i).toString());
        const QString words = pieces.join(QStringLiteral("    "));
        seed_words_->setText(words);
        seed_page_words_->setText(words);
    }
    const bool show_seed = doc.value(QLatin1String("show_seed")).toBool(false);
    seed_words_->setVisible(show_seed);
    hide_seed_->setVisible(show_seed);
    backup_seed_->setVisible(!show_seed);

    render_history(doc);
    render_addresses(doc);
    render_peers(doc);
}

void WalletWin::render_history(const QJsonObject& doc) {
    const QJsonArray history = doc.value(QLatin1String("history")).toArray();
    // Rebuilding clears the selection; that is not a user's choice, so it
    // must not hide the entry the detail panel shows.
    const QSignalBlocker quiet(history_->selectionModel());
    history_->setUpdatesEnabled(false);
    history_->setRowCount(0);
    history_->setRowCount(int(history.size()));
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    for (int r = 0; r < history.size(); ++r) {
        const QJsonObject e = history.at(r).toObject();
        const QString dir = text_of(e, "dir");
        const bool pending = dir == QLatin1String("pending");
        auto* dir_item = item(pending ? QStringLiteral("open") : dir, flags);
        const QColor& colour = dir == QLatin1String("in")    ? colour_in
                               : dir == QLatin1String("out") ? colour_out
                                                             : colour_gold;
        dir_item->setForeground(QBrush(colour));
        history_->setItem(r, 0, dir_item);
        history_->setItem(r, 1, item(text_of(e, "amount"), flags));
        history_->setItem(r, 2, item(text_of(e, "memo"), flags));
        const QString from = text_of(e, "from");
        const QString to = text_of(e, "to");
        history_->setItem(r, 3, item(from.isEmpty() ? QStringLiteral("—") : short_address(from), flags));
        history_->setItem(r, 4, item(to.isEmpty() ? QStringLiteral("—") : short_address(to), flags));
        const QString height =
            pending ? QStringLiteral("%1/%2").arg(QString::number(json_int(e.value(QLatin1String("acks")))),
                                                  QString::number(json_int(e.value(QLatin1String("need")))))
                    : QStringLiteral("h") + QString::number(json_int(e.value(QLatin1String("height"))));
        history_->setItem(r, 5, item(height, flags));
    }
    history_->setUpdatesEnabled(true);
}

void WalletWin::render_addresses(const QJsonObject& doc) {
    const QJsonArray list = doc.value(QLatin1String("addresses")).toArray();
    addresses_->setUpdatesEnabled(false);
    addresses_->setRowCount(0);
    addresses_->setRowCount(int(list.size()));
    for (int r = 0; r < list.size(); ++r) {
        const QJsonObject e = list.at(r).toObject();
        const bool current = e.value(QLatin1String("current")).toBool(false);
        const qint64 index = json_int(e.value(QLatin1String("index")));
        const QString address = text_of(e, "address");
        addresses_->setItem(r, 0, item(QString::number(index), Qt::ItemIsEnabled));
        auto* addr_item = item(address, Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        if (current) addr_item->setForeground(QBrush(colour_gold));
        addresses_->setItem(r, 1, addr_item);
        addresses_->setItem(r, 2, item(current ? QStringLiteral("current") : QStringLiteral("previous"),
                                       Qt::ItemIsEnabled));

        auto* actions = new QWidget;
        auto* row = new QHBoxLayout(actions);
        // No margins of its own: the item padding already insets the row
        // from the cell's edges (see action_row_height).
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        if (!current) {
            auto* use = new QPushButton(QStringLiteral("Use"));
            use->setMinimumHeight(32);
            use->setProperty("idx", QVariant::fromValue<quint64>(quint64(index)));
            connect(use, &QPushButton::clicked, this, &WalletWin::onActivateAddr);
            row->addWidget(use);
        } else {
            row->addStretch();  // keeps "Copy" in line with the other rows
        }
        auto* copy = new QPushButton(QStringLiteral("Copy"));
        copy->setMinimumHeight(32);
        copy->setMinimumWidth(72);
        copy->setProperty("addr", address);
        connect(copy, &QPushButton::clicked, this, [this, copy] {
            copy_address(copy->property("addr").toString());
        });
        row->addWidget(copy);
        addresses_->setCellWidget(r, 3, actions);
    }
    addresses_->setUpdatesEnabled(true);
}

void WalletWin::render_peers(const QJsonObject& doc) {
    const QJsonArray peers = doc.value(QLatin1String("peers")).toArray();
    const int rows = std::min<int>(5, int(peers.size()));
    for (int i = 0; i < rows; ++i) {
        const QJsonObject p = peers.at(i).toObject();
        // The user may be typing in this field; a background render must
        // not replace what they have typed so far, also while the window
        // is not the active one (the field then keeps the window's focus
        // without having the application's).
        if (focusWidget() != node_fields_[i]) node_fields_[i]->setText(text_of(p, "addr"));
        const QString status = text_of(p, "status");
        const bool online = status == QLatin1String("online");
        peer_status_[i]->setText(status);
        const QString look = online ? QStringLiteral("color:#7dcea0; font-weight:700;")
                             : status == QLatin1String("offline") ? QStringLiteral("color:#e07a7a; font-weight:700;")
                                                                  : QStringLiteral("color:#9a917f;");
        // Setting a style sheet re-polishes the label; skip it when nothing
        // changed, which is the common case of a background sync.
        if (peer_status_[i]->styleSheet() != look) peer_status_[i]->setStyleSheet(look);
        peer_height_[i]->setText(online ? QStringLiteral("h") + QString::number(json_int(p.value(QLatin1String("height"))))
                                        : QStringLiteral("—"));
    }
}

}  // namespace zol::desktop
