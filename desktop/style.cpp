/*
 * Builds the wallet's one application style sheet and the helpers that give widgets the object
 * names it styles. setup_application installs that sheet and a 14-pixel font on the application.
 * muted, primary and card only set object names such as "muted", "primary" and "card". The sheet's
 * QLabel#muted, QPushButton#primary and QFrame#card rules turn those names into colours and
 * borders, so renaming one side without the other silently loses the look. set_heading_font gives
 * a label its own sheet, and short_address shortens long text for narrow columns.
 */
#include "style.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVector>
#include <QVBoxLayout>

namespace zol::desktop {

QString app_style_sheet() {
    // Equal-weight rules that come later win, so the :hover, :disabled and #primary button
    // variants follow the base QPushButton rule. The QTableWidget QLineEdit and QTableWidget
    // QPushButton rules are more specific and override sizes only inside tables. QLabel#bad is the
    // colour the scan dialog's show_error switches to.
    static const char* const rules[] = {
        "QMainWindow, QWidget { background: #0a0b0f; color: #e8e4d9; font-size: 14px; }",
        "QLabel { color: #e8e4d9; }",
        "QLabel#muted { color: #9a917f; }",
        "QLabel#gold { color: #e6c27a; }",
        "QLabel#ember { color: #e25b2a; }",
        "QLabel#ok { color: #7dcea0; }",
        "QLabel#bad { color: #e07a7a; }",
        "QLabel#bronze { color: #c4a574; }",
        "QLineEdit, QPlainTextEdit { background: #1c202a; color: #e8e4d9; border: 1px solid #2e323e; "
        "border-radius: 6px; padding: 10px 12px; min-height: 36px; font-size: 15px; "
        "selection-background-color: #5a2a1c; }",
        "QTableWidget QLineEdit { min-height: 34px; padding: 8px 10px; font-size: 15px; }",
        "QPushButton { background: #1e222c; color: #e8e4d9; border: 1px solid #2e323e; border-radius: 8px; "
        "padding: 8px 16px; min-height: 34px; }",
        "QTableWidget QPushButton { min-height: 30px; min-width: 72px; padding: 6px 14px; font-size: 13px; }",
        "QPushButton:hover { background: #30261f; border-color: #e6c27a; }",
        "QPushButton:disabled { color: #58544e; background: #14161c; }",
        "QPushButton#primary { background: #e25b2a; color: #1a120c; font-weight: 700; border: none; }",
        "QPushButton#primary:hover { background: #f06a38; }",
        "QPushButton#primary:disabled { background: #4a2a1e; color: #8a6a5a; }",
        "QProgressBar { background: #161921; color: #e8e4d9; border: 1px solid #2e323e; border-radius: 6px; "
        "text-align: center; min-height: 18px; font-size: 12px; }",
        "QProgressBar::chunk { background: #b8893a; border-radius: 5px; }",
        "QTabWidget::pane { border: 1px solid #2e323e; border-radius: 8px; background: #0a0b0f; top: -1px; }",
        "QTabBar::tab { background: transparent; color: #9a917f; padding: 8px 14px; margin: 2px; "
        "border-radius: 7px; }",
        "QTabBar::tab:selected { background: #1c1816; color: #e6c27a; border: 1px solid #5a3424; }",
        "QTabBar::tab:disabled { color: #4a4640; }",
        "QTableWidget { background: #161921; alternate-background-color: #12141a; color: #e8e4d9; "
        "gridline-color: #2e323e; border: 1px solid #2e323e; border-radius: 8px; "
        "selection-background-color: #5a2a1c; selection-color: #e6c27a; }",
        "QHeaderView::section { background: #0e0f14; color: #9a917f; border: none; "
        "border-bottom: 1px solid #2e323e; padding: 8px 10px; font-weight: 600; font-size: 12px; }",
        "QTableWidget::item { padding: 6px 8px; }",
        "QFrame#card { background: #161921; border: 1px solid #2e323e; border-radius: 12px; }",
        "QStatusBar { background: #0e0f14; color: #9a917f; border-top: 1px solid #2e323e; }",
        "QScrollArea { border: none; background: transparent; }",
    };
    QStringList lines;
    for (const char* rule : rules) lines << QString::fromUtf8(rule);
    // The rules are joined with newlines into one sheet string, one rule per line.
    return lines.join(QLatin1Char('\n'));
}

void setup_application(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("ZOL-Wallet"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZOL-Wallet"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zol-wallet"));
    // Starting from the current application font changes only the pixel size, and 14 matches the
    // font-size the sheet sets on every widget.
    QFont font = QApplication::font();
    font.setPixelSize(14);
    QApplication::setFont(font);
    app.setStyleSheet(app_style_sheet());
}

QLabel* muted(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("muted"));
    // Word wrap lets a long muted hint grow in height rather than widen the layout.
    label->setWordWrap(true);
    return label;
}

QPushButton* primary(const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("primary"));
    return button;
}

QFrame* card(QWidget* inner) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(frame);
    // The 16-pixel margins keep the inner widget clear of the 12-pixel rounded border that the
    // QFrame#card rule draws.
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(inner);
    return frame;
}

void set_heading_font(QLabel* label, int pixel_size) {
    QFont font = QApplication::font();
    font.setPixelSize(pixel_size);
    // With a size of 20, the label gets a 20-pixel bold font here and then its own sheet
    // "font-size: 20px; font-weight: bold;".
    font.setWeight(QFont::Bold);
    label->setFont(font);
    // "bold", not 700: the style sheet maps a number n to the weight n / 8
    // (87, heavier than bold), while "bold" keeps the weight setFont gave.
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: bold;").arg(pixel_size));
}

QString short_address(const QString& text) {
    // Counted in code points, so a character outside the basic plane is
    // never cut in half.
    const QVector<uint> points = text.toUcs4();
    // Text of 14 or fewer code points comes back unchanged. A 20-point address keeps points 0–5,
    // then "...", then points 15–19, which makes 14 points, so the result is never longer than the
    // input.
    if (points.size() <= 14) return text;
    return QString::fromUcs4(points.constData(), 6) + QStringLiteral("...") +
           QString::fromUcs4(points.constData() + points.size() - 5, 5);
}

}  // namespace zol::desktop
