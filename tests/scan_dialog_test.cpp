// The scanning dialog against a fake video device and image files written
// by the test, on Qt's offscreen platform: no camera, no display. QR codes
// are drawn from the core's own encoder; recognition is the real core.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop_env.h"
#include "keys.h"
#include "scan_dialog.h"
#include "style.h"
#include "wallet_win.h"
#include "zol.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace zol::desktop {
namespace {

/*---- A fake camera ----*/

// What the fake device holds and did; shared with the test so it can be
// inspected after the dialog (and with it the device) is gone.
struct FakeState {
    // Each entry is a fourcc and size in the form S_FMT builds, e.g. "YUYV 640x480"; any other
    // pair fails with EINVAL, so a test chooses the one format the dialog can end up using.
    std::set<std::string> accepts;  // "YUYV 640x480": what S_FMT takes on /dev/video0
    // When false, open fails with ENOENT for every path, as if no device were attached.
    bool present = true;            // whether /dev/video0 exists at all
    // Names of the calls in the order made, so a test can check the order in which the camera is
    // released.
    std::vector<std::string> log;
    // Descriptors and mappings still held; holds_nothing() needs both sets empty and streaming
    // off.
    std::set<int> open_fds;
    std::set<void*> maps;
    bool streaming = false;
    // One buffer sized for a 1280×720 YUYV frame at two bytes a pixel; map hands out this same
    // memory each time and refuses longer lengths.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1280 * 720 * 2);
    // Each dequeue takes the front entry; an empty queue makes DQBUF fail with EAGAIN, the way a
    // non-blocking device reports that no frame is ready.
    std::deque<std::string> frames;  // what the next dequeues deliver
    // Counts successful dequeues only.
    int dequeued = 0;

    bool holds_nothing() const { return open_fds.empty() && maps.empty() && !streaming; }
    // Counts exact matches in the log, e.g. count("close") stays 1 when a dialog that already let
    // the camera go is destroyed.
    int count(const std::string& entry) const { return static_cast<int>(std::count(log.begin(), log.end(), entry)); }
};

// Turns a V4L2 pixel format code into its four characters, lowest byte first, so V4L2_PIX_FMT_YUYV
// gives "YUYV".
std::string fourcc_text(uint32_t f) {
    return {static_cast<char>(f & 0xFF), static_cast<char>((f >> 8) & 0xFF), static_cast<char>((f >> 16) & 0xFF),
            static_cast<char>((f >> 24) & 0xFF)};
}

// Answers the VideoDevice calls from a FakeState and records each call there; the state is shared,
// so it outlives the device the dialog owns.
class FakeDevice final : public VideoDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}

    int open(const std::string& path) override {
        if (path != "/dev/video0" || !s_->present) {
            errno = ENOENT;
            return -1;
        }
        // Descriptors start at 40 and rise, so each open gets a fresh one.
        const int fd = next_fd_++;
        s_->open_fds.insert(fd);
        s_->log.push_back("open");
        return fd;
    }
    int close(int fd) override {
        s_->log.push_back("close");
        // Logs even a close of an unknown descriptor, but returns -1 for it.
        return s_->open_fds.erase(fd) ? 0 : -1;
    }
    void* map(int fd, std::size_t length, off_t) override {
        if (!s_->open_fds.count(fd) || length > s_->buffer.size()) return MAP_FAILED;
        s_->log.push_back("map");
        // Mappings are keyed by address and every map returns the same buffer, so the set holds at
        // most one entry.
        s_->maps.insert(s_->buffer.data());
        return s_->buffer.data();
    }
    int unmap(void* address, std::size_t) override {
        s_->log.push_back("unmap");
        return s_->maps.erase(address) ? 0 : -1;
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        // Every request on a descriptor that is not open fails with EBADF, so use after close
        // shows up as an error.
        if (!s_->open_fds.count(fd)) {
            errno = EBADF;
            return -1;
        }
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            std::memset(cap, 0, sizeof *cap);
            // Claims capture and streaming support, the capabilities a streaming capture device
            // reports.
            cap->capabilities = cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            // Rebuilds the asked format as text in the same form as accepts, so the check is an
            // exact match on code, width and height.
            const std::string asked = fourcc_text(f->fmt.pix.pixelformat) + " " +
                                      std::to_string(f->fmt.pix.width) + "x" + std::to_string(f->fmt.pix.height);
            if (!s_->accepts.count(asked)) {
                errno = EINVAL;
                return -1;
            }
            // Only YUYV gets a row stride, width × 2 bytes (1280 for 640 pixels); other formats
            // report 0.
            f->fmt.pix.bytesperline = f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? f->fmt.pix.width * 2 : 0;
            return 0;
        }
        case VIDIOC_REQBUFS:
            return 0;
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // One buffer at offset 0, as large as the whole fake buffer.
            b->length = static_cast<uint32_t>(s_->buffer.size());
            b->m.offset = 0;
            return 0;
        }
        case VIDIOC_QBUF:
            return 0;
        case VIDIOC_DQBUF: {
            if (s_->frames.empty()) {
                errno = EAGAIN;
                return -1;
            }
            const std::string bytes = std::move(s_->frames.front());
            s_->frames.pop_front();
            // Copies up to the buffer's size and reports the delivery's length as bytesused; a
            // short delivery, e.g. 1000 bytes where a 640×480 YUYV frame needs 614400, tells the
            // dialog too few bytes arrived.
            std::memcpy(s_->buffer.data(), bytes.data(), std::min(bytes.size(), s_->buffer.size()));
            static_cast<v4l2_buffer*>(arg)->bytesused = static_cast<uint32_t>(bytes.size());
            ++s_->dequeued;
            return 0;
        }
        case VIDIOC_STREAMON:
            s_->log.push_back("streamon");
            s_->streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            s_->log.push_back("streamoff");
            s_->streaming = false;
            return 0;
        // Any other request fails with ENOTTY, the error for an ioctl the device does not support.
        default:
            errno = ENOTTY;
            return -1;
        }
    }

