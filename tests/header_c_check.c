/* Compiled as C: the public header must be valid C and link as it says. */
#include "vorn.h"
#include <string.h>

int main(void) {
    Book book;
    Appendix appendix;
    Hookset hookset;
    vorn_initialize(&book);
    vorn_initialize_appendix(&appendix);
    vorn_initialize_hookset(&hookset);
    if (strcmp(vorn_error_message2(VORN_ERR_NO_SUCH_ENTRY_ID), "no such entry-id") != 0)
        return 1;
    return vorn_uint2("\x12\x34") == 0x1234 && hookset.hooks[7].code == 7 ? 0 : 1;
}
