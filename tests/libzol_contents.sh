#!/bin/sh
# What libzol.so is made of, seen from outside: every dynamic symbol it
# defines belongs to the C interface (zol_* and qr_*), the session
# functions are among them, it needs no terminal library, and none of the
# node's code is in it.
set -u
lib="$1"
status=0

syms="$(nm -D --defined-only "$lib" | awk '{print $NF}')" || exit 1
extra="$(printf '%s\n' "$syms" | grep -Ev '^(zol_[a-z0-9_]+|qr_[a-z0-9_]+)$')"
if [ -n "$extra" ]; then
    echo "exported beyond the C interface:"
    echo "$extra"
    status=1
fi
for f in zol_init zol_init_with zol_status zol_goto zol_free zol_send qr_encode_text; do
    printf '%s\n' "$syms" | grep -qx "$f" || { echo "missing export: $f"; status=1; }
done

needed="$(readelf -d "$lib" | awk '/NEEDED/ {print $NF}')" || exit 1
if printf '%s\n' "$needed" | grep -qi 'curses\|tinfo'; then
    echo "libzol.so needs a terminal library:"
    echo "$needed"
    status=1
fi

# Texts only the node's validation, sealing and runner carry.
for text in "Work cannot be submitted from outside." "Nothing to seal" "chain fetched from peer"; do
    if grep -aqF "$text" "$lib"; then
        echo "node code in libzol.so: \"$text\""
        status=1
    fi
done
exit $status
