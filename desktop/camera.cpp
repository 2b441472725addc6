/*
 * Captures frames from a V4L2 camera through a VideoDevice and turns each into a packed grayscale
 * buffer for scanning plus a QImage for display. Camera::open walks /dev/video0 to /dev/video11,
 * and for each it calls try_open for every format and size until one succeeds. try_open opens the
 * node, checks its capabilities, sets the format, then maps, queues and streams a single buffer.
 * frame() dequeues that buffer without blocking, decodes MJPEG through Qt or converts YUYV itself,
 * and always queues the buffer again. release() undoes streaming, mapping and the descriptor; it
 * runs before each attempt and in the destructor.
 */
#include "camera.h"

#include <QImage>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zol {
namespace {

class SystemVideoDevice final : public VideoDevice {
public:
    // O_NONBLOCK is what lets VIDIOC_DQBUF in frame() return at once when no frame is ready.
    int open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        int r;
        // A signal arriving during the call is no reason to give up on it.
        do {
            r = ::ioctl(fd, request, arg);
        } while (r == -1 && errno == EINTR);
        return r;
    }
    void* map(int fd, std::size_t length, off_t offset) override {
        return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int unmap(void* address, std::size_t length) override { return ::munmap(address, length); }
    int close(int fd) override { return ::close(fd); }
};

constexpr int kDeviceCount = 12;

struct Size {
    int width;
    int height;
};
constexpr Size kSizes[] = {{640, 480}, {1280, 720}, {320, 240}};
// On each device MJPEG is tried before YUYV, and within a format the sizes in kSizes are tried in
// order, so the first pair the driver accepts wins.
constexpr uint32_t kFormats[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};

std::string fourcc_text(uint32_t f) {
    // The lowest byte becomes the first character, so V4L2_PIX_FMT_YUYV yields "YUYV", the text
    // frame() compares format_ against.
    return {static_cast<char>(f & 0xFF), static_cast<char>((f >> 8) & 0xFF), static_cast<char>((f >> 16) & 0xFF),
            static_cast<char>((f >> 24) & 0xFF)};
}

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One pixel of the integer YUV to RGB conversion. The shift rounds down
// (towards minus infinity) for negative sums as well.
void yuv_pixel(int y, int u, int v, uchar* rgb) {
    // Worked values: y=16, u=v=128 gives c=d=e=0, so each channel is 128>>8 = 0 (black); y=235
    // gives 298*219+128 = 65390, and 65390>>8 = 255 (white).
    const int c = y - 16, d = u - 128, e = v - 128;
    rgb[0] = clamp_byte((298 * c + 409 * e + 128) >> 8);
    rgb[1] = clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8);
    rgb[2] = clamp_byte((298 * c + 516 * d + 128) >> 8);
}

// The row length of a YUYV picture: 4 bytes per started pair of pixels.
std::size_t yuyv_row_bytes(int width) { return static_cast<std::size_t>((width + 1) / 2) * 4; }

}  // namespace

std::unique_ptr<VideoDevice> system_video_device() { return std::make_unique<SystemVideoDevice>(); }

/*---- YUYV ----*/

std::size_t yuyv_bytes(int width, int height, int stride) {
    // Every row but the last takes a full step, and the last only its packed bytes. For example,
    // width 641, height 2 and stride 1300 give a row of 321*4 = 1284, a step of 1300, and
    // 1300+1284 = 2584 bytes.
    if (width <= 0 || height <= 0) return 0;
    const std::size_t row = yuyv_row_bytes(width);
    // A negative or too-small stride falls back to the packed row length.
    const std::size_t step = std::max(row, static_cast<std::size_t>(std::max(stride, 0)));
    return step * static_cast<std::size_t>(height - 1) + row;
}

// The caller must first check the buffer against yuyv_bytes, as frame() does, because every row is
// read up to its full width.
std::vector<uint8_t> yuyv_to_gray(const uint8_t* data, int width, int height, int stride) {
    const std::size_t step = std::max(yuyv_row_bytes(width), static_cast<std::size_t>(std::max(stride, 0)));
    std::vector<uint8_t> gray(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + step * y;
        uint8_t* out = gray.data() + static_cast<std::size_t>(y) * width;
        // In YUYV the luma of pixel x sits at byte 2x, so gray needs no colour math.
        for (int x = 0; x < width; ++x) out[x] = row[2 * x];
    }
    return gray;
}

QImage yuyv_to_rgb(const uint8_t* data, int width, int height, int stride) {
    const std::size_t step = std::max(yuyv_row_bytes(width), static_cast<std::size_t>(std::max(stride, 0)));
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull()) return image;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + step * y;
        uchar* out = image.scanLine(y);
        // Each pair of pixels shares one U and one V. With an odd width the last pair's second
        // pixel is skipped, while the rounded-up row length still covers the bytes read.
        for (int x = 0; x < width; x += 2) {
            const uint8_t* g = row + 2 * x;  // Y0 U Y1 V
            yuv_pixel(g[0], g[1], g[3], out + 3 * x);
            if (x + 1 < width) yuv_pixel(g[2], g[1], g[3], out + 3 * (x + 1));
        }
    }
    return image;
}

/*---- Camera ----*/

Camera::Camera(std::unique_ptr<VideoDevice> device) : dev_(std::move(device)) {}

Camera::~Camera() { release(); }

// Streaming stops before the buffer is unmapped, and the buffer is unmapped before the descriptor
// closes. Each step checks and resets its own state, so repeated calls do nothing more.
void Camera::release() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        dev_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    if (map_) {
        dev_->unmap(map_, map_length_);
        map_ = nullptr;
        map_length_ = 0;
    }
    if (fd_ >= 0) {
        dev_->close(fd_);
        fd_ = -1;
    }
}

