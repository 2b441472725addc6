// The camera layer against a fake video device: the order in which devices,
// pixel formats and sizes are tried, the release of everything it opened,
// the frame step for MJPG and YUYV, and the YUYV colour conversion.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera.h"
#include "keys.h"
#include "qr.h"

namespace zol {
namespace {

// Capability bits the fake nodes report; the tests combine them to describe devices that can or
// cannot capture and stream.
constexpr uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE;
constexpr uint32_t kStreaming = V4L2_CAP_STREAMING;

// Unpacks a fourcc low byte first, so the code for YUYV reads back as "YUYV"; S_FMT log entries
// are built with it.
std::string fourcc_text(uint32_t f) {
    return {static_cast<char>(f & 0xFF), static_cast<char>((f >> 8) & 0xFF), static_cast<char>((f >> 16) & 0xFF),
            static_cast<char>((f >> 24) & 0xFF)};
}

// One /dev/videoN of the fake.
struct FakeNode {
    // By default a node captures and streams, and the V4L2_CAP_DEVICE_CAPS bit marks device_caps
    // as present.
    uint32_t capabilities = kCapture | kStreaming | V4L2_CAP_DEVICE_CAPS;
    uint32_t device_caps = kCapture | kStreaming;
    std::set<std::string> accepts;      // "YUYV 1280x720": formats and sizes S_FMT takes
    std::string substitute;             // answer S_FMT with this format instead, when set
    uint32_t extra_bytes_per_line = 0;  // row padding for YUYV
    // When set, STREAMON logs "streamon refused" and fails.
    bool streamon_fails = false;
};

// Everything the fake saw and holds; shared with the test, which looks at
// it after the camera (and with it the fake device) is gone.
struct FakeState {
    // Keyed by path; open fails with ENOENT for a path that is not here.
    std::map<std::string, FakeNode> nodes;
    // One entry per logged call, in call order, which the tests compare as sequences.
    std::vector<std::string> log;
    // Open fds mapped to their paths; close erases the entry.
    std::map<int, std::string> open_fds;
    // Each successful map returns the address of the one buffer, so this set holds that address
    // while it is mapped.
    std::set<void*> maps;
    std::size_t max_live_maps = 0;
    bool streaming = false;
    // Large enough for a 1280x720 YUYV frame at 2 bytes per pixel; map refuses longer lengths.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1280 * 720 * 2);
    std::deque<std::string> frames;  // what the next dequeues deliver
    int queued = 0;                  // QBUF calls
    // fds count up from 100 and are never reused.
    int next_fd = 100;

    // Counts entries equal to the given text.
    int count(const std::string& entry) const {
        int n = 0;
        for (const std::string& e : log) n += e == entry;
        return n;
    }
    // rfind with position 0 is a starts-with test.
    std::vector<std::string> entries_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : log) {
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        }
        return out;
    }
};

