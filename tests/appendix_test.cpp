// Appendix binding, appendix subbooks, alternation text and stop codes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "records.h"
#include "vorn.h"

using namespace vorn_test;

namespace {


// Makes a spec with just the directory filled in, so the other fields keep the defaults of
// AppendixSubbookSpec. Tests then set the areas or stop codes they need; a spec left as it comes
// here is expected to give no stop code.
AppendixSubbookSpec subbook(const std::string &directory) {
    AppendixSubbookSpec spec;
    spec.directory = directory;
    return spec;
}

using BoundAppendix = AppendixGuard;

// Folds the result and the error into one string, so a test can compare either outcome with a
// single EXPECT_EQ. On failure the current vorn_error becomes part of the text, as in "<failed
// N>", which also tells one failure from another.
std::string alt_text(Appendix *appendix, int code, bool wide = false) {
    char text[32];
    // Filling the buffer with a non-zero byte makes the terminator check below meaningful: a null
    // byte found later must have been written by the call.
    std::memset(text, 'x', sizeof text);
    const int r = wide ? vorn_wide_alt_character_text(appendix, code, text)
                       : vorn_narrow_alt_character_text(appendix, code, text);
    if (r != 0) return "<failed " + std::to_string(vorn_error) + ">";
    EXPECT_NE(std::memchr(text, 0, sizeof text), nullptr);
    return text;
}

// ---------------------------------------------------------------- binding

TEST(AppendixBinding, EveryDiscAndNameFormBindsSelectsAndReads) {
    // The three loops give 2 x 2 x 4 = 16 combinations, each with its own temporary directory, so
    // files written under one name form cannot satisfy the lookup for another.
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        for (int name_case : {VORN_NAMES_UPPER, VORN_NAMES_LOWER}) {
            for (int ending : {VORN_ENDING_NONE, VORN_ENDING_PERIOD, VORN_ENDING_ISO_VERSION,
                               VORN_ENDING_PERIOD_VERSION}) {
                SCOPED_TRACE(testing::Message() << "disc " << disc << " case " << name_case << " ending " << ending);
                TempDir dir;
                AppendixSubbookSpec first = subbook("FIRST");
                // The texts are numbered from the start code, so A121 gives "n1" and A122 gives
                // "n2".
                first.narrow = {0xA121, {"n1", "n2"}};
                first.stop_code1 = 0x1F09;
                first.stop_code2 = 0x0001;
                AppendixSubbookSpec second = subbook("SECOND");
                second.wide = {0xB021, {"w1"}};
                write_appendix(dir.path, disc, {first, second}, NameForm{name_case, ending});

                BoundAppendix a;
                // The trailing "/./" must vanish when the path is made canonical; the path check
                // below expects exactly dir.path. The result is the number of subbooks, not a
                // plain success code.
                ASSERT_EQ(vorn_bind_appendix(a.get(), (dir.path + "/./").c_str()), 2);
                EXPECT_EQ(a->disc_code, disc);
                EXPECT_EQ(a->name_case, name_case);
                EXPECT_EQ(a->name_ending, ending);
                EXPECT_STREQ(vorn_appendix_path(a.get()), dir.path.c_str());
                EXPECT_EQ(vorn_is_appendix_bound(a.get()), 1);
                EXPECT_EQ(vorn_appendix_subbook_count(a.get()), 2);
                SubbookCode codes[VORN_SUBBOOK_LIMIT];
                EXPECT_EQ(vorn_appendix_subbook_list(a.get(), codes), 2);
                EXPECT_EQ(codes[0], 0);
                EXPECT_EQ(codes[1], 1);
                EXPECT_STREQ(vorn_appendix_subbook_directory2(a.get(), 1), "SECOND");
                EXPECT_EQ(vorn_appendix_subbook2(a.get(), "SECOND"), 1);

                ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 0), 0);
                EXPECT_EQ(vorn_appendix_subbook(a.get()), 0);
                EXPECT_STREQ(vorn_appendix_subbook_directory(a.get()), "FIRST");
                EXPECT_EQ(alt_text(a.get(), 0xA122), "n2");
                // The first stop code fills the upper 16 bits and the second the lower 16: 0x1F09
                // and 0x0001 give 0x1F090001.
                EXPECT_EQ(vorn_stopcode(a.get()), 0x1F090001);
                ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 1), 0);
                EXPECT_EQ(alt_text(a.get(), 0xB021, true), "w1");
                // SECOND was written without stop codes, so this fails if those of FIRST survive
                // the change of subbook.
                EXPECT_EQ(vorn_have_stopcode(a.get()), 0);
            }
        }
    }
}

