// The "Request…" form of the Overview tab: an amount and a memo in, the
// payment request for the receive address the window shows out, as its
// gold QR code and its text with Copy. The request is made by the core
// (zol_make_request, which takes no lock, so typing never waits for a sync)
// every time a field or the address changes, so what is shown is always
// what the payer will read; a field the core refuses shows why, and then
// no code at all rather than an outdated one.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zol::desktop {

class GoldQr;

class RequestDialog : public QDialog {
    Q_OBJECT

public:
    explicit RequestDialog(QWidget* parent = nullptr);
    ~RequestDialog() override;

    // The address asked to be paid (empty: no wallet open); makes the
    // request again when it changed.
    void set_address(const QString& address);

    // Makes the request again from the address and the fields.
    void refresh();

    // The request text shown; empty while the fields are refused.
    const QString& uri() const { return uri_; }

    // For tests and screenshots: the parts the user sees.
    QLineEdit* amount_field() const { return amount_; }
    QLineEdit* memo_field() const { return memo_; }
    GoldQr* qr() const { return qr_; }
    QLabel* uri_label() const { return uri_label_; }
    QLabel* status_label() const { return status_; }
    QPushButton* copy_button() const { return copy_; }

private:
    void set_status(const QString& text, bool good);
    void copy();

    QLineEdit* amount_ = nullptr;
    QLineEdit* memo_ = nullptr;
    GoldQr* qr_ = nullptr;
    QLabel* uri_label_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* copy_ = nullptr;
    QString address_;
    QString uri_;
};

}  // namespace zol::desktop
