// QR codes: the module matrix that shows a receive address or a payment
// request, and the address (with the request's amount and memo) read back
// from a picture (a camera frame or an image file).
//
// Replies of the JSON functions below are compact JSON objects with their
// keys in ascending byte order, exactly what the C interface hands out:
//   matrix reply  {"bits":"0110…","n":33}  or  {"error":"…","ok":false}
//   scan reply    {"addr":"zol1…","ok":true}  or  {"error":"…","ok":false}
//                 a code holding a payment request (request.h) with an
//                 amount or a memo adds "amount" (the wallet's amount text,
//                 "" when none), "memo" and "units" (0 when none):
//                 {"addr":"zol1…","amount":"1,50000 ZOL","memo":"ladder",
//                  "ok":true,"units":150000}
// "bits" holds n × n characters, row by row from the top-left module, "1"
// for a dark module and "0" for a light one, without a quiet zone.
//
// A grayscale picture is width × height bytes, one per pixel (0 black,
// 255 white), row by row, rows back to back. Nothing here keeps state or
// takes a lock; every function may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "request.h"
#include "result.h"

namespace zol {

/*---- Encoding ----*/

struct QrMatrix {
    int n = 0;          // modules per side: 21 for version 1, 4 more per version
    std::string bits;   // n × n bytes '0' / '1' as in the matrix reply
};

// The standard (not micro) code of the text's bytes at error correction
// level M in the smallest version that holds them, the encoder choosing
// the segment modes; the encoder's message when no version holds them.
Result<QrMatrix> qr_matrix(std::string_view text);

// The matrix reply for the text.
std::string qr_encode_text(std::string_view text);

// The matrix for a text terminal: two modules to a character cell with
// Unicode half blocks, a quiet zone of `quiet` modules all round, one line
// per two module rows, each ended by "\n". Light modules are drawn (as
// "█", "▀" or "▄") and dark ones left blank, so that the code reads on the
// usual dark terminal background.
std::string qr_half_blocks(const QrMatrix& matrix, int quiet = 2);

/*---- Decoding ----*/

// The normalised receive address carried by a QR code in the picture.
// Every code found is tried in the order the detector reports it; the
// first that holds an address wins. A code so malformed that the decoder
// gives up on the whole picture does not hide an address beside or above
// it. Failure texts: "No QR code found." when there is no code, otherwise
// the text of the last code tried: "Not a ZOL address." for content without
// an address, or the decoding failure ("Ecc(Too many errors to correct)",
// "Encoding(Not UTF8)", …). The caller guarantees pixels holds
// width × height bytes, width and height > 0.
Result<std::string> scan_address(const uint8_t* pixels, int width, int height);

// The same, with what the code asks for. A code whose text carries the
// request scheme and parameters is read as a payment request, and one that
// cannot be read fails with the request's reason ("Request memo too
// long.", …); any other code gives its address alone.
Result<PaymentRequest> scan_request(const uint8_t* pixels, int width, int height);

// The scan reply for a grayscale picture. "error" is "empty" unless width
// and height are positive, pixels is not null and count is at least
// width × height; exactly width × height bytes are read.
std::string qr_decode_gray(int32_t width, int32_t height, const uint8_t* pixels, int32_t count);

// A decoded PNG file as a grayscale picture, its
// transparent parts taken as white; the image decoder's message otherwise.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::string pixels;  // width × height bytes
};
Result<GrayImage> decode_image_gray(const uint8_t* bytes, std::size_t count);

// The scan reply for encoded image bytes: "empty" for null bytes or a
// count below 1, the image decoder's message for bytes it cannot read.
std::string qr_decode_image(const uint8_t* bytes, int32_t count);

}  // namespace zol
