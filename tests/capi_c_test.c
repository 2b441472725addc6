/* The C interface as a C program sees it: this file is C11, includes only
 * the public header and links only the shared library. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zol.h"

static int failures;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                               \
        }                                                             \
    } while (0)

static int has(const char *doc, const char *piece) { return doc != NULL && strstr(doc, piece) != NULL; }

/* Calls a function returning a document, checks one piece of it, frees it. */
static void expect(char *doc, const char *piece, int line) {
    if (!has(doc, piece)) {
        fprintf(stderr, "%s:%d: document lacks %s: %s\n", __FILE__, line, piece, doc ? doc : "(null)");
        failures++;
    }
    zol_free(doc);
}

int main(void) {
    char dir[] = "/tmp/zol-capi-c-XXXXXX";
    char wallet[512];
    char other[512];
    char *doc;
    FILE *f;

    if (mkdtemp(dir) == NULL) return 2;
    snprintf(wallet, sizeof wallet, "%s/zol.wallet", dir);
    snprintf(other, sizeof other, "%s/other.wallet", dir);
    setenv("HOME", dir, 1);
    setenv("ZOL_WALLET_PATH", wallet, 1);
    unsetenv("ZOL_DEFAULT_PEERS");

    /* The very first call, without zol_init, creates the session. */
    doc = zol_status();
    CHECK(doc != NULL);
    CHECK(has(doc, "\"gate\":\"welcome\""));
    CHECK(has(doc, "\"exists\":false"));
    CHECK(has(doc, "\"peers\":[{\"addr\":\"127.0.0.1:19191\""));
    CHECK(doc != NULL && doc[0] == '{' && doc[strlen(doc) - 1] == '}');
    CHECK(!has(doc, " \"") && !has(doc, "\n"));
    zol_free(doc);

    expect(zol_goto("import"), "\"gate\":\"import\"", __LINE__);
    expect(zol_goto(NULL), "\"gate\":\"import\"", __LINE__);
    expect(zol_goto(""), "\"gate\":\"import\"", __LINE__);
    expect(zol_goto("MAIN"), "\"gate\":\"import\"", __LINE__);
    expect(zol_goto("ma\xffin"), "\"gate\":\"import\"", __LINE__);
    expect(zol_goto("main"), "\"gate\":\"main\"", __LINE__);
    zol_free(NULL);

    /* A host points the session at its own wallet file and nodes. */
    f = fopen(other, "w");
    CHECK(f != NULL);
    if (f) {
        fputs("x", f);
        fclose(f);
    }
    CHECK(zol_init_with(other, "10.0.0.7:19191") == 0);
    doc = zol_status();
    CHECK(has(doc, "\"gate\":\"unlock\""));
    CHECK(has(doc, "\"exists\":true"));
    CHECK(has(doc, "\"addr\":\"10.0.0.7:19191\""));
    CHECK(has(doc, "\"flash\":null"));
    zol_free(doc);

    CHECK(zol_init() == 0);
    expect(zol_status(), "\"gate\":\"unlock\"", __LINE__);

    /* Payment requests: reading needs no session; the request of the
     * current address needs an open wallet. */
    expect(zol_parse_request("zol:zol1t092sceha65qygndaraqkk0w173fye43ybbnvns6xpsc5f5yd8cm7r8?amount=1.5"),
           "\"amount\":\"1,50000 ZOL\"", __LINE__);
    expect(zol_parse_request(NULL), "\"error\":\"Invalid ZOL address.\"", __LINE__);
    expect(zol_request_uri("1", ""), "\"error\":\"Open a wallet first.\"", __LINE__);
    expect(zol_make_request("zol1t092sceha65qygndaraqkk0w173fye43ybbnvns6xpsc5f5yd8cm7r8", "0,5", "tea"),
           "\"uri\":\"zol:zol1t092sceha65qygndaraqkk0w173fye43ybbnvns6xpsc5f5yd8cm7r8?amount=0.5&memo=tea\"",
           __LINE__);
    expect(zol_export_history("/nowhere.csv"), "\"flash\":\"Open a wallet first.\"", __LINE__);

    remove(other);
    rmdir(dir);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
