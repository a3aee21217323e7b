// Binding a book: paths and their limits, the catalogue in both forms,
// titles and directory names, and the record's life cycle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "records.h"
#include "vorn.h"

using namespace vorn_test;

// Every open() of this program passes through here (the library is linked
// in), so that a test can see the flags of the library's opens.
static std::vector<std::pair<std::string, int>> *recorded_opens = nullptr;

// Defined in the test program, this takes the place of the C library's open, so a call keeps
// open's contract: a descriptor, or -1 with errno set by syscall. The mode argument is there only
// when a file may be created. O_TMPFILE shares a bit with O_DIRECTORY, so its whole mask is
// compared; a plain nonzero test would read a missing argument for a directory open.
extern "C" int open(const char *name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if (recorded_opens != nullptr) recorded_opens->emplace_back(name, flags);
    // The kernel is asked directly, because calling open here would come straight back to this
    // function.
    return int(::syscall(SYS_openat, AT_FDCWD, name, flags, mode));
}

namespace {

using BoundBook = BookGuard;

// A directory whose canonical path is exactly length bytes long.
std::string directory_of_length(const TempDir &dir, std::size_t length) {
    // Length is counted on the canonical form, so the path is canonicalized before anything is
    // added to it.
    char real[VORN_PATH_LIMIT + 1];
    std::strcpy(real, dir.path.c_str());
    vorn_canonicalize_filename(real);
    std::string path = real;
    while (path.size() < length) {
        std::size_t room = length - path.size() - 1;  // one byte for the '/'
        // Components stay at 200 bytes or less, below the usual file name limit. From a 20-byte
        // start to 991, eight steps add 101 bytes each and reach 828, then room is 162 and one
        // last component fills it. Splitting only above 200 leaves at least 100 bytes for the next
        // step, so no component comes out empty. The start must be at least two bytes shorter than
        // length.
        std::size_t component = room > 200 ? 100 : room;
        path += "/" + std::string(component, 'd');
    }
    make_directories(path);
    return path;
}

// Resets vorn_error before each call whose code it checks, so that a code left by the failed bind
// cannot pass for a new one. It overwrites the bind's own error, which callers therefore have to
// check first.
void expect_unbound(Book *book) {
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_is_bound(book), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_BOOK_UNBOUND);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_path(book), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_BOOK_UNBOUND);
    EXPECT_EQ(vorn_disc_type(book), -1);
    EXPECT_EQ(vorn_character_code(book), -1);
}

}  // namespace

