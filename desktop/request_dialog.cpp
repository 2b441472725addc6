/*
 * Builds the payment-request dialog: amount and memo fields, a gold QR card, the request text, a
 * Copy button and a status line. Each edit of amount or memo, and each new address from
 * set_address(), runs refresh(), which asks the core's zol_make_request for a request. A reply
 * whose "ok" is true fills the label and the QR code and enables Copy; any other reply clears them
 * and shows the core's error. copy() puts the current request text on the clipboard.
 */
#include "request_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gold_qr.h"
#include "style.h"
#include "zol.h"

namespace zol::desktop {

RequestDialog::RequestDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Payment request"));
    resize(640, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Request"));
    title->setObjectName(QStringLiteral("gold"));
    layout->addWidget(title);
    layout->addWidget(muted(QStringLiteral("The payer scans the code or pastes the text; amount and memo fill in.")));

    auto* form_box = new QWidget;
    auto* form = new QFormLayout(form_box);
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    amount_ = new QLineEdit;
    amount_->setPlaceholderText(QStringLiteral("0,00001"));
    memo_ = new QLineEdit;
    memo_->setPlaceholderText(QStringLiteral("what it is for"));
    form->addRow(muted(QStringLiteral("Amount")), amount_);
    form->addRow(muted(QStringLiteral("Memo \u2014 only the two of you can read this")), memo_);
    layout->addWidget(form_box);

    auto* shown_box = new QWidget;
    auto* shown = new QHBoxLayout(shown_box);
    shown->setContentsMargins(0, 0, 0, 0);
    shown->setSpacing(16);
    qr_ = new GoldQr;
    // GoldQr centres the code and its three-module quiet zone inside this fixed square, whatever
    // the module count.
    qr_->setFixedSize(240, 240);
    shown->addWidget(qr_, 0, Qt::AlignTop);
    auto* info_box = new QWidget;
    auto* info = new QVBoxLayout(info_box);
    info->setContentsMargins(0, 0, 0, 0);
    info->addWidget(muted(QStringLiteral("Request text")));
    uri_label_ = new QLabel;
    uri_label_->setObjectName(QStringLiteral("bronze"));
    uri_label_->setTextFormat(Qt::PlainText);
    uri_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    uri_label_->setWordWrap(true);
    info->addWidget(uri_label_);
    auto* copy_row = new QHBoxLayout;
    copy_ = new QPushButton(QStringLiteral("Copy"));
    copy_row->addWidget(copy_);
    copy_row->addStretch();
    info->addLayout(copy_row);
    // Refusals from the core and the copy notice; never markup.
    status_ = new QLabel;
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->hide();
    info->addWidget(status_);
    info->addStretch();
    shown->addWidget(info_box, 1);
    layout->addWidget(card(shown_box));

    auto* close_row = new QHBoxLayout;
    close_row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close_row->addWidget(close);
    layout->addLayout(close_row);

    // Every keystroke asks the core again, so the code and text always match what is typed.
    connect(amount_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(memo_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(copy_, &QPushButton::clicked, this, [this] { copy(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Runs once so the dialog opens in a settled state; with no address yet it asks for a wallet
    // and leaves Copy disabled.
    refresh();
}

RequestDialog::~RequestDialog() = default;

void RequestDialog::set_address(const QString& address) {
    // An unchanged address would give the same request, so the core call and the QR encoding are
    // skipped.
    if (address == address_) return;
    address_ = address;
    refresh();
}

void RequestDialog::refresh() {
    QJsonObject doc;
    if (address_.isEmpty()) {
        doc = QJsonObject{{"error", QStringLiteral("Open a wallet first.")}, {"ok", false}};
    } else {
        // The toUtf8() temporaries live until the end of this full expression, so the three
        // pointers stay valid for the whole call.
        char* reply = zol_make_request(address_.toUtf8().constData(), amount_->text().toUtf8().constData(),
                                       memo_->text().toUtf8().constData());
        // A null reply, or text that is not a JSON object, gives an empty object; its "ok" reads
        // false, so the status shows "No request.".
        doc = reply ? QJsonDocument::fromJson(QByteArray(reply)).object() : QJsonObject();
        zol_free(reply);
    }
    if (!doc.value(QLatin1String("ok")).toBool()) {
        // Clearing uri_ on failure makes copy() do nothing, so a stale request can never reach the
        // clipboard.
        uri_.clear();
        qr_->setText(QString());
        uri_label_->clear();
        copy_->setEnabled(false);
        const QString error = doc.value(QLatin1String("error")).toString();
        set_status(error.isEmpty() ? QStringLiteral("No request.") : error, false);
        return;
    }
    uri_ = doc.value(QLatin1String("uri")).toString();
    uri_label_->setText(uri_);
    copy_->setEnabled(true);
    qr_->setText(uri_);
    // A module count of 0 means the core could not encode the text; the request stays valid and
    // copyable, only the code is missing.
    if (qr_->moduleCount() == 0) {
        // A long memo of many-byte characters can outgrow the largest code.
        set_status(QStringLiteral("Too long for a QR code \u2014 shorten the memo, or copy the text."), false);
    } else {
        status_->hide();
    }
}

void RequestDialog::set_status(const QString& text, bool good) {
    status_->setText(text);
    status_->setObjectName(good ? QStringLiteral("ok") : QStringLiteral("bad"));
    // Changing the object name does not restyle the label by itself; unpolish and polish re-apply
    // the style sheet rules chosen by "ok" or "bad".
    status_->style()->unpolish(status_);
    status_->style()->polish(status_);
    status_->show();
}

void RequestDialog::copy() {
    if (uri_.isEmpty()) return;
    QApplication::clipboard()->setText(uri_);
    set_status(QStringLiteral("Request copied."), true);
}

}  // namespace zol::desktop