// Writes a catalogue whose announced count may differ from the entries in it. Too large a count is
// cut to fifty, and the entries are then read for the cut count, so 60 announced with 50 present
// succeeds, while 3 announced with 2 present runs out of data and fails.
TEST(AppendixBinding, CatalogueCountsAreLimitedAndChecked) {
    struct Case {
        const char *name;
        int written;
        int announced;
        int result;
        int error;
    };
    const std::vector<Case> cases = {
        {"sixty announced give fifty", 50, 60, 50, VORN_ERR_NONE},
        {"none", 0, 0, 0, VORN_ERR_NONE},
        {"three announced, two present", 2, 3, -1, VORN_ERR_READ_APP_CATALOG},
    };
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " disc " << disc);
            TempDir dir;
            std::vector<AppendixSubbookSpec> specs;
            for (int i = 0; i < c.written; ++i) specs.push_back(subbook("S" + std::to_string(i)));
            write_appendix(dir.path, disc, specs, {}, c.announced);
            BoundAppendix a;
            // The error is compared on success too, so it has to start from a known value.
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(vorn_bind_appendix(a.get(), dir.path.c_str()), c.result);
            EXPECT_EQ(vorn_error, c.error);
            if (c.result < 0) {
                EXPECT_EQ(vorn_is_appendix_bound(a.get()), 0);
                EXPECT_EQ(a->subbooks, nullptr);
            } else if (c.result > 0) {
                // Codes count from 0: with fifty subbooks the last valid one is 49, and 50 must
                // give a null pointer. A bind result of 0 skips both branches, because there is no
                // entry to look at.
                EXPECT_STREQ(vorn_appendix_subbook_directory2(a.get(), 49), "S49");
                EXPECT_EQ(vorn_appendix_subbook_directory2(a.get(), 50), nullptr);
            }
        }
    }
}

// Each bad path is tried on a record that is already bound with a subbook selected. A failed bind
// must not fall back to the earlier binding: path, subbooks and the open data file all have to be
// gone.
TEST(AppendixBinding, FailuresLeaveTheRecordUnbound) {
    TempDir dir;
    const std::string empty_dir = dir.path + "/empty";
    make_directories(empty_dir);
    const std::string short_dir = dir.path + "/short";
    // Ten bytes are too few for the catalogue, so the file opens but reading it fails. That
    // separates this case from the two in which no catalogue can be opened.
    write_file(short_dir + "/CATALOG", std::string(10, '\0'));
    const std::string good_dir = dir.path + "/good";
    write_appendix(good_dir, VORN_DISC_EB, {subbook("DICT")});
    const std::string long_path(VORN_PATH_LIMIT + 1, 'a');
    // The slash and the letters make VORN_PATH_LIMIT - 29 characters, which is within the limit by
    // itself. Only with the 30 added does it come to VORN_PATH_LIMIT + 1, so this case tests the
    // reserve and long_path tests the plain length.
    const std::string almost = "/" + std::string(VORN_PATH_LIMIT - 30, 'b');  // canonical + 30 > 1024

    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {
        {empty_dir, VORN_ERR_OPEN_APP_CATALOG},
        {dir.path + "/missing", VORN_ERR_OPEN_APP_CATALOG},
        {short_dir, VORN_ERR_READ_APP_CATALOG},
        {long_path, VORN_ERR_LONG_FILENAME},
        {almost, VORN_ERR_LONG_FILENAME},
    };
    for (const Case &c : cases) {
        // Two of the paths are about as long as the path limit, so the trace shows just the first
        // 80 characters.
        SCOPED_TRACE(c.path.substr(0, 80));
        BoundAppendix a;
        ASSERT_EQ(vorn_bind_appendix(a.get(), good_dir.c_str()), 1);
        ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 0), 0);
        // Counted while the data file of the good appendix is open, which is why the count after
        // the failed bind is one lower.
        const int descriptors = open_descriptors();
        EXPECT_EQ(vorn_bind_appendix(a.get(), c.path.c_str()), -1);
        EXPECT_EQ(vorn_error, c.error);
        EXPECT_EQ(a->path, nullptr);
        EXPECT_EQ(a->current_subbook, nullptr);
        EXPECT_EQ(a->subbook_count, 0);
        EXPECT_EQ(open_descriptors(), descriptors - 1);  // the old data file is closed
    }
}

TEST(AppendixBinding, RebindingReplacesSubbooksAndClosesTheCurrentFile) {
    TempDir one, two;
    write_appendix(one.path, VORN_DISC_EB, {subbook("OLD")});
    write_appendix(two.path, VORN_DISC_EPWING, {subbook("NEW1"), subbook("NEW2")});
    BoundAppendix a;
    // This baseline is taken before binding. The count after the selection is exactly one higher,
    // which also shows that binding leaves no catalogue file open.
    const int descriptors = open_descriptors();
    ASSERT_EQ(vorn_bind_appendix(a.get(), one.path.c_str()), 1);
    ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 0), 0);
    EXPECT_EQ(open_descriptors(), descriptors + 1);
    ASSERT_EQ(vorn_bind_appendix(a.get(), two.path.c_str()), 2);
    EXPECT_EQ(open_descriptors(), descriptors);
    // The new binding starts with no current subbook, although code 0 was selected before and
    // exists in the new appendix as well.
    EXPECT_EQ(vorn_appendix_subbook(a.get()), -1);
    EXPECT_EQ(vorn_appendix_subbook2(a.get(), "OLD"), -1);
    EXPECT_EQ(vorn_appendix_subbook2(a.get(), "NEW2"), 1);
    EXPECT_EQ(a->disc_code, VORN_DISC_EPWING);
}

