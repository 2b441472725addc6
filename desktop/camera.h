// Video capture for the scanning dialog, straight from a Linux video device
// (V4L2, memory-mapped streaming) without a multimedia framework.
//
// open() takes the first of /dev/video0 … /dev/video11 that captures and
// streams, trying the pixel format MJPG and then YUYV, each at 640 × 480,
// 1280 × 720 and 320 × 240, and keeps one memory-mapped buffer streaming.
// frame() dequeues without blocking and turns what the device delivered
// into a colour picture to show and a grayscale picture to scan:
//   MJPG  one JPEG picture per buffer;
//   YUYV  4 bytes Y0 U Y1 V per two neighbouring pixels, rows of
//         bytesperline bytes (at least 2 × width).
// Every system call goes through VideoDevice, so tests can put a fake
// device behind the camera. Only QtCore and QtGui are used.
#pragma once

#include <QImage>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zol {

// The system calls of a video device, each with the meaning and result of
// the call it names.
class VideoDevice {
public:
    virtual ~VideoDevice() = default;
    // open(path, O_RDWR | O_NONBLOCK): a descriptor, or -1.
    virtual int open(const std::string& path) = 0;
    // ioctl(fd, request, arg): 0 on success, -1 with errno set on failure.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset):
    // the address, or MAP_FAILED.
    virtual void* map(int fd, std::size_t length, off_t offset) = 0;
    // munmap(address, length).
    virtual int unmap(void* address, std::size_t length) = 0;
    // close(fd).
    virtual int close(int fd) = 0;
};

// The kernel's video devices.
std::unique_ptr<VideoDevice> system_video_device();

// One captured frame.
struct CameraFrame {
    QImage picture;             // the colour picture to show
    int width = 0;              // size of the grayscale picture
    int height = 0;
    std::vector<uint8_t> gray;  // width × height bytes, row by row, 0 black
};

class Camera {
public:
    explicit Camera(std::unique_ptr<VideoDevice> device = system_video_device());
    ~Camera();  // stops streaming, unmaps the buffer, closes the device
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Negotiates as described above; false when no device, pixel format
    // and size works, in which case nothing stays open.
    bool open();
    bool is_open() const { return streaming_; }

    // The frame waiting in the buffer, which is queued again afterwards.
    // Nothing when no frame is ready, the dequeue fails, or the bytes make
    // no picture (a JPEG that does not decode, a short YUYV delivery).
    std::optional<CameraFrame> frame();

    // Stops streaming, unmaps and closes whatever is open.
    void release();

    // What open() settled on: the device path, the four-character pixel
    // format ("MJPG" or "YUYV") and the frame size the driver accepted.
    const std::string& device_path() const { return path_; }
    const std::string& pixel_format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    enum class Attempt { ok, next_device, next_format, next_size };
    Attempt try_open(const std::string& path, uint32_t fourcc, int width, int height);

    std::unique_ptr<VideoDevice> dev_;
    int fd_ = -1;
    void* map_ = nullptr;
    std::size_t map_length_ = 0;
    bool streaming_ = false;
    std::string path_;
    std::string format_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;  // bytes per YUYV row
};

/*---- YUYV conversions (any stride of at least 2 × width, rounded up to 4) ----*/

// The bytes a YUYV picture of this size and stride occupies.
std::size_t yuyv_bytes(int width, int height, int stride);

// The Y bytes: width × height, row by row.
std::vector<uint8_t> yuyv_to_gray(const uint8_t* data, int width, int height, int stride);

// 8-bit RGB with C = Y − 16, D = U − 128, E = V − 128:
// R = (298C + 409E + 128) / 256, G = (298C − 100D − 208E + 128) / 256,
// B = (298C + 516D + 128) / 256, each rounded down and clamped to 0 … 255.
QImage yuyv_to_rgb(const uint8_t* data, int width, int height, int stride);

}  // namespace zol