TEST(Bind, PathLimits) {
    TempDir dir;
    BoundBook b;
    std::string too_long(VORN_PATH_LIMIT + 1, 'x');
    EXPECT_EQ(vorn_bind(&b.book, too_long.c_str()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_FILENAME);
    expect_unbound(&b.book);

    // 991 bytes is the longest canonical path that binds, and 992 already fails. Both directories
    // hold a valid catalogue, so length is the only thing that can make the second one fail.
    const std::string ok = directory_of_length(dir, 991);
    write_catalog(ok, VORN_DISC_EB, {{"T", "DICT"}});
    EXPECT_EQ(vorn_bind(&b.book, ok.c_str()), 1);
    EXPECT_EQ(b.book.path_length, 991);

    TempDir other;
    const std::string over = directory_of_length(other, 992);
    write_catalog(over, VORN_DISC_EB, {{"T", "DICT"}});
    // The record is still bound to the 991-byte path here, so this also shows that a rebind
    // refused for length leaves nothing bound.
    EXPECT_EQ(vorn_bind(&b.book, over.c_str()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_FILENAME);
    expect_unbound(&b.book);
}

TEST(Bind, EmptyPathBindsTheWorkingDirectory) {
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EB, {{"T", "DICT"}});
    char saved[VORN_PATH_LIMIT + 1];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    BoundBook b;
    // EXPECT and not ASSERT: a failed bind must still reach the chdir below, or the tests that
    // follow would run in the temporary directory.
    EXPECT_EQ(vorn_bind(&b.book, ""), 1);
    ASSERT_EQ(chdir(saved), 0);
    char expected[VORN_PATH_LIMIT + 1];
    std::strcpy(expected, dir.path.c_str());
    vorn_canonicalize_filename(expected);
    EXPECT_STREQ(vorn_path(&b.book), expected);
}

TEST(Bind, MissingCatalogue) {
    TempDir dir;
    BoundBook b;
    EXPECT_EQ(vorn_bind(&b.book, dir.path.c_str()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_CATALOG);
    expect_unbound(&b.book);
}

// An empty catalogue is a success with zero subbooks, 60 subbooks are cut to 50, and a catalogue
// that announces 3 but holds 2 fails as a whole instead of giving the 2. The result column is both
// the return value and the expected count; error is looked at only when result is negative.
TEST(Bind, SubbookCounts) {
    struct Case {
        int announced, records, result, error;
    };
    const Case cases[] = {
        {0, 0, 0, VORN_ERR_NONE},
        {60, 60, 50, VORN_ERR_NONE},
        {3, 2, -1, VORN_ERR_READ_CATALOG},
    };
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        for (const Case &c : cases) {
            TempDir dir;
            std::vector<CatalogSubbook> subbooks(std::size_t(c.records), CatalogSubbook{"T", "D"});
            write_catalog(dir.path, disc, subbooks, {}, c.announced);
            BoundBook b;
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(vorn_bind(&b.book, dir.path.c_str()), c.result) << c.announced;
            if (c.result < 0) {
                EXPECT_EQ(vorn_error, c.error);
                expect_unbound(&b.book);
            } else {
                EXPECT_EQ(vorn_subbook_count(&b.book), c.result);
            }
        }
    }
}

TEST(Bind, ShortHeader) {
    TempDir dir;
    // Ten bytes are enough for the file to open but not for its header, so the failure is a read
    // error and not VORN_ERR_OPEN_CATALOG.
    write_file(dir.path + "/CATALOG", std::string(10, '\0'));
    BoundBook b;
    EXPECT_EQ(vorn_bind(&b.book, dir.path.c_str()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_READ_CATALOG);
}

TEST(Bind, TitlesAndDirectoriesOfBothForms) {
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        TempDir dir;
        // The conversion also raises the ASCII tail by 0x80 a byte: the space 0x20 becomes 0xA0
        // and 'b' 0x62 becomes 0xE2. The directory name loses its padding.
        CatalogSubbook first{jis("\xBC\xAD\xBD\xF1 book"), "DICT    ", 7, {"GAI16H", "GAI16F"}};
        // A directory name ends at its first space, so "AB CD" is bound as "AB".
        CatalogSubbook second{jis("\xA4\xA2"), "AB CD", 9, {}};
        write_catalog(dir.path, disc, {first, second});
        BoundBook b;
        ASSERT_EQ(vorn_bind(&b.book, dir.path.c_str()), 2);
        EXPECT_EQ(vorn_disc_type(&b.book), disc);
        EXPECT_EQ(vorn_character_code(&b.book), VORN_CHARCODE_JISX0208);
        const Subbook &s0 = b.book.subbooks[0], &s1 = b.book.subbooks[1];
        // Without a LANGUAGE file the titles are JIS X 0208, turned into EUC-JP.
        EXPECT_STREQ(s0.title, "\xBC\xAD\xBD\xF1\xA0\xE2\xEF\xEF\xEB");
        EXPECT_STREQ(s0.directory, "DICT");
        EXPECT_STREQ(s1.directory, "AB");
        EXPECT_EQ(s1.code, 1);
        // Index page and fonts come through only in the EPWING form; an EB book gets page 1 and no
        // fonts, whatever the spec says.
        EXPECT_EQ(s0.index_page, disc == VORN_DISC_EPWING ? 7 : 1);
        EXPECT_EQ(s0.font_count, disc == VORN_DISC_EPWING ? 2 : 0);
        if (disc == VORN_DISC_EPWING) {
            EXPECT_STREQ(s0.fonts[1].file_name, "GAI16F");
        }
        // Binding reads the catalogue but leaves the subbooks uninitialized.
        EXPECT_EQ(s0.initialized, 0);
    }
}

TEST(Bind, FullWidthTitleIsTerminated) {
    TempDir dir;
    // 38 letters go in and 30 come out. A title that fills its whole width still needs a
    // terminator after it, or strlen would run on into whatever follows.
    write_catalog(dir.path, VORN_DISC_EB, {{std::string(30, 'A') + "overflow", "DICT"}});
    BoundBook b;
    ASSERT_EQ(vorn_bind(&b.book, dir.path.c_str()), 1);
    EXPECT_EQ(std::strlen(b.book.subbooks[0].title), 30u);
}

// The same directory is bound twice, so a new code must come from the bind itself and not from a
// change of path.
TEST(Bind, CodesChangeAtEveryBindAndClear) {
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EB, {{"T", "DICT"}});
    BoundBook b;
    const int fresh = b.book.code;
    ASSERT_EQ(vorn_bind(&b.book, dir.path.c_str()), 1);
    const int first = b.book.code;
    ASSERT_EQ(vorn_bind(&b.book, dir.path.c_str()), 1);
    const int second = b.book.code;
    vorn_clear(&b.book);
    EXPECT_NE(fresh, first);
    EXPECT_NE(first, second);
    EXPECT_NE(second, b.book.code);
    expect_unbound(&b.book);
}

TEST(Bind, MissingLanguageFileResetsTheError) {
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EB, {{"T", "DICT"}});
    BoundBook b;
    // An unrelated code is planted first, so VORN_ERR_NONE afterwards proves that the bind cleared
    // it.
    vorn_error = VORN_ERR_NO_SUCH_HOOK;
    ASSERT_EQ(vorn_bind(&b.book, dir.path.c_str()), 1);
    EXPECT_EQ(vorn_error, VORN_ERR_NONE);
}

