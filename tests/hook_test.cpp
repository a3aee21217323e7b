// Hooksets, their setters and the ready-made hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// The tests only compare the addresses of these two, to see which function ended up in a slot. The
// different return values keep the two bodies distinct.
int marker_a(Book *, Appendix *, char *, HookCode, int, const int *) { return 0; }
int marker_b(Book *, Appendix *, char *, HookCode, int, const int *) { return 1; }

// Runs the hook on a zeroed workspace and returns what it left there. The zero fill supplies the
// terminator that memcpy doesn't copy, so the input must be shorter than VORN_WORKSPACE_SIZE. The
// return builds a string up to the first null byte, so a shortened result shows up as a shorter
// string. The check is an EXPECT because a fatal ASSERT can't be used in a function that returns a
// value.
std::string run_euc_to_ascii(const std::string &bytes) {
    char workspace[VORN_WORKSPACE_SIZE] = {};
    std::memcpy(workspace, bytes.data(), bytes.size());
    EXPECT_EQ(vorn_hook_euc_to_ascii(nullptr, nullptr, workspace, VORN_HOOK_NARROW_JISX0208, 0, nullptr), 0);
    return workspace;
}

TEST(Hookset, InitializeNumbersEverySlotAndInstallsTheFourDefaults) {
    Hookset set;
    // Fill with a non-zero pattern first, so a slot that initialization skipped can't pass as a
    // null function or a correct code by luck.
    std::memset(&set, 0x5A, sizeof set);
    vorn_initialize_hookset(&set);
    for (int i = 0; i < VORN_HOOK_COUNT; ++i) {
        EXPECT_EQ(set.hooks[i].code, i);
        switch (i) {
        case VORN_HOOK_NARROW_JISX0208: EXPECT_EQ(set.hooks[i].function, vorn_hook_euc_to_ascii); break;
        case VORN_HOOK_NARROW_FONT: EXPECT_EQ(set.hooks[i].function, vorn_hook_narrow_character_text); break;
        case VORN_HOOK_WIDE_FONT: EXPECT_EQ(set.hooks[i].function, vorn_hook_wide_character_text); break;
        case VORN_HOOK_STOPCODE: EXPECT_EQ(set.hooks[i].function, vorn_hook_stopcode); break;
        default: EXPECT_EQ(set.hooks[i].function, nullptr) << "slot " << i;
        }
    }
}

// Setting a hook must leave the slot's own code intact, and a null function is a valid argument
// that clears the slot.
TEST(Hookset, SetHookStoresOrClearsTheFunctionOfItsSlotOnly) {
    Hookset set;
    vorn_initialize_hookset(&set);
    Hook hook{VORN_HOOK_NEWLINE, marker_a};
    EXPECT_EQ(vorn_set_hook(&set, &hook), 0);
    EXPECT_EQ(set.hooks[VORN_HOOK_NEWLINE].function, marker_a);
    EXPECT_EQ(set.hooks[VORN_HOOK_NEWLINE].code, VORN_HOOK_NEWLINE);
    // This slot has a default function after initialization, so finding null afterwards proves the
    // call cleared it.
    hook = {VORN_HOOK_STOPCODE, nullptr};
    EXPECT_EQ(vorn_set_hook(&set, &hook), 0);
    EXPECT_EQ(set.hooks[VORN_HOOK_STOPCODE].function, nullptr);
}

TEST(Hookset, SetHookRefusesCodesOutsideTheSlots) {
    // VORN_HOOK_COUNT is the first value past the last slot. VORN_HOOK_NONE ends a list in
    // vorn_set_hooks, but passed to vorn_set_hook it is an error like the others.
    for (int code : {VORN_HOOK_COUNT, VORN_HOOK_NONE, -7, 1000}) {
        Hookset set, before;
        vorn_initialize_hookset(&set);
        before = set;
        Hook hook{code, marker_a};
        // Reset on each pass; otherwise the error left by the previous code would satisfy the
        // check below even if this call set nothing.
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_set_hook(&set, &hook), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_HOOK);
        EXPECT_EQ(std::memcmp(&set, &before, sizeof set), 0);
    }
}

