// QR encoding with qrcodegen, detection and decoding with zxing-cpp, image
// files with stb_image. The functions here are pure: no state, no lock.
#include "qr.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <qrcodegen.hpp>

#include <ReadBarcode.h>

#include "codec.h"
#include "keys.h"
#include "request.h"
#include "text.h"

// The image decoder is compiled into this file only, with its functions
// kept local so that they never clash with another copy in the process.
// Its user-facing messages ("Corrupt PNG", "Not a PNG", …) are the ones a
// person picking an image can make sense of.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_FAILURE_USERMSG
#define STBI_NO_STDIO
// PNG only: the scan dialog converts every picture to PNG before handing it
// over, and the decoder's other formats (its JPEG reader above all) have a
// history of memory errors on hostile files that PNG alone avoids.
#define STBI_ONLY_PNG
// Pictures of a QR code are small; a header announcing more is refused
// before anything is allocated for it.
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zol {
namespace {

using nlohmann::json;

std::string compact(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string failure_reply(const std::string& text) {
    return compact(json{{"error", text}, {"ok", false}});
}

// The replies are built from small strings; only memory can run out, and
// that must not escape as an exception to the C caller.
template <class F>
std::string reply_of(F build) noexcept {
    try {
        return build();
    } catch (...) {
    }
    try {
        return R"({"error":"Out of memory","ok":false})";
    } catch (...) {
        return {};
    }
}

}  // namespace

/*---- Encoding ----*/

Result<QrMatrix> qr_matrix(std::string_view text) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    try {
        std::vector<QrSegment> segments;
        if (text.find('\0') == std::string_view::npos) {
            // The encoder picks numeric, alphanumeric or byte mode itself.
            segments = QrSegment::makeSegments(std::string(text).c_str());
        } else {
            // A C string would end at the first NUL; such bytes can only go
            // into a byte segment.
            segments.push_back(QrSegment::makeBytes(std::vector<uint8_t>(text.begin(), text.end())));
        }
        // No boost of the error correction level: level M exactly, as the
        // displayed code is expected to be.
        QrCode code = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                             QrCode::MAX_VERSION, -1, false);
        QrMatrix m;
        m.n = code.getSize();
        m.bits.reserve(static_cast<std::size_t>(m.n) * m.n);
        for (int y = 0; y < m.n; ++y) {
            for (int x = 0; x < m.n; ++x) m.bits.push_back(code.getModule(x, y) ? '1' : '0');
        }
        return m;
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("QR encoding failed.");
    }
}

std::string qr_encode_text(std::string_view text) {
    return reply_of([&] {
        Result<QrMatrix> m = qr_matrix(text);
        if (!m) return failure_reply(m.error_text());
        return compact(json{{"bits", m->bits}, {"n", m->n}});
    });
}

std::string qr_half_blocks(const QrMatrix& matrix, int quiet) {
    const int n = matrix.n;
    const int side = n + 2 * std::max(quiet, 0);
    const int q = (side - n) / 2;
    auto light = [&](int x, int y) {
        const int mx = x - q, my = y - q;
        if (mx < 0 || my < 0 || mx >= n || my >= n) return true;
        const std::size_t i = static_cast<std::size_t>(my) * n + mx;
        return i >= matrix.bits.size() || matrix.bits[i] != '1';
    };
    std::string out;
    for (int y = 0; y < side; y += 2) {
        for (int x = 0; x < side; ++x) {
            const bool top = light(x, y);
            const bool bottom = y + 1 < side ? light(x, y + 1) : false;
            if (top && bottom) {
                out += "\xE2\x96\x88";  // U+2588 FULL BLOCK
            } else if (top) {
                out += "\xE2\x96\x80";  // U+2580 UPPER HALF BLOCK
            } else if (bottom) {
                out += "\xE2\x96\x84";  // U+2584 LOWER HALF BLOCK
            } else {
                out += ' ';
            }
        }
        out += '\n';
    }
    return out;
}

/*---- Decoding ----*/

