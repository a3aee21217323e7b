// Error messages and the field readers.
#include <gtest/gtest.h>

#include <string>

#include "book_writer.h"
#include "byte_reader.h"
#include "internal.h"
#include "records.h"
#include "text_file_writer.h"
#include "vorn.h"

using namespace vorn_test;

// Checks the error text table, the raw big-endian and packed decimal field readers, the site that
// debug builds record for a format error, and the bounds-checked byte reader. The error tests
// share the global vorn_error: one form of the message lookup takes a code, the other reads that
// global. Codes without an entry, negative ones included, give "unknown error".
TEST(ErrorMessages, TableEndsAndUnknownCodes) {
    EXPECT_STREQ(vorn_error_message2(VORN_ERR_NONE), "no error");
    EXPECT_STREQ(vorn_error_message2(VORN_ERR_READ_APPENDIX), "failed to read APPENDIX or FUROKU file");
    EXPECT_STRNE(vorn_error_message2(VORN_ERR_READ_APPENDIX), vorn_error_message2(VORN_ERR_SEEK_APPENDIX));
    EXPECT_STREQ(vorn_error_message2(VORN_ERR_NO_SUCH_ENTRY_ID), "no such entry-id");
    EXPECT_STREQ(vorn_error_message2(VORN_ERR_NO_WORDS), "no words");
    EXPECT_STREQ(vorn_error_message2(VORN_ERR_TOO_MANY_WORDS), "too many words");
    EXPECT_STREQ(vorn_error_message2(VORN_ERR_NO_MAP), "no map file");
    EXPECT_STREQ(vorn_error_message2(VORN_ERR_BAD_ARGUMENT), "bad argument");
    EXPECT_STREQ(vorn_error_message2(66), "unknown error");
    EXPECT_STREQ(vorn_error_message2(-1), "unknown error");
}

TEST(ErrorMessages, CurrentCodeAndNoSideEffect) {
    vorn_error = VORN_ERR_HOOK_WORKSPACE;
    EXPECT_STREQ(vorn_error_message(), "invalid hook workspace usage");
    // The result is dropped on purpose: looking up another code must leave vorn_error as it was.
    vorn_error_message2(3);
    EXPECT_EQ(vorn_error, VORN_ERR_HOOK_WORKSPACE);
    vorn_error = 1000;
    EXPECT_STREQ(vorn_error_message(), "unknown error");
    // vorn_error is global, so the made-up code is cleared before other tests run.
    vorn_error = VORN_ERR_NONE;
}

TEST(FieldReaders, BigEndianAndPackedDecimal) {
    const unsigned char a[] = {0x12, 0x34, 0x56, 0x78};
    const unsigned char ff[] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(vorn_uint1(a), 0x12);
    EXPECT_EQ(vorn_uint2(a), 4660);
    EXPECT_EQ(vorn_uint4(a), 305419896);
    // Compared as unsigned because the top bit is set: 0xFFFFFFFE is 4294967294.
    EXPECT_EQ(unsigned(vorn_uint4(ff)), 4294967294u);
    EXPECT_EQ(vorn_bcd2(a), 1234);
    // Nibbles are not checked to be decimal: 15 * 1000 + 15 * 100 + 15 * 10 + 15 = 16665.
    EXPECT_EQ(vorn_bcd2(ff), 16665);
    EXPECT_EQ(vorn_bcd4(a), 12345678);

    const unsigned char b6[] = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89};
    const unsigned char n9[] = {0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
    const unsigned char f6[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(vorn_bcd6(b6), 987654321);
    EXPECT_EQ(vorn_bcd6(n9), 999999999);
    // Nine of the twelve nibbles count: 15 * 111111111 = 1666666665, which still fits a 32-bit
    // int.
    EXPECT_EQ(vorn_bcd6(f6), 1666666665);
}

// Debug builds record where a format error was detected.
TEST(FormatErrors, DebugBuildsRecordTheCheckThatFoundThem) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds record no site";
#else
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EB, {{"T", "DICT"}});
    write_file(dir.path + "/DICT/START", index_table_page({}, 0, 127));  // one entry too many
    BookGuard book;
    // Binding succeeds; the bad entry count is noticed only when the subbook is selected.
    ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
    // Cleared first, so that a site found below must come from this selection.
    vorn::format_error_site = {};
    EXPECT_EQ(vorn_set_subbook(book.get(), 0), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
    // Must stop the test here, since a std::string cannot be built from a null pointer.
    ASSERT_NE(vorn::format_error_site.file, nullptr);
    const std::string file = vorn::format_error_site.file;
    // Only the tail is compared, as the directory part may differ between builds.
    EXPECT_EQ(file.substr(file.size() - std::string("subbook.cpp").size()), "subbook.cpp");
    EXPECT_GT(vorn::format_error_site.line, 0);
#endif
}

// The checked reader of book data: reads that fit move the cursor; the
// first that does not takes nothing, and every later read fails too.
TEST(ByteReader, ReadsInsideTheSpanOnlyAndFailuresStick) {
    const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0x20, 0x26, 0x01, 0x23};
    vorn::ByteReader in(bytes, sizeof bytes);
    EXPECT_EQ(in.u8(), 0x12u);
    EXPECT_EQ(in.be16(), 0x3456u);
    EXPECT_EQ(in.left(), 6u);
    EXPECT_EQ(in.be32(), 0x789A2026u);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.be32(), 0u);  // 2 bytes left: does not fit
    EXPECT_FALSE(in.ok());
    // Still 1 + 2 + 4 = 7: the failed read consumed nothing.
    EXPECT_EQ(in.position(), 7u);
    EXPECT_EQ(in.u8(), 0u);  // would fit, but the reader has failed
    EXPECT_EQ(in.take(0), nullptr);
    // Two bytes remain unread, but a failed reader reports none left.
    EXPECT_EQ(in.left(), 0u);

    vorn::ByteReader bcd(bytes + 5, 4);
    EXPECT_EQ(bcd.bcd4(), 20260123);
    EXPECT_TRUE(bcd.ok());
    // The four digits pairs used up the whole span, so not even one byte can be skipped.
    EXPECT_FALSE(bcd.skip(1));
    // Little-endian lengths; peeking looks without moving and never past
    // the span.
    vorn::ByteReader le(bytes, 5);
    EXPECT_EQ(le.peek(4), 0x9A);
    EXPECT_EQ(le.peek(5), -1);
    EXPECT_EQ(le.le32(), 0x78563412u);
    EXPECT_EQ(le.peek(), 0x9A);
    // One byte is left where four are needed.
    EXPECT_EQ(le.le32(), 0u);
    EXPECT_FALSE(le.ok());
    EXPECT_EQ(le.peek(), -1);
    vorn::ByteReader seek(bytes, sizeof bytes);
    EXPECT_TRUE(seek.seek(sizeof bytes));
    EXPECT_NE(seek.take(0), nullptr);  // an empty take at the end fits
    EXPECT_FALSE(seek.seek(sizeof bytes + 1));
    // The same empty take succeeded before the bad seek; now the failure sticks.
    EXPECT_EQ(seek.take(0), nullptr);
}