// Elements are installed in order with no rollback: a bad code makes the call return -1, yet hooks
// set before it stay.
TEST(Hookset, SetHooksWalksTheListToItsTerminator) {
    struct Case {
        const char *name;
        std::vector<Hook> list;
        int result;
        // Slot number and the function it must hold after the call; a null entry shows that the
        // slot was not reached or was cleared.
        std::vector<std::pair<int, HookFunction>> slots;  // expected afterwards
    };
    // In the second case code 50 lies past the 46 slots, so slot 7 keeps marker_a while slot 9 is
    // never reached and stays null. In the third, the entry for slot 7 follows the terminator and
    // must be ignored.
    const std::vector<Case> cases = {
        {"terminated", {{7, marker_a}, {9, marker_b}, {VORN_HOOK_NONE, nullptr}}, 0,
         {{7, marker_a}, {9, marker_b}}},
        {"bad code stops after installing what came before",
         {{7, marker_a}, {50, marker_b}, {9, marker_b}, {VORN_HOOK_NONE, nullptr}}, -1,
         {{7, marker_a}, {9, nullptr}}},
        {"terminator first changes nothing", {{VORN_HOOK_NONE, nullptr}, {7, marker_a}}, 0, {{7, nullptr}}},
        {"null function clears", {{VORN_HOOK_STOPCODE, nullptr}, {VORN_HOOK_NONE, nullptr}}, 0,
         {{VORN_HOOK_STOPCODE, nullptr}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Hookset set;
        vorn_initialize_hookset(&set);
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_set_hooks(&set, c.list.data()), c.result);
        // A successful call must leave vorn_error as it was, here VORN_ERR_NONE.
        EXPECT_EQ(vorn_error, c.result < 0 ? VORN_ERR_NO_SUCH_HOOK : VORN_ERR_NONE);
        for (auto [slot, function] : c.slots) EXPECT_EQ(set.hooks[slot].function, function) << slot;
    }
}

TEST(Hookset, SetHooksStopsAfterFortyTwoElementsWithoutATerminator) {
    // 43 valid elements; the 43rd (not a slot of its own) must not be read
    // as a terminator nor installed over slot 0.
    std::vector<Hook> list;
    for (int i = 0; i < VORN_HOOK_COUNT; ++i) list.push_back({i, marker_a});
    // One element more than there are slots, with no terminator anywhere. If it were processed,
    // slot 0 would end up with marker_b and the loop below would fail at 0.
    list.push_back({0, marker_b});
    Hookset set;
    vorn_initialize_hookset(&set);
    EXPECT_EQ(vorn_set_hooks(&set, list.data()), 0);
    for (int i = 0; i < VORN_HOOK_COUNT; ++i) EXPECT_EQ(set.hooks[i].function, marker_a) << i;
}

TEST(EucToAscii, RowOneSymbolsHaveTheirAsciiEquivalents) {
    // Pairs the second byte of a character whose first byte is 0xA1 with its ASCII result. Some
    // results occur twice: 0xBE and 0xDD both give a hyphen, 0xC0 and 0xEF both a backslash.
    const std::vector<std::pair<int, char>> row1 = {
        {0xA1, ' '}, {0xA4, ','}, {0xA5, '.'}, {0xA7, ':'}, {0xA8, ';'}, {0xA9, '?'}, {0xAA, '!'},
        {0xAE, '`'}, {0xB0, '^'}, {0xB1, '~'}, {0xB2, '_'}, {0xBE, '-'}, {0xBF, '/'}, {0xC0, '\\'},
        {0xC3, '|'}, {0xC7, '\''}, {0xC9, '"'}, {0xCA, '('}, {0xCB, ')'}, {0xCE, '['}, {0xCF, ']'},
        {0xD0, '{'}, {0xD1, '}'}, {0xDC, '+'}, {0xDD, '-'}, {0xE1, '='}, {0xE3, '<'}, {0xE4, '>'},
        {0xEF, '\\'}, {0xF0, '$'}, {0xF3, '%'}, {0xF4, '#'}, {0xF5, '&'}, {0xF6, '*'}, {0xF7, '@'},
    };
    ASSERT_EQ(row1.size(), 35u);
    // Walks all 94 second bytes, not just the listed ones, so a cell missing from the table must
    // come back as its original two bytes.
    for (int b1 = 0xA1; b1 <= 0xFE; ++b1) {
        std::string expected = {char(0xA1), char(b1)};
        for (auto [cell, ascii] : row1)
            if (cell == b1) expected = std::string(1, ascii);
        EXPECT_EQ(run_euc_to_ascii({char(0xA1), char(b1)}), expected) << std::hex << b1;
    }
}

TEST(EucToAscii, RowThreeDigitsAndLettersOthersKeptAndCutAfterTwoBytes) {
    // Digits and letters are offsets from the start of their range: 0xB5 gives '0' + 5, or '5',
    // and 0xC3 gives 'A' + 2, or 'C'. Bytes in the gaps between ranges, such as 0xBA, keep the
    // two-byte form.
    for (int b1 = 0xA1; b1 <= 0xFE; ++b1) {
        std::string expected = {char(0xA3), char(b1)};
        if (b1 >= 0xB0 && b1 <= 0xB9) expected = std::string(1, char('0' + b1 - 0xB0));
        if (b1 >= 0xC1 && b1 <= 0xDA) expected = std::string(1, char('A' + b1 - 0xC1));
        if (b1 >= 0xE1 && b1 <= 0xFA) expected = std::string(1, char('a' + b1 - 0xE1));
        EXPECT_EQ(run_euc_to_ascii({char(0xA3), char(b1)}), expected) << std::hex << b1;
    }
    // A kana has no equivalent; anything after the first two bytes goes.
    EXPECT_EQ(run_euc_to_ascii("\xA4\xA2\xA4\xA4"), "\xA4\xA2");
    EXPECT_EQ(run_euc_to_ascii("\xA2\xA1xyz"), "\xA2\xA1");
}

// One call of a stop code hook: escape and operand are passed as argv[0] and argv[1], and result
// is the expected return value, -1 at a stop code and 0 to go on.
struct StopCase {
    int escape;
    int operand;
    int result;
};

TEST(StopCodeHook, WithoutAppendixStopCodesEndAtOperandsZeroAndOne) {
    // The operand -5 also ends the text, so the default rule is a bound, operand below 2, rather
    // than a match on 0 and 1.
    const std::vector<StopCase> cases = {
        {0x1F41, 0x0001, -1}, {0x1F41, 0x0100, 0}, {0x1F09, 0, -1}, {0x1F09, 2, 0}, {0x1F41, -5, -1},
    };
    for (HookFunction hook : {vorn_hook_stopcode, vorn_hook_stopcode_mixed, vorn_hook_stopcode_dummy}) {
        for (const StopCase &c : cases) {
            const int argv[2] = {c.escape, c.operand};
            char workspace[VORN_WORKSPACE_SIZE] = "";
            EXPECT_EQ(hook(nullptr, nullptr, workspace, VORN_HOOK_STOPCODE, 2, argv), c.result)
                << std::hex << c.escape << " " << c.operand;
        }
    }
}

// With a stop code in the current appendix subbook, both escape and operand must match it, and the
// default rule no longer applies. A subbook without codes, or no current subbook, falls back to
// the default.
TEST(StopCodeHook, AnAppendixStopCodeReplacesTheDefaultRule) {
    TempDir dir;
    AppendixSubbookSpec with_codes;
    with_codes.directory = "DICT";
    with_codes.stop_code1 = 0x1F41;
    with_codes.stop_code2 = 0x0100;
    AppendixSubbookSpec without_codes;
    without_codes.directory = "NONE";
    write_appendix(dir.path, VORN_DISC_EB, {with_codes, without_codes});
    Appendix appendix;
    vorn_initialize_appendix(&appendix);
    ASSERT_EQ(vorn_bind_appendix(&appendix, dir.path.c_str()), 2);

    struct Case {
        int subbook;  // -1: bound, none current
        StopCase stop;
    };
    // For subbook 0, operand 0x0100 now stops and 0x0001 no longer does, the reverse of the
    // default. The pair 0x1F09, 0x0100 matches only in the operand, so it goes on.
    const std::vector<Case> cases = {
        {0, {0x1F41, 0x0100, -1}}, {0, {0x1F41, 0x0001, 0}}, {0, {0x1F09, 0x0100, 0}},
        {1, {0x1F41, 0x0001, -1}}, {1, {0x1F41, 0x0100, 0}}, {-1, {0x1F09, 0x0000, -1}},
    };
    // Each case selects or unsets the subbook itself, so the result doesn't depend on the order of
    // the table.
    for (const Case &c : cases) {
        if (c.subbook < 0) vorn_unset_appendix_subbook(&appendix);
        else ASSERT_EQ(vorn_set_appendix_subbook(&appendix, c.subbook), 0);
        const int argv[2] = {c.stop.escape, c.stop.operand};
        // The workspace is null here, so these hooks must decide from argv and the appendix
        // without writing text.
        for (HookFunction hook : {vorn_hook_stopcode, vorn_hook_stopcode_mixed, vorn_hook_stopcode_dummy})
            EXPECT_EQ(hook(nullptr, &appendix, nullptr, VORN_HOOK_STOPCODE, 2, argv), c.stop.result)
                << c.subbook << " " << std::hex << c.stop.escape << " " << c.stop.operand;
    }
    vorn_clear_appendix(&appendix);
}

TEST(CharacterTextHooks, WriteAlternationTextOrAQuestionMark) {
    TempDir dir;
    AppendixSubbookSpec spec;
    spec.directory = "DICT";
    // The texts belong to consecutive codes from the given start: 0xA121 is "(a)" and 0xA122 is
    // "(b)". 0xA123 is past the end and must give "<?>".
    spec.narrow = {0xA121, {"(a)", "(b)"}};
    spec.wide = {0xB021, {"[W]"}};
    write_appendix(dir.path, VORN_DISC_EB, {spec});
    Appendix appendix;
    vorn_initialize_appendix(&appendix);
    ASSERT_EQ(vorn_bind_appendix(&appendix, dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_appendix_subbook(&appendix, 0), 0);

    struct Case {
        HookFunction hook;
        Appendix *appendix;
        int code;
        const char *output;
    };
    // Narrow and wide texts are looked up separately, so a code defined only for the other width
    // gives "<?>", as does a null appendix.
    const std::vector<Case> cases = {
        {vorn_hook_narrow_character_text, &appendix, 0xA122, "(b)"},
        {vorn_hook_narrow_character_text, &appendix, 0xA123, "<?>"},
        {vorn_hook_narrow_character_text, &appendix, 0xB021, "<?>"},
        {vorn_hook_narrow_character_text, nullptr, 0xA121, "<?>"},
        {vorn_hook_wide_character_text, &appendix, 0xB021, "[W]"},
        {vorn_hook_wide_character_text, &appendix, 0xA121, "<?>"},
        {vorn_hook_wide_character_text, nullptr, 0xB021, "<?>"},
    };
    for (const Case &c : cases) {
        char workspace[VORN_WORKSPACE_SIZE];
        // Preload the workspace with the code's two bytes, high byte first (0xA122 becomes 0xA1,
        // 0x22), so the test shows that the hook replaces them.
        workspace[0] = char(c.code >> 8);
        workspace[1] = char(c.code);
        workspace[2] = '\0';
        const int argv[1] = {c.code};
        // Both hooks get the same hook code, so the width must follow from the function called.
        EXPECT_EQ(c.hook(nullptr, c.appendix, workspace, VORN_HOOK_WIDE_FONT, 1, argv), 0);
        EXPECT_STREQ(workspace, c.output) << std::hex << c.code;
    }
    vorn_clear_appendix(&appendix);
}

TEST(EmptyHook, EmptiesTheWorkspace) {
    // Start with text in the buffer, since an already empty workspace would pass even if the hook
    // did nothing.
    char workspace[VORN_WORKSPACE_SIZE] = "something";
    EXPECT_EQ(vorn_hook_empty(nullptr, nullptr, workspace, 0, 0, nullptr), 0);
    EXPECT_STREQ(workspace, "");
}

}  // namespace