TEST(AppendixBinding, DirectoryNamesEndAtTheFirstBlankAndMatchExactly) {
    TempDir dir;
    // The padded name tests where a stored name ends, and the mixed-case name tests that lookups
    // do not fold case.
    write_appendix(dir.path, VORN_DISC_EB, {subbook("abc     "), subbook("Dict")});
    BoundAppendix a;
    ASSERT_EQ(vorn_bind_appendix(a.get(), dir.path.c_str()), 2);
    EXPECT_STREQ(vorn_appendix_subbook_directory2(a.get(), 0), "abc");
    EXPECT_EQ(vorn_appendix_subbook2(a.get(), "abc"), 0);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_appendix_subbook2(a.get(), "DICT"), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_APPSUB);
    // Blanks are cut from the stored name but not from the name asked for, so "abc " does not
    // match "abc".
    EXPECT_EQ(vorn_appendix_subbook2(a.get(), "abc "), -1);
}

// Walks through the calls on a record that was never bound. They differ in the failure value (-1,
// 0 or a null pointer) and in the error: calls about the appendix report it as unbound, while
// calls about the current subbook report that none is selected.
TEST(AppendixBinding, OperationsOnAnUnboundRecord) {
    BoundAppendix a;
    SubbookCode codes[4];
    const std::vector<std::pair<const char *, std::function<int()>>> int_ops = {
        {"count", [&] { return vorn_appendix_subbook_count(a.get()); }},
        {"list", [&] { return vorn_appendix_subbook_list(a.get(), codes); }},
        {"by name", [&] { return vorn_appendix_subbook2(a.get(), "DICT"); }},
        {"select", [&] { return vorn_set_appendix_subbook(a.get(), 0); }},
        {"select all", [&] { return vorn_initialize_all_appendix_subbooks(a.get()); }},
    };
    for (const auto &[name, op] : int_ops) {
        // Reset before each call, since an error left by the previous call would otherwise satisfy
        // the check.
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(op(), -1) << name;
        EXPECT_EQ(vorn_error, VORN_ERR_APPENDIX_UNBOUND) << name;
    }
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_appendix_subbook_directory2(a.get(), 0), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_APPENDIX_UNBOUND);
    vorn_error = VORN_ERR_NONE;
    // Here 0 is an ordinary answer, yet the error is set as well, so a caller that only asks
    // whether the record is bound still changes vorn_error.
    EXPECT_EQ(vorn_is_appendix_bound(a.get()), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_APPENDIX_UNBOUND);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_appendix_path(a.get()), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_APPENDIX_UNBOUND);

    // Current-subbook queries report the missing subbook.
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_appendix_subbook(a.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_APPSUB);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_appendix_subbook_directory(a.get()), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_APPSUB);
    vorn_error = VORN_ERR_NONE;
    // Initializing one subbook works on the current one and so reports the missing selection,
    // unlike the call for all subbooks above, which needs just a bound appendix.
    EXPECT_EQ(vorn_initialize_appendix_subbook(a.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_APPSUB);
}

// ---------------------------------------------------------------- subbooks

