// Character code conversions and the kanji output mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vorn.h"

namespace {

// Works on its own copy of the input, as f rewrites the buffer in place. Going through c_str()
// cuts the result at the first zero byte, so a conversion that shortens the text compares by its
// new length.
std::string convert(char *(*f)(char *), std::string s) {
    f(s.data());
    return std::string(s.c_str());
}

// The buffer is as long as the input plus a terminator, which suits conversions that do not
// lengthen the text.
std::string sjis_to_euc_copy(const std::string &s) {
    std::string out(s.size() + 1, '\0');
    vorn_sjis_to_euc(out.data(), s.c_str());
    return out.c_str();
}

}  // namespace

TEST(Kanji, EucToShiftJis) {
    EXPECT_EQ(convert(euc2sjis, "plain ascii"), "plain ascii");
    EXPECT_EQ(convert(euc2sjis, "\xA4\xA2\xA4\xA4"), "\x82\xA0\x82\xA2");
    EXPECT_EQ(convert(euc2sjis, "\xA1\xA1"), "\x81\x40");
    // Two EUC rows share one Shift JIS lead byte: 0xB0 is 15 rows after 0xA1, so the lead is 0x81
    // + 7 = 0x88, and the odd row starts at trail byte 0x9F.
    EXPECT_EQ(convert(euc2sjis, "\xB0\xA1"), "\x88\x9F");
    // Row 0xDF would get lead 0x81 + 31 = 0xA0, but Shift JIS leads jump from 0x9F to 0xE0.
    EXPECT_EQ(convert(euc2sjis, "\xDF\xA1"), "\xE0\x40");
    EXPECT_EQ(convert(euc2sjis, "a\xA4"), "a\xA4");  // a cut-off lead byte stays
}

TEST(Kanji, ShiftJisToEuc) {
    EXPECT_EQ(convert(sjis_to_euc, "\x82\xA0"), "\xA4\xA2");
    EXPECT_EQ(convert(sjis_to_euc, "\x81\x40"), "\xA1\xA1");
    EXPECT_EQ(convert(sjis_to_euc, "x\x88\x9F"), "x\xB0\xA1");
    EXPECT_EQ(convert(sjis_to_euc, "a\x82"), "a");  // a cut-off lead byte is removed
}

TEST(Kanji, ShiftJisToEucCopy) {
    // 0xB1 is a one-byte half-width katakana in Shift JIS; it becomes a space.
    EXPECT_EQ(sjis_to_euc_copy("\x41\xB1\x82\xA0"), "\x41\x20\xA4\xA2");
    EXPECT_EQ(sjis_to_euc_copy("\x41\x82"), "\x41");
    EXPECT_EQ(sjis_to_euc_copy("\x88\x9F\x81\x40"), "\xB0\xA1\xA1\xA1");
    // In place works too.
    std::string s = "\x82\xA0z";
    vorn_sjis_to_euc(s.data(), s.data());
    EXPECT_EQ(s, "\xA4\xA2z");
}

TEST(Kanji, JisToEuc) {
    std::string s = "\x30\x21";
    vorn_jisx0208_to_euc(s.data(), s.data());
    EXPECT_EQ(s, "\xB0\xA1");
}

TEST(Kanji, ModeFromTheEnvironment) {
    const std::pair<const char *, int> cases[] = {
        {nullptr, VORN_KANJI_SJIS}, {"0", VORN_KANJI_EUC}, {"1", VORN_KANJI_SJIS},
        {"00", VORN_KANJI_SJIS},    {"", VORN_KANJI_SJIS},
    };
    for (auto [value, mode] : cases) {
        if (value) setenv("VORN_SJIS", value, 1);
        else unsetenv("VORN_SJIS");
        // The mode is both returned and stored in kanji_mode, so the two are checked apart.
        EXPECT_EQ(set_kanji_mode(), mode) << (value ? value : "(unset)");
        EXPECT_EQ(kanji_mode, mode);
    }
    unsetenv("VORN_SJIS");
}