private:
    std::shared_ptr<FakeState> s_;
    int next_fd_ = 40;
};

// A present camera whose S_FMT takes only the listed formats and sizes.
std::shared_ptr<FakeState> camera_taking(std::set<std::string> accepts) {
    auto s = std::make_shared<FakeState>();
    s->accepts = std::move(accepts);
    return s;
}

// A camera that is not there: opening fails, so the dialog can only scan image files.
std::shared_ptr<FakeState> no_camera() {
    auto s = std::make_shared<FakeState>();
    s->present = false;
    return s;
}

// The source every dialog without a device of its own gets in this test:
// no camera at all, so a real one is never opened.
void use_no_camera() {
    // Every call of the source builds a fresh device over its own absent camera.
    set_video_device_source([] { return std::make_unique<FakeDevice>(no_camera()); });
}

// The dialog owns the device; the test keeps the shared state to inspect it afterwards.
std::unique_ptr<ScanDialog> dialog_on(const std::shared_ptr<FakeState>& s) {
    return std::make_unique<ScanDialog>(nullptr, std::make_unique<FakeDevice>(s));
}

/*---- Pictures ----*/

QString address_of(uint8_t fill) {
    // Each fill byte makes a different address, so results from different cases can be told apart.
    PublicKey pk;
    pk.fill(fill);
    return QString::fromStdString(encode_address(pk));
}

// A grayscale picture of the given size, white, with the core's QR code of
// text drawn in its middle at module pixels per module.
QImage qr_picture(const QString& text, QSize size = {640, 480}, int module = 6) {
    // The encoder returns JSON text with the matrix side n and bits, n × n characters row by row
    // where '1' is a dark module; the text is freed with zol_free once parsed.
    char* reply = qr_encode_text(text.toUtf8().constData());
    const QJsonObject m = QJsonDocument::fromJson(QByteArray(reply)).object();
    zol_free(reply);
    const int n = m.value("n").toInt();
    const QString bits = m.value("bits").toString();
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(255);
    // A missing or malformed matrix fails the test but still returns the white picture, so the
    // caller carries on.
    if (n <= 0 || bits.size() != n * n) {
        ADD_FAILURE() << "the encoder gave no matrix for " << text.toStdString();
        return image;
    }
    QPainter p(&image);
    // Centres the code: for n = 25 and 6-pixel modules it spans 150 pixels, so on 640×480 it
    // starts at (245, 165).
    const int left = (size.width() - n * module) / 2, top = (size.height() - n * module) / 2;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (bits[r * n + c] == QLatin1Char('1')) p.fillRect(left + c * module, top + r * module, module, module, Qt::black);
    return image;
}

