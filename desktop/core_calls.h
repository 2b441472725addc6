// The window's calls into the core run here, on a thread of their own, one
// after another in the order they were asked for; each result goes back to
// the window's thread. So the window never waits for a node, for the key
// derivation of a passphrase, or for a background sync that holds the
// session.
#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace zol::desktop {

class CoreCalls {
public:
    // Results are handed to done on receiver's thread. The receiver's owner
    // destroys this object before the receiver.
    explicit CoreCalls(QObject* receiver);
    // Waits for the call that is running; calls not yet begun are dropped.
    ~CoreCalls();
    CoreCalls(const CoreCalls&) = delete;
    CoreCalls& operator=(const CoreCalls&) = delete;

    // Runs call on the core thread after those queued before it, then
    // done(result) on the receiver's thread.
    void run(std::function<QByteArray()> call, std::function<void(const QByteArray&)> done);

    // Calls queued or running whose results have not been handed over yet.
    int pending() const { return pending_->load(); }

private:
    QObject* receiver_;
    QThread* thread_;
    QObject* worker_;
    std::shared_ptr<std::atomic<int>> pending_;
};

// How much lower than the window the core's threads run (a nice value): a
// sync keeps both cores busy with trial decryption, and the window must
// still get the processor at once when it has something to draw.
inline constexpr int kCoreNice = 10;

// Lowers the calling thread to kCoreNice (never raises it).
void run_below_the_window();

// A core call's text as bytes, released with zol_free ("{}" for none).
QByteArray take_text(char* text);

}  // namespace zol::desktop