TEST(AppendixSubbooks, SelectionCodesAndReselection) {
    TempDir dir;
    write_appendix(dir.path, VORN_DISC_EB, {subbook("ONE"), subbook("TWO")});
    BoundAppendix a;
    ASSERT_EQ(vorn_bind_appendix(a.get(), dir.path.c_str()), 2);
    // With two subbooks the valid codes are 0 and 1, so these are one below the range, one past it
    // and far outside it.
    for (int code : {-1, 2, 99}) {
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_set_appendix_subbook(a.get(), code), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_APPSUB);
        EXPECT_EQ(vorn_appendix_subbook_directory2(a.get(), code), nullptr);
    }
    // Nothing is selected yet, so in the checks below this count means no open data file and one
    // more means exactly one.
    const int descriptors = open_descriptors();
    ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 0), 0);
    // Selecting the current subbook again does not reopen its file.
    std::remove((dir.path + "/ONE/APPENDIX").c_str());
    EXPECT_EQ(vorn_set_appendix_subbook(a.get(), 0), 0);
    EXPECT_EQ(open_descriptors(), descriptors + 1);
    ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 1), 0);
    // The count stays the same because the file of the old subbook is closed when the new one is
    // opened.
    EXPECT_EQ(open_descriptors(), descriptors + 1);
    // The first file is gone: selecting it again fails and leaves none current.
    vorn_error = VORN_ERR_NONE;
    // TWO was current until this call. The failed selection does not bring it back, and its file
    // is closed, so the count returns to the baseline.
    EXPECT_EQ(vorn_set_appendix_subbook(a.get(), 0), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_APPENDIX);
    EXPECT_EQ(a->current_subbook, nullptr);
    EXPECT_EQ(open_descriptors(), descriptors);

    ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 1), 0);
    // Suspending drops the selection and closes the data file but keeps the binding, so the
    // subbook count can still be read.
    vorn_suspend_appendix(a.get());
    EXPECT_EQ(vorn_appendix_subbook(a.get()), -1);
    EXPECT_EQ(vorn_appendix_subbook_count(a.get()), 2);
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(AppendixSubbooks, DirectoryNamesThatLeaveTheAppendixAreNotOpened) {
    TempDir dir;
    const std::string root = dir.path + "/app";
    // The same valid data is placed wherever a joined name could lead. A refusal below therefore
    // comes from the name itself and not from a missing or damaged file.
    const std::string data = appendix_data_bytes(subbook("X"));
    // Each name would find a data file if it were joined into a path.
    write_file(dir.path + "/APPENDIX", data);         // ".."
    write_file(root + "/APPENDIX", data);             // "." and ""
    write_file(root + "/a/b/APPENDIX", data);         // "a/b"
    write_file(dir.path + "/x/APPENDIX", data);       // "../x"
    write_file(root + "/OK/APPENDIX", data);
    // The order matters: codes 0 to 5 are the names to be refused and code 6 is the ordinary one.
    // The name made of blanks ends at its first blank and so is the same as the empty name.
    write_appendix(root, VORN_DISC_EB,
                   {subbook(".."), subbook("."), subbook("a/b"), subbook("../x"), subbook("        "), subbook(""),
                    subbook("OK")});
    BoundAppendix a;
    // Binding accepts all seven entries; a name is refused only when its subbook is selected.
    ASSERT_EQ(vorn_bind_appendix(a.get(), root.c_str()), 7);
    const int descriptors = open_descriptors();
    for (int code = 0; code < 6; ++code) {
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_set_appendix_subbook(a.get(), code), -1) << vorn_appendix_subbook_directory2(a.get(), code);
        EXPECT_EQ(vorn_error, VORN_ERR_OPEN_APPENDIX);
        EXPECT_EQ(a->current_subbook, nullptr);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
    // An ordinary name in the same appendix still opens, which shows that the refusals above do
    // not come from the appendix as a whole.
    EXPECT_EQ(vorn_set_appendix_subbook(a.get(), 6), 0);
}

// Replaces the data file of a bound appendix with altered bytes and checks what selection makes of
// them. Missing stop codes are not an error, but a record or page that is announced and cannot be
// read fails the whole selection.
TEST(AppendixSubbooks, DataFileRecordsAndTheirFailures) {
    struct Case {
        const char *name;
        std::string data;
        int error;  // 0: selection succeeds
        int stop_code1, stop_code2;
    };
    AppendixSubbookSpec codes = subbook("D");
    codes.stop_code1 = 0x1F41;
    codes.stop_code2 = 0x0100;
    AppendixSubbookSpec flag_zero = codes;
    // The code values stay in the data and only the flag changes, so the expected zeros show that
    // the flag decides.
    flag_zero.stop_flag = 0;
    AppendixSubbookSpec no_page = codes;
    no_page.has_stop_page = false;
    std::string full = appendix_data_bytes(codes);
    std::string beyond = full;
    // Offset 48 holds the page number as four big-endian bytes. Moving past the end of a file is
    // allowed, so this case is expected to fail in the read, whereas the huge number below fails
    // already in the seek.
    beyond.replace(48, 4, be32(40));  // stop-code page after the end of the file
    std::string far = full;
    far.replace(48, 4, be32(0xFFFFFFFF));  // no file is that long
    // A page has 2048 bytes and the stop-code page is the last one here. Cutting at 40 bytes ends
    // the file inside the records, before offset 48; cutting at size - 2048 + 10 keeps the records
    // whole and leaves ten bytes of the stop-code page.
    const std::vector<Case> cases = {
        {"stop codes", full, 0, 0x1F41, 0x0100},
        {"flag zero gives none whatever follows", appendix_data_bytes(flag_zero), 0, 0, 0},
        {"no stop-code page", appendix_data_bytes(no_page), 0, 0, 0},
        {"records cut short", full.substr(0, 40), VORN_ERR_READ_APPENDIX, 0, 0},
        {"stop-code record cut short", full.substr(0, full.size() - 2048 + 10), VORN_ERR_READ_APPENDIX, 0, 0},
        {"stop-code page beyond the file", beyond, VORN_ERR_READ_APPENDIX, 0, 0},
        {"stop-code page no file can hold", far, VORN_ERR_SEEK_APPENDIX, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_appendix(dir.path, VORN_DISC_EB, {subbook("D")});
        // Overwrites the valid file just written, so the catalogue still matches and binding
        // succeeds in every case.
        write_file(dir.path + "/D/APPENDIX", c.data);
        BoundAppendix a;
        ASSERT_EQ(vorn_bind_appendix(a.get(), dir.path.c_str()), 1);
        const int descriptors = open_descriptors();
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_set_appendix_subbook(a.get(), 0), c.error ? -1 : 0);
        EXPECT_EQ(vorn_error, c.error);
        if (c.error) {
            EXPECT_EQ(a->current_subbook, nullptr);
            EXPECT_EQ(open_descriptors(), descriptors);
        } else {
            EXPECT_EQ(vorn_have_stopcode(a.get()), c.stop_code1 != 0);
            // The shift binds tighter than the or: 0x1F41 and 0x0100 give 0x1F410100. Without stop
            // codes the value is 0, not -1, as long as a subbook is selected.
            EXPECT_EQ(vorn_stopcode(a.get()), c.stop_code1 << 16 | c.stop_code2);
        }
    }
}