class FakeDevice final : public VideoDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}

    // Every attempt is logged, including failed ones.
    int open(const std::string& path) override {
        s_->log.push_back("open " + path);
        if (!s_->nodes.count(path)) {
            errno = ENOENT;
            return -1;
        }
        int fd = s_->next_fd++;
        s_->open_fds[fd] = path;
        return fd;
    }

    // An unknown fd is logged too but returns -1.
    int close(int fd) override {
        s_->log.push_back("close");
        return s_->open_fds.erase(fd) ? 0 : -1;
    }

    // Mapping needs an open fd, a length within the buffer and offset 0, which is the offset
    // QUERYBUF reports.
    void* map(int fd, std::size_t length, off_t offset) override {
        s_->log.push_back("map");
        if (!s_->open_fds.count(fd) || length > s_->buffer.size() || offset != 0) return MAP_FAILED;
        s_->maps.insert(s_->buffer.data());
        s_->max_live_maps = std::max(s_->max_live_maps, s_->maps.size());
        return s_->buffer.data();
    }

    int unmap(void* address, std::size_t) override {
        s_->log.push_back("unmap");
        return s_->maps.erase(address) ? 0 : -1;
    }

    int ioctl(int fd, unsigned long request, void* arg) override {
        auto it = s_->open_fds.find(fd);
        // Unknown fds fail with EBADF before anything is logged.
        if (it == s_->open_fds.end()) {
            errno = EBADF;
            return -1;
        }
        // open hands out fds only for paths in nodes, so at() finds the node.
        const FakeNode& node = s_->nodes.at(it->second);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            // Everything except the two capability fields is reported as zero.
            std::memset(cap, 0, sizeof *cap);
            cap->capabilities = node.capabilities;
            cap->device_caps = node.device_caps;
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            // For example "MJPG 640x480", the form used in accepts and in the log.
            const std::string asked = fourcc_text(f->fmt.pix.pixelformat) + " " + std::to_string(f->fmt.pix.width) +
                                      "x" + std::to_string(f->fmt.pix.height);
            // Only a capture-type request with progressive fields for a listed format and size is
            // accepted.
            const bool ok = f->type == V4L2_BUF_TYPE_VIDEO_CAPTURE && f->fmt.pix.field == V4L2_FIELD_NONE &&
                            node.accepts.count(asked);
            s_->log.push_back("s_fmt " + asked + (ok ? " ok" : " refused"));
            if (!ok) {
                errno = EINVAL;
                return -1;
            }
            if (!node.substitute.empty()) {
                // The first four characters of substitute become the fourcc, in the same byte
                // order fourcc_text reads.
                std::memcpy(&f->fmt.pix.pixelformat, node.substitute.data(), 4);
            }
            // For YUYV 320x240 with 32 extra bytes, bytesperline is 640 + 32 = 672; other formats
            // report 0.
            f->fmt.pix.bytesperline = f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV
                                          ? f->fmt.pix.width * 2 + node.extra_bytes_per_line
                                          : 0;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            s_->log.push_back("reqbufs " + std::to_string(r->count));
            // Only memory-mapped buffers are accepted; the requested count appears in the log.
            return r->memory == V4L2_MEMORY_MMAP ? 0 : -1;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // Only buffer 0 exists; its offset of 0 matches what map requires.
            if (b->index != 0) return -1;
            b->length = static_cast<uint32_t>(s_->buffer.size());
            b->m.offset = 0;
            return 0;
        }
        case VIDIOC_QBUF:
            s_->log.push_back("qbuf");
            // queued counts every QBUF, including the one made while opening.
            ++s_->queued;
            return 0;
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (s_->frames.empty()) {
                // An empty queue answers EAGAIN, as a non-blocking device does.
                errno = EAGAIN;
                return -1;
            }
            const std::string bytes = std::move(s_->frames.front());
            s_->frames.pop_front();
            // The copy is cut to the buffer size, but bytesused reports the full length handed in.
            std::memcpy(s_->buffer.data(), bytes.data(), std::min(bytes.size(), s_->buffer.size()));
            b->index = 0;
            b->bytesused = static_cast<uint32_t>(bytes.size());
            return 0;
        }
        case VIDIOC_STREAMON:
            s_->log.push_back(node.streamon_fails ? "streamon refused" : "streamon");
            if (node.streamon_fails) return -1;
            s_->streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            s_->log.push_back("streamoff");
            s_->streaming = false;
            return 0;
        // Requests the fake does not model fail with ENOTTY.
        default:
            errno = ENOTTY;
            return -1;
        }
    }

private:
    std::shared_ptr<FakeState> s_;
};

// The test and the fake share one state; the camera owns the fake and can be destroyed while the
// state lives on.
struct Rig {
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::unique_ptr<Camera> camera;
    Rig() { camera = std::make_unique<Camera>(std::make_unique<FakeDevice>(state)); }
    // operator[] creates a node with default settings, so naming a node makes its path exist.
    FakeNode& node(int n) { return state->nodes["/dev/video" + std::to_string(n)]; }
};

