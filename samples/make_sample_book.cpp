// Writes the sample book into the directory named on the command line.
#include <cstdio>

#include "book_writer.h"

using namespace vorn_test;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-directory\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    make_directories(dir);
    write_catalog(dir, VORN_DISC_EB, {{jis("\xA5\xB5\xA5\xF3\xA5\xD7\xA5\xEB"), "SAMPLE"}});
    return 0;
}