QImage blank_picture() {
    QImage image(640, 480, QImage::Format_Grayscale8);
    image.fill(200);
    return image;
}

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The picture as a camera delivers it in YUYV (studio-range BT.601), rows
// back to back, each pair of pixels sharing the mean of their colour.
std::string to_yuyv(const QImage& picture) {
    // Converting first lets any input format, grayscale included, be read as three bytes per
    // pixel.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::string out;
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* row = rgb.constScanLine(y);
        // Pixels go in pairs, and with an odd width the last one is dropped; a 640×480 picture
        // gives 640 × 480 × 2 = 614400 bytes.
        for (int x = 0; x + 1 < rgb.width(); x += 2) {
            int luma[2], u = 0, v = 0;
            for (int k = 0; k < 2; ++k) {
                const int r = row[3 * (x + k)], g = row[3 * (x + k) + 1], b = row[3 * (x + k) + 2];
                // Integer BT.601 studio range: white (255, 255, 255) gives luma 16 + 219 = 235 and
                // chroma 128; black gives luma 16 and chroma 128.
                luma[k] = 16 + ((66 * r + 129 * g + 25 * b + 128) >> 8);
                u += 128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8);
                v += 128 + ((112 * r - 94 * g - 18 * b + 128) >> 8);
            }
            out += static_cast<char>(clamp_byte(luma[0]));
            // u and v hold the sums over the pair, so halving gives their mean, written in the
            // order Y0 U Y1 V.
            out += static_cast<char>(clamp_byte(u / 2));
            out += static_cast<char>(clamp_byte(luma[1]));
            out += static_cast<char>(clamp_byte(v / 2));
        }
    }
    return out;
}

// Encodes in memory at quality 90, the form an MJPG camera delivers.
std::string to_jpeg(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "JPEG", 90));
    return bytes.toStdString();
}

// A desk-like scene for the preview screenshot: a warm gradient with a card
// carrying a code that is not an address, so the dialog keeps scanning.
QImage desk_scene() {
    // The code on the card holds a web address, which the dialog does not accept, so the
    // screenshot shows live scanning rather than a result.
    QImage scene(640, 480, QImage::Format_RGB888);
    QPainter p(&scene);
    QLinearGradient g(0, 0, 640, 480);
    g.setColorAt(0, QColor(70, 58, 44));
    g.setColorAt(1, QColor(24, 22, 20));
    p.fillRect(scene.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(230, 194, 122));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(190, 90, 260, 300), 18, 18);
    // The code is drawn at 210×210 so it fits on the 260×300 card with a margin around it.
    p.drawImage(QPoint(215, 115), qr_picture(QStringLiteral("https://example.org/"), {210, 210}, 6));
    return scene;
}

/*---- Helpers ----*/

// Runs the dialog modally, as the window does, and gives up after a few
// seconds so a fault cannot hang the test.
int run_modal(ScanDialog& dialog) {
    // If the dialog has not ended within 5 seconds the timer rejects it, so exec returns Rejected
    // and the test fails instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, &QDialog::reject);
    guard.start(5000);
    return dialog.exec();
}

QPushButton* button(QWidget* parent, const QString& text) {
    // Returns the first button with exactly this text, or null, which callers check before use.
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

void expect_quiet_status(const ScanDialog& d, const QString& text) {
    EXPECT_EQ(d.status_label()->text(), text);
    // The object name selects the style sheet rule; "muted" is the quiet style used for guidance.
    EXPECT_EQ(d.status_label()->objectName(), QStringLiteral("muted"));
}

void expect_error(const ScanDialog& d, const QString& text) {
    EXPECT_EQ(d.status_label()->text(), text);
    // An error uses "bad" and leaves the dialog open and not accepted, with no address, so the
    // user can try again.
    EXPECT_EQ(d.status_label()->objectName(), QStringLiteral("bad"));
    // The application style sheet's colour for "bad" is in effect.
    EXPECT_EQ(d.status_label()->palette().color(d.status_label()->foregroundRole()).name(),
              QStringLiteral("#e07a7a"));
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.address().isEmpty());
}

bool shows_picture(const ScanDialog& d) {
    // A non-null pixmap on the preview label means a picture is shown rather than text such as "No
    // camera".
    return !d.preview_label()->pixmap(Qt::ReturnByValue).isNull();
}

class ScanDialogTest : public ::testing::Test {
protected:
    // Removed, with every file in it, when the fixture ends.
    QTemporaryDir dir;

    // A null format lets Qt pick one from the name's suffix.
    QString save(const QString& name, const QImage& image, const char* format = nullptr) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }
};

/*---- Construction ----*/

