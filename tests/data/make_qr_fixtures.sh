#!/bin/sh
# Makes the pictures the QR scanning tests read: codes of one address drawn
# by another encoder (qrencode) and by ours, then rotated, shrunk, blurred,
# disturbed by noise, seen in perspective and photographed in poor light.
#
#   make_qr_fixtures.sh OUTDIR ADDRESS
#
# OUTDIR must already hold our encoder's pictures of ADDRESS:
#   ours.pgm        black modules on white, 10 pixels per module, 4 modules
#                   of quiet zone
#   ours-card.ppm   the code as the wallet window paints it: dark modules on
#                   the gold card, 196 x 196 pixels
# Every picture is deterministic (fixed noise seeds), so a failure can be
# reproduced from the files left in OUTDIR.
set -eu

out=$1
addr=$2
cd "$out"

qrencode -l M -s 10 -m 4 -o qrencode.png "$addr"
convert ours.pgm ours.png

# An uneven light falling across the picture, darker towards one corner.
shade() {
    size=$(identify -format '%wx%h' "$1")
    convert "$1" -colorspace Gray \
        \( -size "$size" -define gradient:direction=SouthEast gradient:gray98-gray55 \) \
        -compose Multiply -composite "$2"
}

for src in qrencode ours; do
    in=$src.png
    w=$(identify -format '%w' "$in")
    h=$(identify -format '%h' "$in")

    cp "$in" "$src-plain.png"
    convert "$in" -background white -rotate 10 "$src-rot10.png"
    convert "$in" -background white -rotate 45 "$src-rot45.png"
    # 10 pixels per module down to 3, with the smoothing a resampler gives.
    convert "$in" -resize 30% "$src-3ppm.png"
    convert "$in" -blur 0x4 "$src-blur.png"
    convert "$in" -seed 11 -attenuate 3 +noise Gaussian -colorspace Gray "$src-noise.png"
    convert "$in" -seed 12 -attenuate 0.4 +noise Impulse -colorspace Gray "$src-speckle.png"
    convert "$in" -background white -virtual-pixel background -distort Perspective \
        "0,0 $((w / 8)),$((h / 10))  $w,0 $((w - w / 20)),0  0,$h 0,$h  $w,$h $((w - w / 6)),$((h - h / 8))" \
        "$src-perspective.png"
    # A photograph of a printed code: soft focus, washed-out contrast (the
    # darkest module is mid grey), uneven light, sensor noise, JPEG.
    convert "$in" -blur 0x2 +level 30%,72% "$src-flat.png"
    shade "$src-flat.png" "$src-shaded.png"
    convert "$src-shaded.png" -seed 13 -attenuate 1.5 +noise Gaussian -quality 70 "$src-photo.jpg"
    # The scan dialog hands every picture over as PNG; keep the JPEG blocks.
    convert "$src-photo.jpg" "$src-photo.png"
    rm -f "$src-flat.png" "$src-shaded.png" "$src-photo.jpg"
done
# The wallet window's gold card photographed from a screen: small in a
# 640 x 480 frame, tilted, soft, dim and noisy, in colour.
convert -size 640x480 xc:'#3a3d44' \
    \( ours-card.ppm -background '#3a3d44' -rotate 10 \) -gravity center -geometry +40-20 -composite \
    -blur 0x1.2 +level 15%,80% -seed 14 -attenuate 1.2 +noise Gaussian -quality 75 card-photo.jpg
convert card-photo.jpg card-photo.png && rm -f card-photo.jpg
# The same card seen slanted.
convert ours-card.ppm -background '#3a3d44' -virtual-pixel background -distort Perspective \
    "0,0 30,20  196,0 180,8  0,196 6,196  196,196 170,176" card-perspective.png

# A code drawn on a transparent background whose hidden colour is black, as
# some drawing programs save it: read without regard to transparency, it is
# black on black.
convert qrencode.png -transparent white -background black -alpha background qrencode-transparent.png

touch done
