/* Compiled as C: the public header must be valid C and link as it says. */
#include "vorn.h"
#include <string.h>

int main(void) {
    Book book;
    Appendix appendix;
    Hookset hookset;
    vorn_initialize(&book);
    /* The error code is the calling thread's; the book's state is its own. */
    vorn_error = VORN_ERR_NONE;
    if (book.state != NULL)
        return 1;
    vorn_initialize_appendix(&appendix);
    vorn_initialize_hookset(&hookset);
    if (strcmp(vorn_error_message2(VORN_ERR_NO_SUCH_ENTRY_ID), "no such entry-id") != 0)
        return 1;
    /* The media interface: hook slots 42-45 exist, operations link. */
    if (VORN_VERSION_MAJOR != 4 || VORN_HOOK_COUNT != 46 ||
        hookset.hooks[VORN_HOOK_SOUND_FILE_END].code != VORN_HOOK_SOUND_FILE_END)
        return 1;
    {
        Position at = {1, 0};
        MediaObject list[1];
        if (vorn_color_picture_length(&book, &at) != -1 || vorn_error != VORN_ERR_NO_CURRENT_SUBBOOK ||
            vorn_color_picture_list(&book, NULL, list, 1) != -1)
            return 1;
    }
    return vorn_uint2("\x12\x34") == 0x1234 && hookset.hooks[7].code == 7 ? 0 : 1;
}
