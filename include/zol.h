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

#ifdef __cplusplus
}
#endif

#endif /* ZOL_H */
