// vkind as a whole process.
#include <gtest/gtest.h>

#include "book_writer.h"
#include "process.h"
#include "vorn.h"

using namespace vorn_test;

// Runs the vkind program on small temporary books and compares its exit status and exact output
// text, covering wrong argument counts, both disc types, a relative path and a book that is not
// there.
TEST(Vkind, UsageForAnyOtherNumberOfArguments) {
    // Zero and two operands lie on either side of the one book path that is accepted.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{VORN_VKIND}, std::vector<std::string>{VORN_VKIND, "a", "b"}}) {
        ProcessResult r = run_process(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("Usage: ") + VORN_VKIND + " book-path\n");
    }
}

TEST(Vkind, PrintsTheDiscType) {
    TempDir eb, epwing;
    write_catalog(eb.path, VORN_DISC_EB, {{"T", "DICT"}});
    write_catalog(epwing.path, VORN_DISC_EPWING, {{"T", "DICT"}},
                  NameForm{VORN_NAMES_LOWER, VORN_ENDING_ISO_VERSION});
    ProcessResult r = run_process({VORN_VKIND, eb.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "disc type: EB/EBG/EBXA\n");
    EXPECT_EQ(r.err, "");
    r = run_process({VORN_VKIND, epwing.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "disc type: EPWING\n");
}

TEST(Vkind, RelativePathAndBindFailure) {
    TempDir dir;
    // The catalogue lists no subbooks, yet the disc type must still be printed.
    write_catalog(dir.path + "/book", VORN_DISC_EB, {});
    // The last argument is the program to execute, apart from argv[0]; "book" is found only
    // because the run starts in dir.path.
    ProcessResult r = run_process({"vkind", "book"}, "", {}, dir.path, VORN_VKIND);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "disc type: EB/EBG/EBXA\n");
    // With "./vk" as argv[0], the expected message shows that errors begin with the name used to
    // invoke the program and repeat the path as typed, not made absolute.
    r = run_process({"./vk", "missing"}, "", {}, dir.path, VORN_VKIND);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "./vk: failed to bind the book: missing\n");
}
