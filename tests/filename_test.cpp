// Canonical names, the catalogue's name form and fixing later names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "book_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// The name is rewritten in place, so the buffer has the full path size and not that of the name: a
// relative name grows by the working directory. The name itself must fit VORN_PATH_LIMIT.
std::string canonical(const std::string &name) {
    char buffer[VORN_PATH_LIMIT + 1];
    std::strcpy(buffer, name.c_str());
    EXPECT_EQ(vorn_canonicalize_filename(buffer), 0) << name;
    return buffer;
}

// Runs body with the working directory set to dir.
template <typename F>
void in_directory(const std::string &dir, F body) {
    char saved[VORN_PATH_LIMIT + 1];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // A failed ASSERT returns from this helper, so body never runs in the wrong directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    body();
    // An ASSERT that fails inside body leaves only body, so the old directory is still restored
    // for later tests.
    ASSERT_EQ(chdir(saved), 0);
}

}  // namespace

TEST(Canonicalize, AbsoluteNames) {
    // Only components of exactly one or two dots are special: .x, ... and ..x are ordinary names.
    // Going up from the root stays at the root, and a backslash does not separate.
    const std::pair<const char *, const char *> cases[] = {
        {"/books//dict/./", "/books/dict"},
        {"/books/dict/../other", "/books/other"},
        {"/", "/"},
        {"/..", "/"},
        {"/a/b/..", "/a"},
        {"/a/../..", "/"},
        {"/.x/.../..x", "/.x/.../..x"},
        {"/a\\b", "/a\\b"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(canonical(in), out) << in;
}

TEST(Canonicalize, RelativeNamesJoinTheWorkingDirectory) {
    TempDir dir;
    make_directories(dir.path + "/cdrom");
    const std::string cwd = canonical(dir.path);
    in_directory(dir.path, [&] {
        EXPECT_EQ(canonical("cdrom/dict"), cwd + "/cdrom/dict");
        EXPECT_EQ(canonical(""), cwd);
        // Neither x nor y exists, so .. has to be resolved from the text of the name alone.
        EXPECT_EQ(canonical("./x/../y/"), cwd + "/y");
    });
}

TEST(Canonicalize, TooLongWithTheWorkingDirectory) {
    TempDir dir;
    in_directory(dir.path, [&] {
        char buffer[VORN_PATH_LIMIT + 1];
        // Fits the buffer by itself; only the working directory put in front takes it over the
        // limit.
        std::string name(VORN_PATH_LIMIT - 1, 'a');
        std::strcpy(buffer, name.c_str());
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_canonicalize_filename(buffer), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_LONG_FILENAME);
        // A failed call must leave the caller's name untouched.
        EXPECT_EQ(std::string(buffer), name);
    });
}

struct CatalogCase {
    std::string file;
    int disc, name_case, ending;
};

TEST(CatalogSearch, EveryNameFormDecidesDiscCaseAndEnding) {
    const CatalogCase cases[] = {
        {"CATALOG", VORN_DISC_EB, VORN_NAMES_UPPER, VORN_ENDING_NONE},
        {"CATALOG.", VORN_DISC_EB, VORN_NAMES_UPPER, VORN_ENDING_PERIOD},
        {"CATALOG;1", VORN_DISC_EB, VORN_NAMES_UPPER, VORN_ENDING_ISO_VERSION},
        {"CATALOG.;1", VORN_DISC_EB, VORN_NAMES_UPPER, VORN_ENDING_PERIOD_VERSION},
        {"catalog", VORN_DISC_EB, VORN_NAMES_LOWER, VORN_ENDING_NONE},
        {"catalog;1", VORN_DISC_EB, VORN_NAMES_LOWER, VORN_ENDING_ISO_VERSION},
        {"CATALOGS", VORN_DISC_EPWING, VORN_NAMES_UPPER, VORN_ENDING_NONE},
        {"CATALOGS.;1", VORN_DISC_EPWING, VORN_NAMES_UPPER, VORN_ENDING_PERIOD_VERSION},
        {"catalogs.", VORN_DISC_EPWING, VORN_NAMES_LOWER, VORN_ENDING_PERIOD},
        {"catalogs;1", VORN_DISC_EPWING, VORN_NAMES_LOWER, VORN_ENDING_ISO_VERSION},
    };
    for (const CatalogCase &c : cases) {
        // A fresh directory for each form, so that no earlier catalogue can be found instead.
        TempDir dir;
        write_file(dir.path + "/" + c.file, std::string(16, '\0'));
        Book book;
        vorn_initialize(&book);
        // The catalogue of zero bytes lists no subbooks; 0 is their number here and not a failure,
        // which would be -1.
        ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 0) << c.file;
        EXPECT_EQ(book.disc_code, c.disc) << c.file;
        EXPECT_EQ(book.name_case, c.name_case) << c.file;
        EXPECT_EQ(book.name_ending, c.ending) << c.file;
        vorn_clear(&book);
    }
}

TEST(CatalogSearch, EbWinsOverEpwingAndDirectoriesDoNotCount) {
    TempDir dir;
    write_file(dir.path + "/CATALOGS", std::string(16, '\0'));
    // CATALOG would decide for EB if directories counted, so the first bind has to pass over it.
    make_directories(dir.path + "/CATALOG");
    Book book;
    vorn_initialize(&book);
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 0);
    EXPECT_EQ(book.disc_code, VORN_DISC_EPWING);
    write_file(dir.path + "/catalog", std::string(16, '\0'));
    // Binding the same book again has to search anew: both the disc code and the name case differ
    // from the first result.
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 0);
    EXPECT_EQ(book.disc_code, VORN_DISC_EB);
    EXPECT_EQ(book.name_case, VORN_NAMES_LOWER);
    vorn_clear(&book);
}

TEST(FixFilename, GivesLaterNamesTheCatalogueForm) {
    TempDir dir;
    write_file(dir.path + "/catalog;1", std::string(16, '\0'));
    Book book;
    vorn_initialize(&book);
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 0);
    char name[VORN_PATH_LIMIT + 1];
    // Later names are written in upper case without an ending; vorn_fix_filename then adapts them
    // in place, so the buffer needs room for the ending.
    std::snprintf(name, sizeof name, "%s/DICT/START", book.path);
    EXPECT_EQ(vorn_fix_filename(&book, name), 0);
    EXPECT_EQ(std::string(name), std::string(book.path) + "/dict/start;1");
    vorn_clear(&book);
}

TEST(FixFilename, KeepsTheCaseOfTheBookPath) {
    TempDir dir;
    // The mixed case shows whether the folding to lower case wrongly reaches into the book's own
    // path.
    const std::string top = dir.path + "/Books";
    write_file(top + "/catalogs.", std::string(16, '\0'));
    Book book;
    vorn_initialize(&book);
    ASSERT_EQ(vorn_bind(&book, top.c_str()), 0);
    char name[VORN_PATH_LIMIT + 1];
    std::snprintf(name, sizeof name, "%s/SUB/DATA/HONMON", book.path);
    vorn_fix_filename(&book, name);
    // The period goes to the file name only; the directories sub and data change their case but
    // get no ending.
    EXPECT_EQ(std::string(name), std::string(book.path) + "/sub/data/honmon.");
    vorn_clear(&book);
}
