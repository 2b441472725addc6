#include "scan_dialog.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdint>
#include <limits>
#include <utility>

#include "style.h"
#include "zol.h"

namespace zol::desktop {

namespace {

// A camera frame every 80 ms: quick enough to feel live, slow enough that
// decoding each frame on the interface thread leaves it responsive.
constexpr int kFrameIntervalMs = 80;

// Qt maps a PNG "quality" q to the zlib level (100 − q) × 9 / 91, so 89 is
// level 1: the bytes only travel to the core in memory, and a large photo
// would otherwise take seconds to compress on the interface thread.
constexpr int kFastPngQuality = 89;

VideoDeviceSource& device_source() {
    static VideoDeviceSource source;
    return source;
}

std::unique_ptr<VideoDevice> default_device() {
    std::unique_ptr<VideoDevice> device;
    if (device_source()) device = device_source()();
    return device ? std::move(device) : system_video_device();
}

}  // namespace

void set_video_device_source(VideoDeviceSource source) {
    device_source() = std::move(source);
}

ScanDialog::ScanDialog(QWidget* parent, std::unique_ptr<VideoDevice> device) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Scan receive address"));
    setModal(true);
    resize(560, 520);

    auto* layout = new QVBoxLayout(this);
    preview_ = new QLabel(QStringLiteral("Camera…"));
    preview_->setTextFormat(Qt::PlainText);
    preview_->setMinimumSize(480, 320);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setStyleSheet(QStringLiteral("background:#111318; border:1px solid #2e323e; border-radius:12px;"));
    layout->addWidget(preview_, 1);

    // Decoder messages end up here, so never let them be read as markup.
    status_ = muted(QStringLiteral("Point the camera at the gold QR."));
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);

    auto* row = new QHBoxLayout;
    auto* image = new QPushButton(QStringLiteral("Image…"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    row->addWidget(image);
    row->addStretch();
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(image, &QPushButton::clicked, this, [this] { choose_image(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    camera_ = std::make_unique<Camera>(device ? std::move(device) : default_device());
    timer_ = new QTimer(this);
    timer_->setInterval(kFrameIntervalMs);
    connect(timer_, &QTimer::timeout, this, [this] { frame_step(); });
    if (camera_->open()) {
        timer_->start();
    } else {
        status_->setText(QStringLiteral("No camera — pick an image of the QR."));
        preview_->setText(QStringLiteral("No camera"));
    }
}

ScanDialog::~ScanDialog() {
    timer_->stop();
    // The camera releases the device when it goes, right after this.
}

void ScanDialog::done(int result) {
    // Whatever the outcome, the camera is of no further use: let it go now
    // rather than when the caller gets round to destroying the dialog.
    timer_->stop();
    camera_->release();
    QDialog::done(result);
}

void ScanDialog::choose_image() {
    // The chooser runs its own event loop; without the pause a camera frame
    // could accept this dialog underneath it.
    const bool was_scanning = timer_->isActive();
    timer_->stop();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("QR image"), QString(),
                                                      QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.webp)"));
    if (was_scanning && camera_->is_open()) timer_->start();
    if (path.isEmpty()) return;
    scan_image_file(path);
}

void ScanDialog::scan_image_file(const QString& path) {
    QImage picture;
    if (!picture.load(path)) {
        show_error(QStringLiteral("Could not read image."));
        return;
    }
    show_picture(picture);
    // The core reads PNG whatever the file was, so every picture goes to it
    // in that one form.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG", kFastPngQuality) || png.isEmpty()) {
        show_error(QStringLiteral("Could not read image."));
        return;
    }
    handle_reply(qr_decode_image(reinterpret_cast<const unsigned char*>(png.constData()), png.size()), true);
}

void ScanDialog::frame_step() {
    if (!camera_->is_open()) return;
    std::optional<CameraFrame> frame = camera_->frame();
    if (!frame || frame->picture.isNull()) return;
    show_picture(frame->picture);
    const qint64 pixels = static_cast<qint64>(frame->width) * frame->height;
    if (frame->width <= 0 || frame->height <= 0 || pixels > std::numeric_limits<int32_t>::max() ||
        static_cast<qint64>(frame->gray.size()) < pixels) {
        return;
    }
    // A frame without a code is the normal case while the user aims, so
    // failures stay silent and the next frame simply tries again.
    handle_reply(qr_decode_gray(frame->width, frame->height, frame->gray.data(), static_cast<int32_t>(pixels)),
                 false);
}

void ScanDialog::show_picture(const QImage& picture) {
    // Until the dialog is first shown its layout has not sized the label.
    if (!preview_->isVisible()) layout()->activate();
    const QSize box = preview_->contentsRect().size();
    if (box.isEmpty()) return;
    preview_->setPixmap(QPixmap::fromImage(picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void ScanDialog::handle_reply(char* reply, bool show_errors) {
    const QJsonObject doc = reply ? QJsonDocument::fromJson(QByteArray(reply)).object() : QJsonObject();
    zol_free(reply);
    const QJsonValue addr = doc.value(QLatin1String("addr"));
    if (doc.value(QLatin1String("ok")).toBool() && addr.isString() && !addr.toString().isEmpty()) {
        address_ = addr.toString();
        request_ = doc.contains(QLatin1String("amount"));
        amount_ = doc.value(QLatin1String("amount")).toString();
        memo_ = doc.value(QLatin1String("memo")).toString();
        timer_->stop();
        accept();
        return;
    }
    if (!show_errors) return;
    const QString error = doc.value(QLatin1String("error")).toString();
    show_error(error.isEmpty() ? QStringLiteral("No QR code found.") : error);
}

void ScanDialog::show_error(const QString& text) {
    status_->setText(text);
    status_->setObjectName(QStringLiteral("bad"));
    status_->style()->unpolish(status_);
    status_->style()->polish(status_);
}

}  // namespace zol::desktop