TEST(Bind, FailedRebindReleasesThePreviousBook) {
    TempDir good, bad;
    write_catalog(good.path, VORN_DISC_EB, {{"T", "DICT"}});
    BoundBook b;
    ASSERT_EQ(vorn_bind(&b.book, good.path.c_str()), 1);
    // The second directory has no catalogue. A failed bind does not fall back to the book bound
    // before: its subbooks are gone too, and pointers into them must not be kept across a bind.
    EXPECT_EQ(vorn_bind(&b.book, bad.path.c_str()), -1);
    expect_unbound(&b.book);
    EXPECT_EQ(b.book.subbooks, nullptr);
}

TEST(Bind, CharacterCodeFromTheLanguageFile) {
    const std::string jis_title = "8&5f<R!!?71QOBCf<-E5";
    struct Case {
        int language_code;
        std::string first_title;
        int expected_code;
        bool converted;
    };
    const Case cases[] = {
        {VORN_CHARCODE_ISO8859_1, "caf\xE9", VORN_CHARCODE_ISO8859_1, false},
        {VORN_CHARCODE_JISX0208_VARIANT, jis("\xBC\xAD"), VORN_CHARCODE_JISX0208_VARIANT, true},
        // A JIS title in a book that calls itself ISO 8859-1 makes it a JIS book.
        {VORN_CHARCODE_ISO8859_1, jis_title, VORN_CHARCODE_JISX0208, true},
        // Already converted in a JIS book: nothing more happens.
        {VORN_CHARCODE_JISX0208, jis_title, VORN_CHARCODE_JISX0208, true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The plain second title shows whether conversion covers the whole book: where it applies,
        // "Ab" becomes 0xC1 0xE2, even when it was the first title that decided the character
        // code.
        write_catalog(dir.path, VORN_DISC_EB, {{c.first_title, "ONE"}, {"Ab", "TWO"}});
        write_file(dir.path + "/LANGUAGE", language_bytes(c.language_code, {{1, "English", {}}}));
        BoundBook b;
        vorn_error = VORN_ERR_NO_SUCH_HOOK;
        ASSERT_EQ(vorn_bind(&b.book, dir.path.c_str()), 2);
        // A usable LANGUAGE file: the earlier failure's code stays.
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_HOOK);
        EXPECT_EQ(vorn_character_code(&b.book), c.expected_code) << c.first_title;
        std::string first = c.first_title, second = "Ab";
        if (c.converted) {
            // Converted in place, which works because each byte gives one byte and the length
            // stays the same.
            vorn_jisx0208_to_euc(first.data(), first.data());
            vorn_jisx0208_to_euc(second.data(), second.data());
        }
        EXPECT_EQ(std::string(b.book.subbooks[0].title), first);
        EXPECT_EQ(std::string(b.book.subbooks[1].title), second);
    }
}

// Every file the library opens for a book or an appendix, the catalogues
// included, is closed on exec: a program that starts a pager or a child
// does not hand it the book's descriptors.
TEST(Bind, EveryOpenIsClosedOnExec) {
    TempDir dir, app;
    write_catalog(dir.path, VORN_DISC_EB, {{"T", "DICT"}});
    write_file(dir.path + "/LANGUAGE", language_bytes(VORN_CHARCODE_JISX0208, {{1, "English", {}}}));
    // Selecting the subbook needs a START file to open; zero bytes are enough for that.
    write_file(dir.path + "/DICT/START", std::string(2048, '\0'));
    AppendixSubbookSpec spec;
    spec.directory = "DICT";
    write_appendix(app.path, VORN_DISC_EB, {spec});

    std::vector<std::pair<std::string, int>> opens;
    // Recording covers only the calls up to the reset below. They are joined into one bool,
    // because an ASSERT between them could return with the pointer still aimed at a dead local
    // vector.
    recorded_opens = &opens;
    BoundBook b;
    AppendixGuard a;
    const bool bound = vorn_bind(&b.book, dir.path.c_str()) == 1 && vorn_set_subbook(&b.book, 0) == 0 &&
                       vorn_bind_appendix(a.get(), app.path.c_str()) == 1 &&
                       vorn_set_appendix_subbook(a.get(), 0) == 0;
    recorded_opens = nullptr;
    ASSERT_TRUE(bound) << vorn_error_message();

    std::vector<std::string> seen;
    for (const auto &[name, flags] : opens) {
        // For a name without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name
        // is kept.
        const std::string base = name.substr(name.rfind('/') + 1);
        seen.push_back(base);
        EXPECT_NE(flags & O_CLOEXEC, 0) << name;
    }
    // Without this the flag check would also pass if nothing had been recorded.
    for (const char *name : {"CATALOG", "LANGUAGE", "START", "APPENDIX"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "CATALOG"), 2);  // the book's and the appendix's
}
