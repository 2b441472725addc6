// Image bytes as a file chooser would hand them over: the image decoder and
// the QR reader must cope with anything.
#include <string>

#include "qr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    (void)zol::qr_decode_image(data, static_cast<int32_t>(size));
    return 0;
}
