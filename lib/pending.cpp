// Weak stand-ins for operations whose areas have not landed yet, so that the
// library links while it grows.  Each area's own definition replaces its
// stand-in; delete a line here when its area lands, and this file with the last.
#include "internal.h"

extern "C" {
__attribute__((weak)) int vorn_initialize_fonts(Book *) { return 0; }
__attribute__((weak)) void vorn_unset_font(Book *book) {
    if (book->current_subbook == nullptr) return;
    book->current_subbook->current_narrow_font = nullptr;
    book->current_subbook->current_wide_font = nullptr;
}
__attribute__((weak)) int vorn_initialize_multi_search(Book *) { return 0; }
__attribute__((weak)) void vorn_initialize_search(void) {}
__attribute__((weak)) void vorn_initialize_text(void) {}
}

extern "C" {
__attribute__((weak)) void vorn_initialize_appendix(Appendix *appendix) {
    appendix->path = nullptr;
    appendix->subbooks = nullptr;
    appendix->current_subbook = nullptr;
    appendix->subbook_count = 0;
}
__attribute__((weak)) void vorn_initialize_hookset(Hookset *hookset) {
    for (int i = 0; i < VORN_HOOK_COUNT; ++i) hookset->hooks[i] = Hook{i, nullptr};
}
}
