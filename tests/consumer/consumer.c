/*
 * Checks that a freshly initialised, unbound book is reported through vorn_error and its message.
 */
#include <stdio.h>
#include <string.h>
#include <vorn.h>

int main(void) {
    Book book;
    vorn_initialize(&book);
    if (vorn_is_bound(&book) != 0 || vorn_error != VORN_ERR_BOOK_UNBOUND)
        return 1;
    return strcmp(vorn_error_message(), "book not bound") == 0 ? 0 : 1;
}