TEST(AppendixSubbooks, EachSelectionRereadsTheRecordsWithEmptyCaches) {
    TempDir dir;
    AppendixSubbookSpec first = subbook("ONE");
    first.narrow = {0xA121, {"old"}};
    first.stop_code1 = 0x1F09;
    first.stop_code2 = 1;
    AppendixSubbookSpec second = subbook("TWO");
    // It uses the same character code as the first subbook, so a cache entry that outlived the
    // selection would show up as "old".
    second.narrow = {0xA121, {"two"}};
    write_appendix(dir.path, VORN_DISC_EB, {first, second});
    BoundAppendix a;
    ASSERT_EQ(vorn_bind_appendix(a.get(), dir.path.c_str()), 2);
    ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 0), 0);
    EXPECT_EQ(alt_text(a.get(), 0xA121), "old");
    // The cache is emptied by the next selection: the second subbook's own
    // text comes for the same code.
    ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 1), 0);
    EXPECT_EQ(alt_text(a.get(), 0xA121), "two");

    first.narrow = {0xA121, {"new"}};
    first.stop_code2 = 0x0100;
    // ONE is not current at this point, so its file can be rewritten and the next selection has to
    // take both the text and the stop code from the new bytes.
    write_file(dir.path + "/ONE/APPENDIX", appendix_data_bytes(first));
    ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 0), 0);
    EXPECT_EQ(alt_text(a.get(), 0xA121), "new");
    EXPECT_EQ(vorn_stopcode(a.get()), 0x1F090100);
}

TEST(AppendixSubbooks, InitializeAllVisitsEverySubbookAndRestoresTheSelection) {
    TempDir dir;
    write_appendix(dir.path, VORN_DISC_EB, {subbook("ONE"), subbook("TWO"), subbook("SIX")});
    BoundAppendix a;
    ASSERT_EQ(vorn_bind_appendix(a.get(), dir.path.c_str()), 3);
    EXPECT_EQ(vorn_initialize_all_appendix_subbooks(a.get()), 0);
    // Nothing was selected before the call, so nothing may be selected after it, even though it
    // visits each subbook in turn.
    EXPECT_EQ(a->current_subbook, nullptr);
    ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 1), 0);
    EXPECT_EQ(vorn_initialize_all_appendix_subbooks(a.get()), 0);
    EXPECT_EQ(vorn_appendix_subbook(a.get()), 1);

    // SIX is the last of the three, so the error shows that the walk reaches the end of the list
    // and reports a failure there.
    std::remove((dir.path + "/SIX/APPENDIX").c_str());
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_initialize_all_appendix_subbooks(a.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_APPENDIX);
}

