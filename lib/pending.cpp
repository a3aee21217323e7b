// Weak stand-ins for operations whose areas have not landed yet, so that the
// library links while it grows.  Each area's own definition replaces its
// stand-in; delete a line here when its area lands, and this file with the last.
#include "internal.h"

extern "C" {
__attribute__((weak)) int vorn_initialize_languages(Book *) { return vorn::fail(VORN_ERR_OPEN_LANGUAGE); }
__attribute__((weak)) void vorn_unset_language(Book *book) { book->current_language = nullptr; }
__attribute__((weak)) int vorn_initialize_fonts(Book *) { return 0; }
__attribute__((weak)) void vorn_unset_font(Book *book) {
    if (book->current_subbook == nullptr) return;
    book->current_subbook->current_narrow_font = nullptr;
    book->current_subbook->current_wide_font = nullptr;
}
__attribute__((weak)) int vorn_initialize_multi_search(Book *) { return 0; }
}