void expect_nothing_held(const FakeState& s) {
    EXPECT_TRUE(s.open_fds.empty());
    EXPECT_TRUE(s.maps.empty());
    EXPECT_FALSE(s.streaming);
}

/*---- Negotiation ----*/

TEST(CameraOpen, YuyvOnlyAt1280x720IsTakenAfterEveryEarlierChoiceFailed) {
    Rig rig;
    // The expected log gives the order tried: MJPG at 640x480, 1280x720 and 320x240, then YUYV at
    // 640x480 and 1280x720.
    rig.node(0).accepts = {"YUYV 1280x720"};
    ASSERT_TRUE(rig.camera->open());
    EXPECT_EQ(rig.state->entries_starting("s_fmt"),
              (std::vector<std::string>{"s_fmt MJPG 640x480 refused", "s_fmt MJPG 1280x720 refused",
                                        "s_fmt MJPG 320x240 refused", "s_fmt YUYV 640x480 refused",
                                        "s_fmt YUYV 1280x720 ok"}));
    // Every attempt starts from a freshly opened device.
    EXPECT_EQ(rig.state->count("open /dev/video0"), 5);
    // Four refused attempts are closed; the fifth device stays open.
    EXPECT_EQ(rig.state->count("close"), 4);
    EXPECT_EQ(rig.camera->device_path(), "/dev/video0");
    EXPECT_EQ(rig.camera->pixel_format(), "YUYV");
    EXPECT_EQ(rig.camera->width(), 1280);
    EXPECT_EQ(rig.camera->height(), 720);
    EXPECT_TRUE(rig.camera->is_open());
    // One buffer, mapped, queued, streaming.
    EXPECT_EQ(rig.state->count("reqbufs 1"), 1);
    EXPECT_EQ(rig.state->maps.size(), 1u);
    EXPECT_EQ(rig.state->queued, 1);
    EXPECT_TRUE(rig.state->streaming);
}

TEST(CameraOpen, MissingAndNonStreamingDevicesAreSkipped) {
    // node(0) is never referenced, so /dev/video0 is absent.
    Rig rig;
    // video0 does not exist. video1 captures but cannot stream (its own
    // capabilities say so, whatever the overall ones claim).
    rig.node(1).capabilities = kCapture | kStreaming | V4L2_CAP_DEVICE_CAPS;
    rig.node(1).device_caps = kCapture;
    rig.node(1).accepts = {"MJPG 640x480", "YUYV 640x480"};
    // video2 is an old driver without per-device capabilities.
    rig.node(2).capabilities = kCapture | kStreaming;
    rig.node(2).device_caps = 0;
    rig.node(2).accepts = {"MJPG 640x480"};
    ASSERT_TRUE(rig.camera->open());
    EXPECT_EQ(rig.camera->device_path(), "/dev/video2");
    EXPECT_EQ(rig.camera->pixel_format(), "MJPG");
    EXPECT_EQ(rig.camera->width(), 640);
    // video1 is opened twice but logs no S_FMT, so it is dropped on capabilities alone.
    EXPECT_EQ(rig.state->entries_starting("open"),
              (std::vector<std::string>{"open /dev/video0", "open /dev/video1", "open /dev/video1",
                                        "open /dev/video2"}));
    EXPECT_EQ(rig.state->entries_starting("s_fmt"), std::vector<std::string>{"s_fmt MJPG 640x480 ok"});
    // Only the chosen device is left open.
    EXPECT_EQ(rig.state->open_fds.size(), 1u);
}

TEST(CameraOpen, NoDeviceAtAllLeavesNothingOpen) {
    Rig rig;
    EXPECT_FALSE(rig.camera->open());
    std::vector<std::string> want;
    // Twelve paths, video0 to video11, are tried; each open fails and nothing else is logged.
    for (int i = 0; i < 12; ++i) want.push_back("open /dev/video" + std::to_string(i));
    EXPECT_EQ(rig.state->log, want);
    EXPECT_FALSE(rig.camera->is_open());
    // frame() on a camera that never opened gives nothing.
    EXPECT_FALSE(rig.camera->frame());
    expect_nothing_held(*rig.state);
}

