/* A host program built against an installed libzol: prints the view
   document of a fresh session. */
#include <stdio.h>
#include <zol.h>

int main(void) {
    if (zol_init() != 0) return 1;
    char *doc = zol_status();
    if (!doc) return 1;
    puts(doc);
    zol_free(doc);
    return 0;
}
