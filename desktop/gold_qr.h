// The receive address as a QR code on a gold card. setText() asks the core
// for the module matrix (standard code, level M, smallest version); the
// paint event fills the widget with the card gradient and draws the dark
// modules centred, with a quiet zone of three modules on every side that
// the card itself provides. Without a text, or when the text cannot be
// encoded, only the card is drawn.
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QWidget>

namespace zol::desktop {

class GoldQr : public QWidget {
public:
    explicit GoldQr(QWidget* parent = nullptr);
    ~GoldQr() override;

    // Replaces the code shown; the empty text shows the card alone.
    void setText(const QString& text);

    // Modules per side (0: no code) and the n × n bytes '1' (dark) / '0'.
    int moduleCount() const { return n_; }
    const QByteArray& bits() const { return bits_; }

    // Where a code of n modules per side lands on a widget of the given
    // size: the side of one module and the top-left corner of the quiet
    // zone, so that the code with its quiet zone is centred.
    struct Geometry {
        double module = 0;
        QPointF origin;
    };
    static Geometry geometry(int n, int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int n_ = 0;
    QByteArray bits_;
};

}  // namespace zol::desktop
