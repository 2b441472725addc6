// The look of the desktop wallet: the application style sheet, the
// application-wide settings every window relies on, and the three small
// widget builders all pages use so that they look alike.
#pragma once

#include <QString>

class QApplication;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace zol::desktop {

// The whole style sheet, one rule per line, in the order in which later
// rules win over earlier ones of equal weight.
QString app_style_sheet();

// Application and display name "ZOL-Wallet", the window icon ":/icon.png"
// (when the resources are linked in), a 14-pixel font and the style sheet.
void setup_application(QApplication& app);

// A word-wrapped label with object name "muted".
QLabel* muted(const QString& text);

// A button with object name "primary" (the ember-coloured call to action).
QPushButton* primary(const QString& text);

// A frame with object name "card" whose vertical layout (margins 16,
// spacing 10) holds only the inner widget.
QFrame* card(QWidget* inner);

// Gives a label a bold font of the given pixel size. The application style
// sheet sets 14 pixels on every widget, which would override a font set
// with setFont alone, so the size also goes into the label's own style
// sheet, which takes precedence.
void set_heading_font(QLabel* label, int pixel_size);

// The text itself when it has at most 14 characters; otherwise its first 6
// characters, "..." and its last 5, so long addresses fit a table column.
QString short_address(const QString& text);

}  // namespace zol::desktop
