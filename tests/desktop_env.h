// Start-up shared by the desktop test programs: no display, and a private
// home so nothing a test does ever reads or writes a real wallet or peer list.
#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

namespace zol::desktop::test {

// Call before the QApplication is made; `home` must outlive it.
inline bool use_private_home(const QTemporaryDir& home) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!home.isValid()) return false;
    qputenv("HOME", home.path().toUtf8());
    qputenv("ZOL_WALLET_PATH", (home.path() + "/zol.wallet").toUtf8());
    qunsetenv("ZOL_DEFAULT_PEERS");
    return true;
}

}  // namespace zol::desktop::test
