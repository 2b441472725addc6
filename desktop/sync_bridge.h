// The hand-over point between the window and its detached background sync
// threads. A thread posts its result only while the window is attached;
// the window detaches in its destructor, under the same lock, so a result
// that arrives later is simply released instead of being posted to an
// object that no longer exists. Events already posted to a live window
// are discarded by Qt when it is destroyed.
#pragma once

#include <QByteArray>
#include <QMetaObject>

#include <mutex>

namespace zol::desktop {

class WalletWin;

struct SyncBridge {
    explicit SyncBridge(WalletWin* window) : win(window) {}

    // Stops further posts; returns once no post is in progress.
    void detach() {
        std::lock_guard<std::mutex> hold(mutex);
        win = nullptr;
    }

    // Runs post(window) on the calling thread while the window is still
    // attached; post must only queue work for the window's own thread.
    template <typename Post>
    void post_if_attached(Post&& post) {
        std::lock_guard<std::mutex> hold(mutex);
        if (win) post(win);
    }

    std::mutex mutex;
    WalletWin* win;
};

}  // namespace zol::desktop