TEST_F(ScanDialogTest, LayoutTextsAndStylesWithACamera) {
    // The camera takes YUYV at 640×480, so building the dialog opens it and starts streaming
    // before the dialog is shown.
    auto cam = camera_taking({"YUYV 640x480"});
    auto d = dialog_on(cam);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Scan receive address"));
    EXPECT_TRUE(d->isModal());
    EXPECT_EQ(d->size(), QSize(560, 520));
    EXPECT_EQ(d->preview_label()->text(), QStringLiteral("Camera…"));
    EXPECT_EQ(d->preview_label()->minimumSize(), QSize(480, 320));
    EXPECT_EQ(d->preview_label()->alignment(), Qt::AlignCenter);
    EXPECT_EQ(d->preview_label()->styleSheet(),
              QStringLiteral("background:#111318; border:1px solid #2e323e; border-radius:12px;"));
    expect_quiet_status(*d, QStringLiteral("Point the camera at the gold QR."));
    EXPECT_TRUE(d->status_label()->wordWrap());
    EXPECT_TRUE(d->status_label()->alignment() & Qt::AlignHCenter);
    // Both labels can show text from outside (decoder messages).
    EXPECT_EQ(d->preview_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(d->status_label()->textFormat(), Qt::PlainText);
    // Frames are polled every 80 ms from construction on.
    EXPECT_TRUE(d->frame_timer()->isActive());
    EXPECT_EQ(d->frame_timer()->interval(), 80);
    EXPECT_TRUE(cam->streaming);

    // "Image…" on the left, "Cancel" on the right.
    d->show();
    // Geometry is only laid out once the dialog is shown and events have run.
    QApplication::processEvents();
    QPushButton* image = button(d.get(), QStringLiteral("Image…"));
    QPushButton* cancel = button(d.get(), QStringLiteral("Cancel"));
    ASSERT_TRUE(image && cancel);
    EXPECT_LT(image->geometry().right(), cancel->geometry().left());
    EXPECT_LT(image->geometry().left(), d->width() / 2);
    EXPECT_GT(cancel->geometry().right(), d->width() / 2);
    // The preview takes the room the buttons and status line leave.
    EXPECT_GT(d->preview_label()->height(), 380);
}

TEST_F(ScanDialogTest, NoCameraShowsSoAndStillScansImages) {
    auto cam = no_camera();
    auto d = dialog_on(cam);
    EXPECT_EQ(d->preview_label()->text(), QStringLiteral("No camera"));
    expect_quiet_status(*d, QStringLiteral("No camera — pick an image of the QR."));
    // Without a device the timer never starts and nothing is held, yet an image file still scans
    // and accepts.
    EXPECT_FALSE(d->frame_timer()->isActive());
    EXPECT_FALSE(d->camera().is_open());
    EXPECT_TRUE(cam->holds_nothing());
    ASSERT_NE(button(d.get(), QStringLiteral("Image…")), nullptr);

    const QString want = address_of(7);
    d->scan_image_file(save("code.png", qr_picture(want)));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->address(), want);
}

/*---- Camera frames ----*/

TEST_F(ScanDialogTest, CameraFrameWithAnAddressAcceptsOnATimerTick) {
    const QString want = address_of(0x5a);
    struct Case {
        const char* accepts;
        std::function<std::string(const QImage&)> pack;
    };
    const Case cases[] = {{"YUYV 640x480", to_yuyv}, {"MJPG 640x480", to_jpeg}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accepts);
        auto cam = camera_taking({c.accepts});
        // Nothing ready, a frame without a code, then the code: scanning
        // goes on through the first two.
        cam->frames = {c.pack(blank_picture()), c.pack(qr_picture(want))};
        auto d = dialog_on(cam);
        ASSERT_TRUE(d->frame_timer()->isActive());
        // dequeued is 2 because the code frame was the last one read: acceptance came on that
        // tick.
        EXPECT_EQ(run_modal(*d), QDialog::Accepted);
        EXPECT_EQ(d->address(), want);
        EXPECT_EQ(cam->dequeued, 2);
        EXPECT_FALSE(d->frame_timer()->isActive());
        // Accepting let the camera go at once.
        EXPECT_TRUE(cam->holds_nothing());
    }
}

