/*
 * The C interface of the ZOL core library.
 *
 * Conventions, the same for every function below:
 *
 * - There is one wallet session per process. It is implicit: no handles,
 *   no callbacks, no error codes. Every wallet function takes the session's
 *   one lock (waiting as long as another call holds it), creates the session
 *   when there is none, performs one operation, and returns the whole
 *   session as a view document: a JSON object in compact form, its keys in
 *   ascending byte order. Its "gate" names the screen to show; a failure is
 *   reported in it as "flash" text with "flash_ok" false, never otherwise.
 * - Text arguments are NUL-terminated UTF-8. A null pointer, or bytes that
 *   are not valid UTF-8 as a whole, count as the empty text. The library
 *   copies what it needs before returning and keeps no caller pointer.
 * - Integer flags are int: zero means false, anything else true.
 * - Returned texts are NUL-terminated UTF-8 allocated by the library. The
 *   caller owns each one and releases it exactly once with zol_free, from
 *   any thread. A wallet function never returns null; a caller may still
 *   treat null as the empty object "{}".
 * - Any thread may call any function; the calls run one at a time.
 *   zol_init and zol_init_with change environment variables, so they must
 *   not run while the host itself reads or changes the environment.
 */
#ifndef ZOL_H
#define ZOL_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ZOL_API __attribute__((visibility("default")))
#else
#define ZOL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the cryptographic library (a failure ends the process with
 * "sodium") and replaces the session with a fresh one, discarding any open
 * wallet. Returns 0 on success, non-zero when the session could not be
 * created. */
ZOL_API int zol_init(void);

/* As zol_init, after setting ZOL_WALLET_PATH to wallet_path and
 * ZOL_DEFAULT_PEERS to default_peers (a comma-separated list of node
 * endpoints), each only when it is not empty. For hosts other than the
 * desktop program. Returns 0 on success. */
ZOL_API int zol_init_with(const char *wallet_path, const char *default_peers);

/* The view document, with no operation. */
ZOL_API char *zol_status(void);

/* The view document after going to the named screen: "welcome", "unlock",
 * "import", "setpass", "seed" or "main" (exact, case-sensitive; "welcome"
 * also reloads the node endpoints). Any other name changes nothing. */
ZOL_API char *zol_goto(const char *screen);

/* Releases a text returned by this interface. Null is ignored. */
ZOL_API void zol_free(char *text);

/*---- Wallet operations: each returns the view document after it ----*/

/* Starts a new wallet: forgets imported words and goes to "setpass". */
ZOL_API char *zol_new_wallet(void);

/* Accepts 13 seed words (any case, any white space) for "setpass", or
 * reports "Invalid seed — 13 Latin words.". */
ZOL_API char *zol_import(const char *words);

/* As zol_import, with where the wallet's scan of the chain starts: empty
 * (the beginning), a height, or a date YYYY-MM-DD (UTC), turned into the
 * first height at or after it through the chosen node. Notes received below
 * the start are not found. Reports "Start not understood: a height or a date
 * as YYYY-MM-DD." or the node's error for a date it could not look up. */
ZOL_API char *zol_import_from(const char *words, const char *start);

/* Stores the imported (or a freshly generated) phrase under the passphrase,
 * opens it on the "seed" screen and syncs it from scratch. */
ZOL_API char *zol_set_passphrase(const char *passphrase, const char *repeat);

/* Opens the wallet file with the passphrase, syncs, reports "Wallet
 * opened.". */
ZOL_API char *zol_unlock(const char *passphrase);

/* Forgets the open wallet; the flash and the node endpoints stay. */
ZOL_API char *zol_lock(void);

/* The seed was written down: hides it and goes to "main". */
ZOL_API char *zol_seed_done(void);

/* Shows (on != 0) or hides the seed words on the settings tab. */
ZOL_API char *zol_show_seed(int on);

/* Adds a new receive address and makes it current. */
ZOL_API char *zol_rotate(void);

/* Makes the receive address with this index current. */
ZOL_API char *zol_activate(uint64_t index);

/* Syncs, then builds, signs and submits a payment of the amount text to
 * the recipient address with the memo, then syncs again quietly. */
ZOL_API char *zol_send(const char *recipient, const char *amount, const char *memo);

/* Syncs with the nodes (full != 0: from scratch) and reports the height. */
ZOL_API char *zol_sync(int full);

/* As zol_sync, without any report, and nothing at all without an open
 * wallet; for background threads. */
ZOL_API char *zol_sync_quiet(int full);