namespace {

// What zxing-cpp 1.4 can tell apart about a symbol it found but could not
// read. With symbols returned together with their errors it reports three
// kinds: Checksum (the Reed-Solomon correction of the data failed; only for
// a picture read as a bare, upright code, since its finder drops such
// symbols silently otherwise), Unsupported, and Format with a short note
// (unreadable format or version information, codewords that do not fit the
// grid, impossible values in a segment, an unsupported Hanzi subset). A bit
// stream that ends before its announced content and a mode indicator it
// does not know are not returned at all but thrown out of the whole read,
// as std::out_of_range and std::invalid_argument. It never reports excess
// data (bits after the content are ignored), a failed write of the output,
// or corrupt version information apart from an invalid version; and it
// never fails on character encoding, because it turns byte segments into
// UTF-8 by guessing their character set, so invalid UTF-8 is checked here
// on the raw bytes.
std::string decoding_failure_text(const ZXing::Error& error) {
    const std::string& note = error.msg();
    auto mentions = [&](const char* word) { return note.find(word) != std::string::npos; };
    if (error.type() == ZXing::Error::Type::Unsupported || mentions("Unsupported")) {
        return "UnknownDataType(DataType not known or not implemented)";
    }
    if (error.type() == ZXing::Error::Type::Format) {
        if (mentions("version")) return "InvalidVersion(Invalid version or corrupt)";
        if (mentions("codewords") || mentions("size")) return "InvalidGridSize(Invalid version or corrupt)";
    }
    // A failed correction, and any other damage that left the data
    // unreadable: to the user both mean the code is too damaged to read.
    return "Ecc(Too many errors to correct)";
}

// The content of a decoded symbol as text, or the failure text.
Result<std::string> symbol_text(const ZXing::Result& symbol) {
    if (symbol.error()) return fail(decoding_failure_text(symbol.error()));
    const ZXing::ByteArray& raw = symbol.bytes();
    std::string bytes(raw.begin(), raw.end());
    if (is_valid_utf8(bytes)) return bytes;
    // A symbol that declares its character set is converted as declared.
    if (symbol.hasECI()) return symbol.text();
    return fail("Encoding(Not UTF8)");
}

ZXing::DecodeHints scan_hints(bool pure) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // Also read the picture at half, quarter, … size (averaged down to about
    // 150 pixels): averaging removes sensor noise, speckles and JPEG blocks
    // that break the full-size binarisation, at a quarter of the cost again.
    hints.setTryDownscale(true);
    hints.setDownscaleThreshold(150);
    hints.setDownscaleFactor(2);
    hints.setIsPure(pure);
    // Symbols that are found but fail to decode come back with their
    // error, so the user hears why a visible code was not read.
    hints.setReturnErrors(true);
    return hints;
}

// The symbols in the picture, or the failure text when reading them threw.
Result<ZXing::Results> read_symbols(const ZXing::ImageView& view, bool pure) {
    try {
        return ZXing::ReadBarcodes(view, scan_hints(pure));
    } catch (const std::out_of_range&) {
        return fail("DataUnderflow(Expected more bits to decode)");
    } catch (const std::invalid_argument&) {
        return fail("UnknownDataType(DataType not known or not implemented)");
    } catch (const std::bad_alloc&) {
        return ZXing::Results{};
    } catch (const std::exception&) {
        return fail("Ecc(Too many errors to correct)");
    }
}

// What one code's text asks for: a payment request when it carries the
// request scheme and parameters (an unreadable one fails with its own
// reason), else the address found in it.
Result<PaymentRequest> request_in_text(std::string_view content) {
    const std::string_view t = trim_ws(content);
    if (has_request_scheme(t) && t.find('?') != std::string_view::npos) return parse_payment_request(t);
    Result<std::string> address = find_address_in_text(t);
    if (!address) return address.error();
    PaymentRequest request;
    request.address = std::move(*address);
    return request;
}

// The request of the first symbol that holds an address, in the order
// given; otherwise the failure text of the last symbol ("No QR code
// found." when there is none).
Result<PaymentRequest> first_request(const ZXing::Results& symbols) {
    std::optional<std::string> failure;
    for (const ZXing::Result& symbol : symbols) {
        // A bare-code read that found nothing returns one empty result.
        if (symbol.format() == ZXing::BarcodeFormat::None && !symbol.error()) continue;
        Result<std::string> content = symbol_text(symbol);
        if (!content) {
            failure = content.error_text();
            continue;
        }
        Result<PaymentRequest> request = request_in_text(*content);
        if (request) return request;
        failure = request.error_text();
    }
    return fail(failure.value_or("No QR code found."));
}

// One malformed symbol throws out of the decoder's whole read and takes
// every other symbol of the picture with it, a good address beside it
// included. The picture is then read again in parts: its left, right, top
// and bottom two thirds. When two codes stand side by side or one above
// the other, the usual ways a second code shares the picture, the good one
// then mostly lies whole in a part that cuts the broken one, and a cut code
// is not read at all. Nothing when no part holds an address.
std::optional<PaymentRequest> request_in_parts(const ZXing::ImageView& view) {
    const int w = view.width(), h = view.height();
    const int part_w = w - w / 3, part_h = h - h / 3;
    const std::array<std::array<int, 4>, 4> parts = {{
        {0, 0, part_w, h},
        {w - part_w, 0, part_w, h},
        {0, 0, w, part_h},
        {0, h - part_h, w, part_h},
    }};
    for (const auto& [left, top, width, height] : parts) {
        Result<ZXing::Results> symbols = read_symbols(view.cropped(left, top, width, height), false);
        if (!symbols) continue;
        Result<PaymentRequest> request = first_request(*symbols);
        if (request) return std::move(*request);
    }
    return std::nullopt;
}