TEST_F(ScanDialogTest, CameraFramesWithoutAnAddressChangeOnlyThePreview) {
    auto cam = camera_taking({"YUYV 640x480"});
    auto d = dialog_on(cam);
    d->show();
    QApplication::processEvents();
    cam->frames = {to_yuyv(blank_picture()), to_yuyv(qr_picture(QStringLiteral("https://example.org/pay"))),
                   to_yuyv(blank_picture()).substr(0, 1000)};  // a short delivery makes no picture
    // frame_step runs one timer tick by hand; the fourth step finds the queue empty and must leave
    // everything as it was.
    for (int i = 0; i < 4; ++i) d->frame_step();
    EXPECT_EQ(cam->dequeued, 3);
    EXPECT_TRUE(shows_picture(*d));
    // The picture fits inside the label's border, keeping its 4:3 shape.
    const QSize shown = d->preview_label()->pixmap(Qt::ReturnByValue).size();
    EXPECT_LE(shown.width(), d->preview_label()->width());
    EXPECT_LE(shown.height(), d->preview_label()->height());
    // Width × 3 / height near 4 means the 640×480 frame was scaled evenly.
    EXPECT_NEAR(shown.width() * 3.0 / shown.height(), 4.0, 0.05);
    expect_quiet_status(*d, QStringLiteral("Point the camera at the gold QR."));
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->address().isEmpty());
    EXPECT_TRUE(d->frame_timer()->isActive());
}

/*---- Image files ----*/

TEST_F(ScanDialogTest, ImageFiles) {
    const QString want = address_of(0x21);
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a picture\n");
    junk.close();
    struct Case {
        const char* what;
        QString path;
        QString address;  // accepted with this address, or
        QString error;    // this error in the status line
        bool picture;     // the preview shows the file
    };
    // The dialog takes only the address: a zol: prefix and upper case are accepted, and even a
    // query whose amount a payment request would refuse still yields the address.
    const Case cases[] = {
        {"PNG with the bare address", save("a.png", qr_picture(want)), want, {}, true},
        // The core reads PNG only: other formats reach it re-encoded.
        {"JPEG with zol: and upper case", save("b.jpg", qr_picture("zol:" + want.toUpper()), "JPEG"), want, {}, true},
        {"BMP with a query after the address", save("c.bmp", qr_picture(want + "?amount=1,5"), "BMP"), want, {}, true},
        {"colour PNG with transparency", save("d.png", qr_picture(want).convertToFormat(QImage::Format_ARGB32)), want,
         {}, true},
        {"picture without a code", save("e.png", blank_picture()), {}, "No QR code found.", true},
        {"code with a web address", save("f.png", qr_picture("https://example.org/pay?to=someone")), {},
         "Not a ZOL address.", true},
        {"file that is not a picture", dir.filePath("junk.png"), {}, "Could not read image.", false},
        {"file that does not exist", dir.filePath("missing.png"), {}, "Could not read image.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh dialog with no camera for each case, so a result from one case cannot carry over
        // to the next.
        auto d = dialog_on(no_camera());
        d->scan_image_file(c.path);
        if (!c.address.isEmpty()) {
            EXPECT_EQ(d->result(), QDialog::Accepted);
            EXPECT_EQ(d->address(), c.address);
        } else {
            expect_error(*d, c.error);
        }
        // A file that decodes as a picture is shown even when it holds no code or no address; an
        // unreadable or missing file shows none.
        EXPECT_EQ(shows_picture(*d), c.picture);
    }
}

// An image error must not stop the camera: the timer stays active, and a later frame with an
// address still accepts.
TEST_F(ScanDialogTest, ImageErrorLeavesCameraScanningAndAFrameStillAccepts) {
    auto cam = camera_taking({"YUYV 640x480"});
    auto d = dialog_on(cam);
    d->scan_image_file(save("blank.png", blank_picture()));
    expect_error(*d, QStringLiteral("No QR code found."));
    EXPECT_TRUE(d->frame_timer()->isActive());
    const QString want = address_of(3);
    cam->frames = {to_yuyv(qr_picture(want))};
    d->frame_step();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->address(), want);
}

/*---- Releasing the camera ----*/

