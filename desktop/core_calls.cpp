#include "core_calls.h"

#include <QMetaObject>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

#include "zol.h"

namespace zol::desktop {

CoreCalls::CoreCalls(QObject* receiver)
    : receiver_(receiver),
      thread_(new QThread),
      worker_(new QObject),
      pending_(std::make_shared<std::atomic<int>>(0)) {
    thread_->setObjectName(QStringLiteral("zol-core"));
    worker_->moveToThread(thread_);
    // The core's work (and the decryption threads it starts, which inherit
    // this) yields the processor to the window's thread first.
    QObject::connect(thread_, &QThread::started, worker_, [] { run_below_the_window(); }, Qt::DirectConnection);
    QObject::connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
}

CoreCalls::~CoreCalls() {
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void CoreCalls::run(std::function<QByteArray()> call, std::function<void(const QByteArray&)> done) {
    pending_->fetch_add(1);
    QObject* receiver = receiver_;
    auto pending = pending_;
    QMetaObject::invokeMethod(
        worker_,
        [call = std::move(call), done = std::move(done), receiver, pending]() mutable {
            const QByteArray result = call();
            // The receiver outlives this thread (its owner destroys the
            // calls first); an event posted to it that it never handled is
            // dropped with it.
            QMetaObject::invokeMethod(
                receiver,
                [done = std::move(done), result, pending] {
                    pending->fetch_sub(1);
                    done(result);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void run_below_the_window() {
    // On Linux a thread has a nice value of its own; threads it starts
    // inherit it.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0 && now < kCoreNice) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kCoreNice);
}

QByteArray take_text(char* text) {
    const QByteArray raw = text ? QByteArray(text) : QByteArray("{}");
    zol_free(text);
    return raw;
}

}  // namespace zol::desktop