// The result tells open() how far to advance: next_device when the node will not open, next_format
// when it lacks capture or streaming, and next_size when format, buffer or stream setup fails. On
// next_size the descriptor stays open until the next release.
Camera::Attempt Camera::try_open(const std::string& path, uint32_t fourcc, int width, int height) {
    release();
    fd_ = dev_->open(path);
    if (fd_ < 0) {
        fd_ = -1;
        return Attempt::next_device;
    }

    v4l2_capability cap{};
    // A failed query leaves cap zeroed, so the capability test below fails.
    if (dev_->ioctl(fd_, VIDIOC_QUERYCAP, &cap) != 0) std::memset(&cap, 0, sizeof cap);
    // device_caps describes this node when the driver fills it; otherwise the whole device's
    // capabilities are used.
    const uint32_t caps = cap.device_caps != 0 ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        release();
        return Attempt::next_format;
    }

    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(width);
    fmt.fmt.pix.height = static_cast<uint32_t>(height);
    fmt.fmt.pix.pixelformat = fourcc;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // A driver that substitutes another pixel format counts as refusing. An adjusted width or
    // height is accepted and kept.
    if (dev_->ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != fourcc) return Attempt::next_size;
    // A driver answering with no picture at all (or one too large to
    // address) is no better than a refusal.
    if (fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0 || fmt.fmt.pix.width > 16384 ||
        fmt.fmt.pix.height > 16384) {
        return Attempt::next_size;
    }

    v4l2_requestbuffers req{};
    // Only one buffer is used, so frames come strictly one at a time, each requeued before the
    // next can arrive.
    req.count = 1;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (dev_->ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count < 1) return Attempt::next_size;

    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = 0;
    if (dev_->ioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0 || buf.length == 0) return Attempt::next_size;
    void* m = dev_->map(fd_, buf.length, static_cast<off_t>(buf.m.offset));
    if (m == MAP_FAILED || m == nullptr) return Attempt::next_size;
    map_ = m;
    map_length_ = buf.length;

    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (dev_->ioctl(fd_, VIDIOC_QBUF, &buf) != 0 || dev_->ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
        // The descriptor is left for the next release to close.
        dev_->unmap(map_, map_length_);
        map_ = nullptr;
        map_length_ = 0;
        return Attempt::next_size;
    }
    streaming_ = true;
    path_ = path;
    format_ = fourcc_text(fourcc);
    width_ = static_cast<int>(fmt.fmt.pix.width);
    height_ = static_cast<int>(fmt.fmt.pix.height);
    // bytesperline is capped at 1 MiB. A zero value makes the conversions use the packed row
    // length.
    stride_ = static_cast<int>(std::min<uint32_t>(fmt.fmt.pix.bytesperline, 1u << 20));
    return Attempt::ok;
}

bool Camera::open() {
    path_.clear();
    format_.clear();
    width_ = height_ = stride_ = 0;
    // A next_device result ends both inner loops. Any other non-next_size result ends the size
    // loop only, moving on to the next format.
    for (int i = 0; i < kDeviceCount; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        bool next_device = false;
        for (uint32_t fourcc : kFormats) {
            for (const Size& size : kSizes) {
                const Attempt a = try_open(path, fourcc, size.width, size.height);
                if (a == Attempt::ok) return true;
                if (a == Attempt::next_device) next_device = true;
                if (a != Attempt::next_size) break;
            }
            if (next_device) break;
        }
    }
    // Closes the descriptor a final next_size attempt may have left open.
    release();
    return false;
}

std::optional<CameraFrame> Camera::frame() {
    if (!streaming_ || !map_) return std::nullopt;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    // Non-blocking: nothing ready yet fails with EAGAIN, and the next tick
    // tries again.
    if (dev_->ioctl(fd_, VIDIOC_DQBUF, &buf) != 0) return std::nullopt;

    // The driver's count, never beyond the mapping.
    const std::size_t used = std::min<std::size_t>(buf.bytesused, map_length_);
    const auto* bytes = static_cast<const uint8_t*>(map_);
    std::optional<CameraFrame> out;
    // format_ is set only by a successful try_open, and it picks the decoder here.
    if (format_ == "MJPG") {
        QImage picture;
        if (used > 0 && picture.loadFromData(bytes, static_cast<int>(used), "JPEG")) {
            const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
            CameraFrame f;
            f.width = gray.width();
            f.height = gray.height();
            f.gray.resize(static_cast<std::size_t>(f.width) * f.height);
            // Rows of a QImage are padded to 4 bytes; the scanner wants
            // them back to back.
            for (int y = 0; y < f.height; ++y) {
                std::memcpy(f.gray.data() + static_cast<std::size_t>(y) * f.width, gray.constScanLine(y),
                            static_cast<std::size_t>(f.width));
            }
            f.picture = picture;
            out = std::move(f);
        }
    } else if (format_ == "YUYV") {
        // A short YUYV buffer yields no frame, but the buffer is still requeued below.
        if (used >= yuyv_bytes(width_, height_, stride_)) {
            CameraFrame f;
            f.width = width_;
            f.height = height_;
            f.gray = yuyv_to_gray(bytes, width_, height_, stride_);
            f.picture = yuyv_to_rgb(bytes, width_, height_, stride_);
            if (!f.picture.isNull()) out = std::move(f);
        }
    }
    // Give the buffer back to the driver only after its bytes are copied.
    dev_->ioctl(fd_, VIDIOC_QBUF, &buf);
    return out;
}

}  // namespace zol