TEST(CameraOpen, DevicesThatRefuseEverythingAreAllReleased) {
    Rig rig;
    // Node 0 refuses all six formats and sizes tried, hence six opens of video0.
    rig.node(0).accepts = {};  // refuses every format
    rig.node(3).accepts = {"MJPG 320x240"};
    rig.node(3).substitute = "YUYV";  // answers with a format we did not ask for
    rig.node(5).accepts = {"MJPG 640x480", "YUYV 320x240"};
    rig.node(5).streamon_fails = true;
    EXPECT_FALSE(rig.camera->open());
    expect_nothing_held(*rig.state);
    // A failed start unmaps before the next attempt maps again.
    EXPECT_EQ(rig.state->max_live_maps, 1u);
    // Both maps come from node 5, once for each format it accepts; node 3's substituted answer is
    // dropped before any mapping.
    EXPECT_EQ(rig.state->count("map"), 2);
    EXPECT_EQ(rig.state->count("unmap"), 2);
    EXPECT_EQ(rig.state->count("open /dev/video0"), 6);
    EXPECT_EQ(rig.state->count("open /dev/video11"), 1);
}

TEST(CameraOpen, ReleaseOnDestructionStopsUnmapsAndCloses) {
    Rig rig;
    rig.node(4).accepts = {"MJPG 1280x720"};
    ASSERT_TRUE(rig.camera->open());
    rig.state->log.clear();
    // Destroying the camera must release in this order: stop streaming, unmap, close.
    rig.camera.reset();
    EXPECT_EQ(rig.state->log, (std::vector<std::string>{"streamoff", "unmap", "close"}));
    expect_nothing_held(*rig.state);
}

/*---- Frame step ----*/

// A YUYV picture of the given size in which every pixel has luma y(x, r)
// and no colour.
template <class Luma>
std::string yuyv_picture(int w, int h, Luma y, int extra_per_line = 0) {
    // Each pixel pair is Y0, U, Y1, V with U and V at the neutral 128; padding bytes of 0x55
    // follow every row, the last row included.
    std::string out;
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; x += 2) {
            out += static_cast<char>(y(x, r));
            out += static_cast<char>(128);
            out += static_cast<char>(y(x + 1, r));
            out += static_cast<char>(128);
        }
        out.append(static_cast<std::size_t>(extra_per_line), '\x55');
    }
    return out;
}

TEST(CameraFrame, YuyvGivesLumaAndColourAndRequeues) {
    Rig rig;
    rig.node(0).accepts = {"YUYV 320x240"};
    rig.node(0).extra_bytes_per_line = 32;  // padded rows
    ASSERT_TRUE(rig.camera->open());
    const int queued_at_start = rig.state->queued;

    EXPECT_FALSE(rig.camera->frame());  // nothing ready: no picture, nothing queued
    EXPECT_EQ(rig.state->queued, queued_at_start);

    // Luma stays between 16 and 215.
    auto luma = [](int x, int r) { return static_cast<uint8_t>(16 + (x + r) % 200); };
    // The last row needs no padding after it.
    const std::string padded = yuyv_picture(320, 240, luma, 32);
    // With rows of 672 bytes, 240 rows make 161280 bytes; dropping the last row's 32 bytes of
    // padding leaves 161248.
    const std::string exact = padded.substr(0, padded.size() - 32);
    // At 161247 bytes the frame is one byte short; it yields no picture, yet its buffer is queued
    // again.
    rig.state->frames.push_back(exact.substr(0, exact.size() - 1));  // one byte short
    rig.state->frames.push_back(exact);

    EXPECT_FALSE(rig.camera->frame());
    EXPECT_EQ(rig.state->queued, queued_at_start + 1);  // given back all the same

    std::optional<CameraFrame> f = rig.camera->frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(rig.state->queued, queued_at_start + 2);
    ASSERT_EQ(f->width, 320);
    ASSERT_EQ(f->height, 240);
    ASSERT_EQ(f->gray.size(), 320u * 240u);
    EXPECT_EQ(f->picture.size(), QSize(320, 240));
    // Corners are sampled, along with both pixels of a pair, so the padding must be skipped on
    // every row.
    for (int r : {0, 1, 239}) {
        for (int x : {0, 1, 318, 319}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(r));
            EXPECT_EQ(f->gray[static_cast<std::size_t>(r) * 320 + x], luma(x, r));
        }
    }
    // Y 16 without colour is black.
    EXPECT_EQ(f->picture.pixel(0, 0), qRgb(0, 0, 0));
}