TEST(AppendixSubbooks, ClearUnbindsAndClosesEverything) {
    TempDir dir;
    write_appendix(dir.path, VORN_DISC_EB, {subbook("ONE")});
    // A plain record is used here in place of the guard, so the test has to initialize it before
    // the first bind and clear it itself at the end.
    Appendix a;
    vorn_initialize_appendix(&a);
    const int descriptors = open_descriptors();
    ASSERT_EQ(vorn_bind_appendix(&a, dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_appendix_subbook(&a, 0), 0);
    vorn_clear_appendix(&a);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(vorn_is_appendix_bound(&a), 0);
    EXPECT_EQ(a.subbooks, nullptr);
    // Bound again, the record works as new.
    ASSERT_EQ(vorn_bind_appendix(&a, dir.path.c_str()), 1);
    vorn_clear_appendix(&a);
}

// Cuts first the catalogue and then a data file at many lengths. Each cut must end in a read error
// or in the right result, never in a wrong text.
TEST(AppendixSubbooks, DamagedFilesAtEveryLengthFailCleanly) {
    TempDir dir;
    AppendixSubbookSpec spec = subbook("D");
    spec.narrow = {0xA121, {"n0", "n1"}};
    spec.wide = {0xA121, {"w0"}};
    spec.stop_code1 = 0x1F09;
    spec.stop_code2 = 2;
    write_appendix(dir.path, VORN_DISC_EPWING, {spec, subbook("E")});
    const std::string catalog = read_file(dir.path + "/CATALOGS");
    const std::string data = read_file(dir.path + "/D/DATA/FUROKU");
    BoundAppendix a;
    // The range includes the full length, the one case that must bind. It also leaves the whole
    // catalogue on disk, which the second loop needs for its own binds.
    for (std::size_t length = 0; length <= catalog.size(); ++length) {
        write_file(dir.path + "/CATALOGS", catalog.substr(0, length));
        const int r = vorn_bind_appendix(a.get(), dir.path.c_str());
        if (length == catalog.size()) EXPECT_EQ(r, 2);
        else EXPECT_TRUE(r == -1 && vorn_error == VORN_ERR_READ_APP_CATALOG) << length;
    }
    // Steps by 1 below 80 bytes, so every cut near the records at the head of the file is tried,
    // then by 61 to keep the run short while still cutting the later pages at varying places.
    for (std::size_t length = 0; length <= data.size(); length += length < 80 ? 1 : 61) {
        write_file(dir.path + "/D/DATA/FUROKU", data.substr(0, length));
        // Binding again drops the selection of the previous round, so the selection that follows
        // has to read the shortened file.
        ASSERT_EQ(vorn_bind_appendix(a.get(), dir.path.c_str()), 2);
        if (vorn_set_appendix_subbook(a.get(), 0) < 0) {
            EXPECT_EQ(vorn_error, VORN_ERR_READ_APPENDIX) << length;
            continue;
        }
        for (bool wide : {false, true}) {
            // A cut may leave the records readable but not the texts, so a failed read is accepted
            // here as well. Both areas start at A121, so a mix-up of narrow and wide would give
            // the wrong letter.
            const std::string t = alt_text(a.get(), 0xA121, wide);
            EXPECT_TRUE(t == (wide ? "w0" : "n0") || t == "<failed " + std::to_string(VORN_ERR_READ_APPENDIX) + ">")
                << length << " " << t;
        }
    }
}

// ---------------------------------------------------------- alternation text

struct AltFixture : testing::Test {
    // Members are destroyed in reverse order, so the record goes before the directory that holds
    // its files.
    TempDir dir;
    BoundAppendix a;
    std::string data_path;

    // Writes the appendix, binds it and selects the first subbook. It needs at least one spec,
    // because the data path is built from specs[0]. A failed ASSERT here returns from this helper
    // only; the test that called it goes on.
    void bind(const std::vector<AppendixSubbookSpec> &specs) {
        write_appendix(dir.path, VORN_DISC_EB, specs);
        data_path = dir.path + "/" + specs[0].directory + "/APPENDIX";
        ASSERT_EQ(vorn_bind_appendix(a.get(), dir.path.c_str()), int(specs.size()));
        ASSERT_EQ(vorn_set_appendix_subbook(a.get(), 0), 0);
    }
    // Leaves only the first page (the records) of the data file.
    void cut_data_file() { ASSERT_EQ(truncate(data_path.c_str(), 2048), 0); }
};

// Numbers the texts from 0, so each one names its own position in the area: a text "n16" belongs
// to the 17th code.
std::vector<std::string> numbered(int count, const std::string &prefix) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(prefix + std::to_string(i));
    return texts;
}

TEST_F(AltFixture, AreasStartEndAndTextsAcrossRows) {
    AppendixSubbookSpec spec = subbook("JIS");
    spec.narrow = {0xA17D, numbered(100, "n")};  // runs over into row A2 and A3
    spec.wide = {0xB021, {"w0"}};
    bind({spec});
    EXPECT_EQ(vorn_have_narrow_alt(a.get()), 1);
    EXPECT_EQ(vorn_have_wide_alt(a.get()), 1);
    EXPECT_EQ(vorn_narrow_alt_start(a.get()), 0xA17D);
    // 100 codes from A1 7D: 2 in row A1, 94 in row A2, 4 in row A3.
    EXPECT_EQ(vorn_narrow_alt_end(a.get()), 0xA324);
    EXPECT_EQ(vorn_wide_alt_start(a.get()), 0xB021);
    EXPECT_EQ(vorn_wide_alt_end(a.get()), 0xB021);
    EXPECT_EQ(alt_text(a.get(), 0xA17D), "n0");
    EXPECT_EQ(alt_text(a.get(), 0xA17E), "n1");
    EXPECT_EQ(alt_text(a.get(), 0xA221), "n2");
    EXPECT_EQ(alt_text(a.get(), 0xA324), "n99");
    EXPECT_EQ(alt_text(a.get(), 0xB021, true), "w0");
    const std::string none = "<failed " + std::to_string(VORN_ERR_NO_SUCH_CHAR_TEXT) + ">";
    // The first two lie just outside the area. A27F, A220 and A2A1 are between start and end as
    // numbers, but their low byte is outside 21 to 7E, so a plain range check would wrongly accept
    // them.
    for (int code : {0xA17C, 0xA325, 0xA27F, 0xA220, 0xA2A1, 0x0000, -1}) EXPECT_EQ(alt_text(a.get(), code), none) << std::hex << code;
    EXPECT_EQ(alt_text(a.get(), 0xA17D, true), none);
}