// The scan reply of a request: the address, and the amount (as the
// wallet's amount text and in units) and memo when the code asked for them.
std::string request_reply(const PaymentRequest& request) {
    json reply{{"addr", request.address}, {"ok", true}};
    if (request.has_details()) {
        reply["amount"] = request.amount ? format_amount(*request.amount) : std::string();
        reply["memo"] = request.memo;
        reply["units"] = request.amount.value_or(0);
    }
    return compact(reply);
}

}  // namespace

Result<PaymentRequest> scan_request(const uint8_t* pixels, int width, int height) {
    const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum);
    Result<ZXing::Results> symbols = read_symbols(view, false);
    if (symbols && symbols->empty()) {
        // The finder drops symbols whose error correction failed. Reading
        // the picture as a bare code (fast, and it fails at once on
        // anything else) still reports that for an image file of a
        // damaged code, instead of claiming there is no code at all.
        symbols = read_symbols(view, true);
    }
    if (!symbols) {
        if (std::optional<PaymentRequest> request = request_in_parts(view)) return std::move(*request);
        // No part held an address: the broken symbol's failure stands.
        return symbols.error();
    }
    return first_request(*symbols);
}

Result<std::string> scan_address(const uint8_t* pixels, int width, int height) {
    Result<PaymentRequest> request = scan_request(pixels, width, height);
    if (!request) return request.error();
    return std::move(request->address);
}

std::string qr_decode_gray(int32_t width, int32_t height, const uint8_t* pixels, int32_t count) {
    return reply_of([&] {
        if (width <= 0 || height <= 0 || !pixels ||
            static_cast<int64_t>(count) < static_cast<int64_t>(width) * height) {
            return failure_reply("empty");
        }
        Result<PaymentRequest> request = scan_request(pixels, width, height);
        if (!request) return failure_reply(request.error_text());
        return request_reply(*request);
    });
}

namespace {

// Whether every chunk of a PNG file fits in the bytes given. The decoder
// grows its buffer for compressed data from the lengths chunks announce,
// so a forged length would make it reserve gigabytes for a file of a few
// hundred bytes before it notices the data is missing.
bool png_chunks_fit(const uint8_t* bytes, std::size_t count) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (count < 8 || std::memcmp(bytes, signature, 8) != 0) return true;  // not a PNG: nothing to check
    std::size_t pos = 8;
    while (pos < count) {
        if (count - pos < 12) return false;  // a chunk cut short
        const uint32_t len = uint32_t(bytes[pos]) << 24 | uint32_t(bytes[pos + 1]) << 16 |
                             uint32_t(bytes[pos + 2]) << 8 | uint32_t(bytes[pos + 3]);
        if (len > count - pos - 12) return false;
        if (std::memcmp(bytes + pos + 4, "IEND", 4) == 0) return true;
        pos += 12 + std::size_t(len);
    }
    return true;  // no end chunk: the decoder says what is missing
}

}  // namespace

Result<GrayImage> decode_image_gray(const uint8_t* bytes, std::size_t count) {
    if (!bytes || count == 0) return fail("empty");
    if (count > static_cast<std::size_t>(INT32_MAX)) return fail("Image too large");
    if (!png_chunks_fit(bytes, count)) return fail("Corrupt PNG");
    int w = 0, h = 0, channels = 0;
    // Four channels whatever the file holds, so that transparency can be
    // laid over white: a code drawn on a transparent background would
    // otherwise turn into dark modules on black.
    stbi_uc* rgba = stbi_load_from_memory(bytes, static_cast<int>(count), &w, &h, &channels, 4);
    if (!rgba) {
        const char* reason = stbi_failure_reason();
        return fail(reason && *reason ? reason : "Could not decode image");
    }
    GrayImage image;
    image.width = w;
    image.height = h;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    try {
        image.pixels.resize(n);
    } catch (const std::bad_alloc&) {
        stbi_image_free(rgba);
        return fail("Out of memory");
    }
    for (std::size_t i = 0; i < n; ++i) {
        const stbi_uc* p = rgba + 4 * i;
        // Rec. 601 luma, the weighting cameras use for their Y channel.
        const unsigned luma = (306u * p[0] + 601u * p[1] + 117u * p[2] + 512u) >> 10;
        const unsigned alpha = p[3];
        image.pixels[i] = static_cast<char>((luma * alpha + 255u * (255u - alpha) + 127u) / 255u);
    }
    stbi_image_free(rgba);
    return image;
}

std::string qr_decode_image(const uint8_t* bytes, int32_t count) {
    return reply_of([&] {
        if (!bytes || count < 1) return failure_reply("empty");
        Result<GrayImage> image = decode_image_gray(bytes, static_cast<std::size_t>(count));
        if (!image) return failure_reply(image.error_text());
        Result<PaymentRequest> request =
            scan_request(reinterpret_cast<const uint8_t*>(image->pixels.data()), image->width, image->height);
        if (!request) return failure_reply(request.error_text());
        return request_reply(*request);
    });
}

}  // namespace zol
