// vkind: prints the disc format of a book directory.
#include <cstdio>

#include "vorn.h"

// Binds the book at the given path and prints its disc type on one line; a wrong argument count or
// a failed bind gives a message on stderr and status 1.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s book-path\n", argv[0]);
        return 1;
    }
    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, argv[1]) == -1) {
        std::fprintf(stderr, "%s: failed to bind the book: %s\n", argv[0], argv[1]);
        return 1;
    }
    // Stays as it is for any other disc type, which still exits with 0.
    const char *word = "unknown";
    switch (vorn_disc_type(&book)) {
    case VORN_DISC_EB: word = "EB/EBG/EBXA"; break;
    case VORN_DISC_EPWING: word = "EPWING"; break;
    default: break;
    }
    std::printf("disc type: %s\n", word);
    vorn_clear(&book);
    return 0;
}