TEST_F(ScanDialogTest, CameraIsReleasedHoweverTheDialogEnds) {
    // Every way of ending the dialog must release the camera in the order streamoff, unmap, close.
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<ScanDialog>&)> end;
    };
    const Case cases[] = {
        {"window closed", [](auto& d) { d->close(); }},
        {"Cancel", [](auto& d) { button(d.get(), QStringLiteral("Cancel"))->click(); }},
        {"Escape", [](auto& d) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(d.get(), &esc);
         }},
        {"destroyed while open", [](auto& d) { d.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cam = camera_taking({"YUYV 640x480"});
        auto d = dialog_on(cam);
        d->show();
        QApplication::processEvents();
        ASSERT_TRUE(cam->streaming);
        // Clearing the log drops the set-up calls, so only what the ending does is compared.
        cam->log.clear();
        c.end(d);
        EXPECT_EQ(cam->log, (std::vector<std::string>{"streamoff", "unmap", "close"}));
        EXPECT_TRUE(cam->holds_nothing());
        // In the destroyed case d is null; in the others a dialog remains, and destroying it
        // afterwards must not close the device again.
        if (d) {
            EXPECT_EQ(d->result(), QDialog::Rejected);
            EXPECT_FALSE(d->isVisible());
            EXPECT_FALSE(d->frame_timer()->isActive());
            d.reset();  // nothing is released twice
            EXPECT_EQ(cam->count("close"), 1);
        }
    }
}

/*---- The window's scan action ----*/

TEST_F(ScanDialogTest, WindowScanReplacesTypedRecipient) {
    const QString want = address_of(0x44);
    auto cam = camera_taking({"YUYV 640x480"});
    cam->frames = {to_yuyv(qr_picture(want))};
    // The window builds its dialog through the device source, so the source is pointed at this
    // camera for the test.
    set_video_device_source([cam] { return std::make_unique<FakeDevice>(cam); });
    // Restores the no-camera source when the scope ends, including when an ASSERT returns early.
    struct Restore {
        ~Restore() { use_no_camera(); }
    } restore;
    {
        WalletWin win;
        win.show();
        QLineEdit* recipient = nullptr;
        for (QLineEdit* e : win.findChildren<QLineEdit*>())
            if (e->placeholderText() == QStringLiteral("zol1…")) recipient = e;
        ASSERT_NE(recipient, nullptr);
        recipient->setText(address_of(1));
        QTimer guard;  // a fault must not leave the modal dialog hanging
        guard.setSingleShot(true);
        // Closes whatever modal widget is active after 5 s, since the window runs the dialog
        // itself.
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        guard.start(5000);
        // The slot is called by name and returns only once the modal dialog has ended, so the
        // checks below see its result.
        ASSERT_TRUE(QMetaObject::invokeMethod(&win, "onScanTo"));
        EXPECT_EQ(recipient->text(), want);
        bool noticed = false;
        // The window confirms with a label in the "ok" style.
        for (QLabel* l : win.findChildren<QLabel*>())
            noticed |= l->text() == QStringLiteral("Address from QR.") && l->objectName() == QStringLiteral("ok");
        EXPECT_TRUE(noticed);
        // The window's dialog has ended by now, and with it every hold on the camera.
        EXPECT_TRUE(cam->holds_nothing());
    }
}

/*---- Screenshots ----*/

TEST_F(ScanDialogTest, Screenshots) {
    // Screenshots go under the build directory given by ZOL_BINARY_DIR.
    const QString shots = QStringLiteral(ZOL_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    auto shot = [&](ScanDialog& d, const char* name) {
        d.show();
        QApplication::processEvents();
        EXPECT_TRUE(d.grab().save(shots + "/" + name + ".png"));
    };

    auto cam = camera_taking({"YUYV 640x480"});
    auto live = dialog_on(cam);
    live->show();
    QApplication::processEvents();
    // One frame of the desk scene is dequeued by hand; its code is not an address, so the dialog
    // stays open for the grab.
    cam->frames = {to_yuyv(desk_scene())};
    live->frame_step();
    ASSERT_TRUE(shows_picture(*live));
    shot(*live, "scan_dialog_camera");

    auto none = dialog_on(no_camera());
    shot(*none, "scan_dialog_no_camera");

    // A web address in an image gives the error state for the third screenshot.
    none->scan_image_file(save("web.png", qr_picture(QStringLiteral("https://example.org/pay"))));
    shot(*none, "scan_dialog_image_error");
}

}  // namespace
}  // namespace zol::desktop

int main(int argc, char** argv) {
    // The tests run with a temporary home directory, set before the QApplication exists; if that
    // fails, exit code 2 ends the run before any test.
    QTemporaryDir home;
    if (!zol::desktop::test::use_private_home(home)) return 2;
    QApplication app(argc, argv);
    zol::desktop::setup_application(app);
    // The core must be initialised before tests use its encoder and recognition; a nonzero return
    // exits with 2.
    if (zol_init() != 0) return 2;
    // Set before any test, so a dialog that builds its own device, such as the window's, never
    // opens a real camera.
    zol::desktop::use_no_camera();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
