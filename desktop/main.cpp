// The desktop wallet: one window over the core's wallet session.
#include <QApplication>

#include "style.h"
#include "wallet_win.h"
#include "zol.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    zol::desktop::setup_application(app);
    if (zol_init() != 0) return 1;
    int status = 0;
    {
        zol::desktop::WalletWin window;
        window.show();
        status = app.exec();
    }
    zol::desktop::wait_for_background_sync();
    return status;
}
