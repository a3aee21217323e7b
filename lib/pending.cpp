// Weak stand-ins for operations whose areas have not landed yet, so that the
// library links while it grows.  Each area's own definition replaces its
// stand-in; delete a line here when its area lands, and this file with the last.
#include "internal.h"

extern "C" {
__attribute__((weak)) int vorn_initialize_languages(Book *) { return vorn::fail(VORN_ERR_OPEN_LANGUAGE); }
__attribute__((weak)) void vorn_unset_language(Book *book) { book->current_language = nullptr; }
}