// Encodes in memory at quality 90; the result is empty when no JPEG writer is available.
QByteArray jpeg_of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

TEST(CameraFrame, MjpgIsDecodedByTheToolkit) {
    Rig rig;
    rig.node(0).accepts = {"MJPG 640x480"};
    ASSERT_TRUE(rig.camera->open());

    // The left half is black, the top-right quadrant red and the bottom-right quadrant white.
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        p.fillRect(0, 0, 320, 480, Qt::black);
        p.fillRect(320, 0, 320, 240, QColor(255, 0, 0));
    }
    const QByteArray jpeg = jpeg_of(picture);
    ASSERT_FALSE(jpeg.isEmpty()) << "no JPEG writer";
    // The undecodable frame yields nothing but is still queued again, so the count is 1 at open
    // plus 2.
    rig.state->frames.push_back("this is not a JPEG");
    rig.state->frames.push_back(jpeg.toStdString());

    EXPECT_FALSE(rig.camera->frame());
    std::optional<CameraFrame> f = rig.camera->frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(rig.state->queued, 3);
    ASSERT_EQ(f->width, 640);
    ASSERT_EQ(f->height, 480);
    ASSERT_EQ(f->gray.size(), 640u * 480u);
    // The sample points lie in the black half, the white quadrant and the red quadrant; the loose
    // thresholds allow for JPEG loss.
    EXPECT_LT(f->gray[240 * 640 + 100], 20);   // black
    EXPECT_GT(f->gray[400 * 640 + 500], 235);  // white
    const QColor red = f->picture.pixelColor(500, 100);
    EXPECT_GT(red.red(), 230);
    EXPECT_LT(red.green(), 30);
}

// A camera frame feeds the scanner as it comes: the Y bytes of a YUYV frame
// that shows a code are read as the address.
TEST(CameraFrame, GrayOfAYuyvFrameScansToTheAddress) {
    Rig rig;
    rig.node(0).accepts = {"YUYV 640x480"};
    ASSERT_TRUE(rig.camera->open());
    PublicKey pk{};
    pk[0] = 9;
    const std::string address = encode_address(pk);
    Result<QrMatrix> m = qr_matrix(address);
    ASSERT_TRUE(m);
    auto luma = [&](int x, int r) -> uint8_t {
        // The code starts at (200, 100). Division truncates toward zero, so x 195 would give
        // column 0; the x < 200 and r < 100 checks keep the margin light.
        const int c = (x - 200) / 6, row = (r - 100) / 6;  // 6 pixels per module
        if (x < 200 || r < 100 || c >= m->n || row >= m->n) return 220;
        return m->bits[static_cast<std::size_t>(row) * m->n + c] == '1' ? 30 : 220;
    };
    rig.state->frames.push_back(yuyv_picture(640, 480, luma));
    std::optional<CameraFrame> f = rig.camera->frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(qr_decode_gray(f->width, f->height, f->gray.data(), static_cast<int32_t>(f->gray.size())),
              "{\"addr\":\"" + address + "\",\"ok\":true}");
}