/* How far the running sync has come, as a small JSON object; it does not
 * wait for the wallet session, so another thread may call it while a sync
 * (zol_unlock, zol_sync, zol_send, ...) runs:
 *   {"phase":"blocks","running":true,"start":-1,"synced":4095,
 *    "target":10000,"outputs":8192,"elapsed_ms":1520}
 * "phase" is "idle" (no sync runs; the numbers are then -1 and 0), "node"
 * (asking the nodes) or "blocks" (scanning blocks "start" + 1 to "target";
 * "synced" is the last one scanned). "outputs" counts the outputs tried
 * and "elapsed_ms" the time since the sync began. Release with zol_free. */
ZOL_API char *zol_progress(void);

/* Sets the five node endpoints from a JSON array of texts (first five
 * used; anything else empties all five), saves them when save != 0, and
 * checks every non-blank one. */
ZOL_API char *zol_set_peers(const char *peers_json, int save);

/* ---- QR codes ----
 *
 * No session and no lock: each is a pure function of its arguments and may
 * run on any thread while a wallet function runs (the scan dialog decodes
 * camera frames that way). Each returns a compact JSON object, keys in
 * ascending byte order, to be released with zol_free. Unlike the wallet
 * functions they may return null: when memory runs out or the encoder or
 * decoder fails inside; a caller treats null as a failure without a
 * message. */

/* The QR matrix of the text at error correction level M in the smallest
 * version that holds it: {"bits":"0101…","n":N} with N × N digits row by
 * row ("1" dark), or {"error":"…","ok":false} with the encoder's message.
 * Null or invalid UTF-8 is encoded as the empty text. */
ZOL_API char *qr_encode_text(const char *text);

/* The receive address in a grayscale picture of width × height bytes, one
 * per pixel, rows back to back: {"addr":"zol1…","ok":true} or
 * {"error":"…","ok":false}; "empty" when width or height is not positive,
 * pixels is null or count is below width × height. */
ZOL_API char *qr_decode_gray(int32_t width, int32_t height, const unsigned char *pixels, int32_t count);

/* The same for the bytes of a PNG file; "empty" for null bytes
 * or a count below 1, the image decoder's message when it cannot read them. */
ZOL_API char *qr_decode_image(const unsigned char *bytes, int32_t count);

/* ---- Payment requests and the history file ----
 *
 * A payment request is one text, shown as a QR code, that asks for a
 * payment to an address:  zol:<address>?amount=<amount>&memo=<memo>
 * both parameters optional; the amount in ZOL with a dot as decimal mark
 * and at most five decimals; the memo percent-encoded UTF-8 of at most 280
 * characters. Parameters the wallet does not know are ignored; a bare
 * address is a request too. The README gives the whole definition.
 *
 * The request functions return a compact JSON object, keys in ascending
 * byte order, released with zol_free (null only when memory runs out):
 *   {"addr":"zol1…","amount":"1,50000 ZOL","memo":"…","ok":true,
 *    "units":150000,"uri":"zol:zol1…?amount=1.5&memo=…"}
 * with "amount" "" and "units" 0 when the request names no amount, or
 *   {"error":"…","ok":false}. */

/* A request for the current receive address of the open wallet. amount is
 * an amount text as the wallet reads it ("1,5", "1.234,5 ZOL"; empty:
 * none); memo is trimmed (empty: none). Takes the session lock. Errors:
 * "Open a wallet first.", "Amount not understood.", "Memo too long.",
 * "Memo is not valid UTF-8.". */
ZOL_API char *zol_request_uri(const char *amount, const char *memo);

/* The same for the given address, with the same errors ("Invalid ZOL
 * address." for one that is not). No session, no lock: a window can make
 * the request of the address it shows on every key press without waiting
 * for a wallet operation to finish. */
ZOL_API char *zol_make_request(const char *address, const char *amount, const char *memo);

/* The request in a text (a request text or a bare address; white space
 * around it ignored). No session, no lock. Errors: "Invalid ZOL address.",
 * "Request amount not understood.", "Request amount given twice.",
 * "Request memo not readable.", "Request memo given twice.", "Request memo
 * too long.", "Payment request too long.". */
ZOL_API char *zol_parse_request(const char *text);

/* The view document after writing the last sync's history to the file at
 * path as CSV (RFC 4180, header line time,direction,amount,amount_units,
 * memo,from,to,height,txid; UTC times in ISO 8601; replaced atomically,
 * mode 0600). Reports "History saved to {path}." or "Open a wallet
 * first.", "Sync with a node first.", "Choose a file first." or the
 * system's error text. */
ZOL_API char *zol_export_history(const char *path);

/* The scan replies of qr_decode_gray and qr_decode_image carry, when the
 * code holds a request that names an amount or a memo, also "amount",
 * "memo" and "units" as above; an unreadable request fails with its
 * reason. */

#ifdef __cplusplus
}
#endif

#endif /* ZOL_H */