TEST_F(AltFixture, IsoAreasUseCellsOneToFE) {
    AppendixSubbookSpec spec = subbook("ISO");
    spec.character_code = VORN_CHARCODE_ISO8859_1;
    // With cells 01 to FE the four codes are A1FD, A1FE, A201 and A202, which gives the end
    // checked below. A1FF lies between them as a number but is no code.
    spec.narrow = {0xA1FD, numbered(4, "i")};
    bind({spec});
    EXPECT_EQ(vorn_narrow_alt_end(a.get()), 0xA202);
    EXPECT_EQ(alt_text(a.get(), 0xA1FE), "i1");
    EXPECT_EQ(alt_text(a.get(), 0xA201), "i2");
    EXPECT_EQ(alt_text(a.get(), 0xA1FF), "<failed " + std::to_string(VORN_ERR_NO_SUCH_CHAR_TEXT) + ">");
    EXPECT_EQ(vorn_forward_narrow_alt_character(a.get(), 0xA1FE, 1), 0xA201);
    EXPECT_EQ(vorn_backward_narrow_alt_character(a.get(), 0xA201, 1), 0xA1FE);
    // Three steps cross the row boundary: A1FE, A201, A202.
    EXPECT_EQ(vorn_forward_narrow_alt_character(a.get(), 0xA1FD, 3), 0xA202);
}

// Runs the same calls twice, first with a subbook that has only a wide area and then with none
// selected. The results are the same both times, so only vorn_error tells the two situations
// apart.
TEST_F(AltFixture, MissingAreaAndMissingSubbook) {
    AppendixSubbookSpec spec = subbook("D");
    spec.wide = {0xA121, {"w"}};
    bind({spec});
    struct Case {
        const char *name;
        std::function<int()> op;
        int result;
    };
    // The lambdas hold this buffer and the record by reference, so the same table can be used
    // again after the subbook is unset.
    char text[32];
    const std::vector<Case> cases = {
        {"have", [&] { return vorn_have_narrow_alt(a.get()); }, 0},
        {"start", [&] { return vorn_narrow_alt_start(a.get()); }, 0},
        {"end", [&] { return vorn_narrow_alt_end(a.get()); }, 0},
        {"text", [&] { return vorn_narrow_alt_character_text(a.get(), 0xA121, text); }, -1},
        {"forward", [&] { return vorn_forward_narrow_alt_character(a.get(), 0xA121, 0); }, -1},
        {"backward", [&] { return vorn_backward_narrow_alt_character(a.get(), 0xA121, 0); }, -1},
    };
    for (const Case &c : cases) {
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(c.op(), c.result) << c.name;
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_CHAR_TEXT) << c.name;
    }
    vorn_unset_appendix_subbook(a.get());
    for (const Case &c : cases) {
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(c.op(), c.result) << c.name;
        EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_APPSUB) << c.name;
    }
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_have_stopcode(a.get()), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_APPSUB);
    vorn_error = VORN_ERR_NONE;
    // Without a current subbook the value is -1, while the question whether there is one gives 0;
    // both set the same error.
    EXPECT_EQ(vorn_stopcode(a.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_APPSUB);
}

TEST_F(AltFixture, ACacheHitNeedsNoFileAccess) {
    AppendixSubbookSpec spec = subbook("D");
    spec.narrow = {0xA121, numbered(40, "n")};
    spec.wide = {0xA121, numbered(40, "w")};
    bind({spec});
    EXPECT_EQ(alt_text(a.get(), 0xA121), "n0");
    // Reading the same code from the wide area in between must not disturb the narrow entry, which
    // is asked for again after the cut.
    EXPECT_EQ(alt_text(a.get(), 0xA121, true), "w0");
    EXPECT_EQ(alt_text(a.get(), 0xA122), "n1");
    // The file is shortened in place, so the descriptor the record holds sees the new length and
    // any further read of a text page comes up empty.
    cut_data_file();
    // Cached codes still come; others need the file and fail.
    EXPECT_EQ(alt_text(a.get(), 0xA121), "n0");
    EXPECT_EQ(alt_text(a.get(), 0xA122), "n1");
    EXPECT_EQ(alt_text(a.get(), 0xA121, true), "w0");
    EXPECT_EQ(alt_text(a.get(), 0xA123), "<failed " + std::to_string(VORN_ERR_READ_APPENDIX) + ">");
    // A failed read leaves the subbook current.
    EXPECT_EQ(vorn_appendix_subbook(a.get()), 0);
}