// Without any camera the dialog still reads image files: a picture in the
// toolkit, written as PNG in memory, goes to the core's image decoder.
TEST(CameraFrame, WithoutACameraAPngFromTheToolkitStillScans) {
    Rig rig;
    ASSERT_FALSE(rig.camera->open());
    PublicKey pk{};
    pk[31] = 200;
    const std::string address = encode_address(pk);
    Result<QrMatrix> m = qr_matrix(address);
    ASSERT_TRUE(m);
    // A tan background with 5x5-pixel dark modules placed from (100, 40).
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(QColor(0xe6, 0xc2, 0x7a));
    for (int r = 0; r < m->n; ++r) {
        for (int c = 0; c < m->n; ++c) {
            if (m->bits[static_cast<std::size_t>(r) * m->n + c] != '1') continue;
            for (int dy = 0; dy < 5; ++dy) {
                for (int dx = 0; dx < 5; ++dx) image.setPixel(100 + c * 5 + dx, 40 + r * 5 + dy, qRgb(0x14, 0x12, 0x10));
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    EXPECT_EQ(qr_decode_image(reinterpret_cast<const uint8_t*>(png.constData()), png.size()),
              "{\"addr\":\"" + address + "\",\"ok\":true}");
}

/*---- YUYV colour conversion ----*/

TEST(YuyvToRgb, KnownPixels) {
    struct Case {
        // Expected RGB for one YUV triple; the label text describes the case.
        const char* what;
        uint8_t y, u, v;
        int r, g, b;
    } cases[] = {
        {"black", 16, 128, 128, 0, 0, 0},
        {"white", 235, 128, 128, 255, 255, 255},
        {"grey rounds down (130.875)", 128, 128, 128, 130, 130, 130},
        {"red", 81, 90, 240, 255, 0, 0},
        {"green", 145, 54, 34, 0, 255, 1},
        {"blue", 41, 240, 110, 0, 0, 255},
        {"below black clamps to 0", 0, 128, 128, 0, 0, 0},
        {"above white clamps to 255", 255, 128, 128, 255, 255, 255},
        {"all maximal: red and blue clamp", 255, 255, 255, 255, 125, 255},
        {"all zero: red and blue clamp", 0, 0, 0, 0, 135, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both pixels of the group share U and V; the second gets Y 235.
        const uint8_t group[4] = {c.y, c.u, 235, c.v};
        // Two pixels, one row, a stride of 4 bytes.
        const QImage img = yuyv_to_rgb(group, 2, 1, 4);
        // RGB888 stores red, green and blue in that order, which is what px[0..2] read.
        ASSERT_EQ(img.format(), QImage::Format_RGB888);
        const uchar* px = img.constScanLine(0);
        EXPECT_EQ(px[0], c.r);
        EXPECT_EQ(px[1], c.g);
        EXPECT_EQ(px[2], c.b);
        // Gray output is just the Y bytes, one per pixel.
        EXPECT_EQ(yuyv_to_gray(group, 2, 1, 4), (std::vector<uint8_t>{c.y, 235}));
    }
}

TEST(YuyvToRgb, OddWidthStaysInsideTheRow) {
    // Three pixels need two groups; the last group's second pixel is dropped.
    const uint8_t row[8] = {16, 128, 235, 128, 81, 90, 0, 240};
    // Three pixels round up to two 4-byte groups, that is 8 bytes.
    EXPECT_EQ(yuyv_bytes(3, 1, 0), 8u);
    const QImage img = yuyv_to_rgb(row, 3, 1, 0);
    ASSERT_EQ(img.width(), 3);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(1, 0), qRgb(255, 255, 255));
    // The third pixel takes Y 81 with the second group's U 90 and V 240, the "red" triple above.
    EXPECT_EQ(img.pixel(2, 0), qRgb(255, 0, 0));
    EXPECT_EQ(yuyv_to_gray(row, 3, 1, 0), (std::vector<uint8_t>{16, 235, 81}));
}

}  // namespace
}  // namespace zol

// The image plugins are found through the application object, so it is created before the tests
// run.
int main(int argc, char** argv) {
    // Image format plugins (the JPEG reader) are found through the
    // application object; no display is needed.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
