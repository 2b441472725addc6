// The dialog that reads a recipient's receive address from a QR code, live
// from a video camera or from an image file the user picks. Capture is done
// here (through Camera); recognition is left to the core's qr_decode_gray
// for camera frames and qr_decode_image for image files, which always get
// the picture encoded as PNG.
//
// A code holding a payment request gives its amount and memo as well.
// The dialog ends accepted only with a non-empty address(). Camera frames
// that hold no address change nothing but the preview; a picked image that
// holds none shows why in the status line. The camera is released as soon
// as the dialog is finished (accepted or rejected) and again on destruction.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

#include "camera.h"

class QLabel;
class QTimer;

namespace zol::desktop {

// Makes the video device a dialog captures from when it is given none of
// its own.
using VideoDeviceSource = std::function<std::unique_ptr<VideoDevice>()>;

// Replaces that source for every dialog built afterwards; an empty source
// restores the kernel's video devices. Lets a test run the window's scan
// action against a fake camera.
void set_video_device_source(VideoDeviceSource source);

class ScanDialog : public QDialog {
    Q_OBJECT

public:
    // Builds the dialog and opens the camera on device (the current source
    // when null). Without a camera the preview says "No camera" and only
    // the image path is offered.
    explicit ScanDialog(QWidget* parent = nullptr, std::unique_ptr<VideoDevice> device = nullptr);
    ~ScanDialog() override;

    // The address that was read; empty until a code with an address is read.
    const QString& address() const { return address_; }

    // Whether the code was a payment request with an amount or a memo, and
    // what it asks for: the amount as the wallet writes it ("" when none)
    // and the memo.
    bool is_request() const { return request_; }
    const QString& amount() const { return amount_; }
    const QString& memo() const { return memo_; }

    // "Image…": asks for an image file and scans it; nothing when none is
    // chosen.
    void choose_image();

    // Loads the image file at path, shows it and scans it, showing any
    // failure in the status line.
    void scan_image_file(const QString& path);

    // One tick of the frame timer: shows the waiting camera frame, if any,
    // and scans it without showing failures.
    void frame_step();

    // Stops the frame timer and releases the camera before finishing.
    void done(int result) override;

    // For tests and the window: the parts the user sees.
    QLabel* preview_label() const { return preview_; }
    QLabel* status_label() const { return status_; }
    QTimer* frame_timer() const { return timer_; }
    const Camera& camera() const { return *camera_; }

private:
    void show_picture(const QImage& picture);
    void handle_reply(char* reply, bool show_errors);
    void show_error(const QString& text);

    std::unique_ptr<Camera> camera_;
    QLabel* preview_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* timer_ = nullptr;
    QString address_;
    bool request_ = false;
    QString amount_;
    QString memo_;
};

}  // namespace zol::desktop