TEST_F(AltFixture, CodesSharingAnEntryEvictEachOther) {
    AppendixSubbookSpec spec = subbook("D");
    spec.narrow = {0xA121, numbered(40, "n")};
    bind({spec});
    EXPECT_EQ(alt_text(a.get(), 0xA121), "n0");
    // The two codes are 16 apart and both end in hex digit 1, which puts them in the same entry.
    // The text is "n16" because 0x31 - 0x21 = 16.
    EXPECT_EQ(alt_text(a.get(), 0xA131), "n16");  // entry 1 again
    cut_data_file();
    const std::string failed = "<failed " + std::to_string(VORN_ERR_READ_APPENDIX) + ">";
    // This code was read before the cut, but A131 has since taken its entry, so it needs the file
    // again and fails.
    EXPECT_EQ(alt_text(a.get(), 0xA121), failed);
    // The failed read emptied the entry: the other code is gone too.
    EXPECT_EQ(alt_text(a.get(), 0xA131), failed);
}

TEST_F(AltFixture, AFullThirtyTwoByteTextIsCutToThirtyOne) {
    AppendixSubbookSpec spec = subbook("D");
    // The text fills its 32 bytes with no room for a null byte, so the last character has to give
    // way to the terminator.
    const std::string full(32, 'Z');
    spec.narrow = {0xA121, {full}};
    bind({spec});
    EXPECT_EQ(alt_text(a.get(), 0xA121), full.substr(0, 31));
    // The second call asks for a code that has just been read, so a cached text must be cut in the
    // same way.
    EXPECT_EQ(alt_text(a.get(), 0xA121), full.substr(0, 31));
}

TEST_F(AltFixture, SteppingThroughCodes) {
    AppendixSubbookSpec spec = subbook("D");
    spec.narrow = {0xA17D, numbered(5, "n")};  // A17D A17E A221 A222 A223
    bind({spec});
    struct Case {
        bool forward;
        int code, steps, result;
    };
    // Steps move through valid codes, not numbers: one step from A17E skips to A221. A negative
    // count reverses the direction, so A222 by -3 gives A17D, and zero returns the code itself.
    // Leaving the area fails, and so does a start that is no code of it: A17C is refused although
    // one step on would be A17D.
    const std::vector<Case> cases = {
        {true, 0xA17E, 1, 0xA221},  {true, 0xA17D, 0, 0xA17D},   {true, 0xA17D, 4, 0xA223},
        {true, 0xA17D, 5, -1},      {true, 0xA222, -3, 0xA17D},  {true, 0xA223, -5, -1},
        {false, 0xA221, 1, 0xA17E}, {false, 0xA17D, 1, -1},      {false, 0xA17D, -2, 0xA221},
        {false, 0xA223, 0, 0xA223}, {true, 0xA17C, 1, -1},       {false, 0xA27F, 1, -1},
    };
    for (const Case &c : cases) {
        vorn_error = VORN_ERR_NONE;
        const int r = c.forward ? vorn_forward_narrow_alt_character(a.get(), c.code, c.steps)
                                : vorn_backward_narrow_alt_character(a.get(), c.code, c.steps);
        EXPECT_EQ(r, c.result) << c.forward << " " << std::hex << c.code << " " << c.steps;
        // A successful step must leave vorn_error as it was.
        EXPECT_EQ(vorn_error, c.result < 0 ? VORN_ERR_NO_SUCH_CHAR_TEXT : VORN_ERR_NONE);
    }
    // The spec has no wide area, so stepping there fails even with a code that is valid in the
    // narrow one.
    EXPECT_EQ(vorn_forward_wide_alt_character(a.get(), 0xA17D, 1), -1);
}

TEST_F(AltFixture, StopCodeValueHoldsBothHalves) {
    AppendixSubbookSpec spec = subbook("D");
    spec.stop_code1 = 0x1F41;
    spec.stop_code2 = 0x0100;
    bind({spec});
    EXPECT_EQ(vorn_have_stopcode(a.get()), 1);
    const int value = vorn_stopcode(a.get());
    // The whole value is 0x1F410100. Its top bit is clear, so the right shift of the signed int
    // gives the first code unchanged.
    EXPECT_EQ(value >> 16, 0x1F41);
    EXPECT_EQ(value & 0xFFFF, 0x0100);
}

}  // namespace
