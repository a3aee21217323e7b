// Hooksets and the ready-made hooks.
//
// A Hookset is VORN_HOOK_COUNT slots, one per HookCode; the text interpreter calls the
// slot of each event and appends whatever the hook leaves in the workspace.
#include "hooks.h"
#include "internal.h"
#include "utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Fills and edits the table of hook functions and supplies the functions it starts with. A hook
// code is also the index of its slot, so this range check guards the write when a caller installs
// a hook. The text hooks rewrite the workspace in place, either reducing a character to ASCII or
// fetching its alternative text, while the stop code hooks answer through their return value
// alone.
bool valid_code(HookCode code) { return code >= 0 && code < VORN_HOOK_COUNT; }

// ASCII equivalents of JIS X 0208 row 1 (symbols), indexed by cell byte
// (0xA1..0xFE) - 0xA1; 0 means none.
constexpr std::array<char, 94> row1_ascii = [] {
    // Value-initialised, so cells missing from the pairs stay 0, which callers read as no
    // equivalent.
    std::array<char, 94> t{};
    struct Pair {
        unsigned char cell;
        char ascii;
    };
    constexpr Pair pairs[] = {
        {0xA1, ' '}, {0xA4, ','}, {0xA5, '.'}, {0xA7, ':'}, {0xA8, ';'}, {0xA9, '?'}, {0xAA, '!'},
        {0xAE, '`'}, {0xB0, '^'}, {0xB1, '~'}, {0xB2, '_'}, {0xBE, '-'}, {0xBF, '/'}, {0xC0, '\\'},
        {0xC3, '|'}, {0xC7, '\''}, {0xC9, '"'}, {0xCA, '('}, {0xCB, ')'}, {0xCE, '['}, {0xCF, ']'},
        {0xD0, '{'}, {0xD1, '}'}, {0xDC, '+'}, {0xDD, '-'}, {0xE1, '='}, {0xE3, '<'}, {0xE4, '>'},
        {0xEF, '\\'}, {0xF0, '$'}, {0xF3, '%'}, {0xF4, '#'}, {0xF5, '&'}, {0xF6, '*'}, {0xF7, '@'},
    };
    // Cell 0xC9, for example, lands at index 40.
    for (const Pair &p : pairs) t[p.cell - 0xA1] = p.ascii;
    return t;
}();

// Row 3: digits and Latin letters.
char row3_ascii(unsigned char cell) {
    // The three ranges have gaps between them, and cells in the gaps give 0. Cell 0xC3 is 'A' + 2,
    // that is 'C'.
    if (cell >= 0xB0 && cell <= 0xB9) return char('0' + (cell - 0xB0));
    if (cell >= 0xC1 && cell <= 0xDA) return char('A' + (cell - 0xC1));
    if (cell >= 0xE1 && cell <= 0xFA) return char('a' + (cell - 0xE1));
    return 0;
}

int alt_text_hook(Appendix *appendix, char *workspace, const int *argv,
                  int (*lookup)(Appendix *, int, char *)) {
    if (workspace == nullptr) return 0;
    // The order of the tests matters: lookup runs only once appendix and argv are known to be
    // non-null. It gets the workspace directly, and the fallback text overwrites it on failure,
    // taking four bytes with its terminator.
    if (appendix == nullptr || argv == nullptr || lookup(appendix, argv[0], workspace) < 0)
        std::strcpy(workspace, "<?>");
    return 0;
}

}  // namespace

namespace vorn {

Hookset *default_hookset() {
    // Built once, on the first call. Later calls return the same object, so a change made through
    // the pointer affects all its users.
    static Hookset set = [] {
        Hookset fresh;
        vorn_initialize_hookset(&fresh);
        return fresh;
    }();
    return &set;
}

char ascii_equivalent(unsigned char b0, unsigned char b1) {
    // The cell is checked before it is used as an index, since b1 can be any byte.
    if (b0 == 0xA1) return b1 >= 0xA1 && b1 <= 0xFE ? row1_ascii[b1 - 0xA1] : 0;
    if (b0 == 0xA3) return row3_ascii(b1);
    return 0;
}

}  // namespace vorn

void vorn_initialize_hookset(Hookset *hookset) {
    // Each slot is reset first, so hooks installed earlier are lost and only the four set below
    // remain.
    for (int i = 0; i < VORN_HOOK_COUNT; ++i) hookset->hooks[i] = Hook{i, nullptr};
    hookset->hooks[VORN_HOOK_NARROW_JISX0208].function = vorn_hook_euc_to_ascii;
    hookset->hooks[VORN_HOOK_NARROW_FONT].function = vorn_hook_narrow_character_text;
    hookset->hooks[VORN_HOOK_WIDE_FONT].function = vorn_hook_wide_character_text;
    hookset->hooks[VORN_HOOK_STOPCODE].function = vorn_hook_stopcode;
}

int vorn_set_hook(Hookset *hookset, const Hook *hook) {
    if (!valid_code(hook->code)) return vorn::fail(VORN_ERR_NO_SUCH_HOOK);
    // Only the function is copied. A null function empties the slot.
    hookset->hooks[hook->code].function = hook->function;
    return 0;
}

int vorn_set_hooks(Hookset *hookset, const Hook *list) {
    // The list ends at VORN_HOOK_NONE or after VORN_HOOK_COUNT entries, whichever comes first. On
    // a bad code the entries before it stay installed.
    for (int i = 0; i < VORN_HOOK_COUNT && list[i].code != VORN_HOOK_NONE; ++i)
        if (vorn_set_hook(hookset, &list[i]) < 0) return -1;
    return 0;
}

// In UTF-8 mode the character arrives in UTF-8: its JIS X 0208 code
// decides, and a character without an ASCII equivalent stays whole.
static int utf8_to_ascii(char *workspace) {
    uint32_t cp;
    const int n = vorn::decode_utf8(reinterpret_cast<const unsigned char *>(workspace), &cp);
    if (n == 0) return 0;
    const int jis = vorn::unicode_to_jis(cp);
    // Setting the high bit of both bytes turns the JIS code into the form ascii_equivalent
    // expects: 0x2341 becomes 0xA3 0xC1, which gives 'A'.
    const char ascii = jis == 0 ? 0
                                : vorn::ascii_equivalent(static_cast<unsigned char>(jis >> 8 | 0x80),
                                                         static_cast<unsigned char>((jis & 0xFF) | 0x80));
    if (ascii != 0) {
        workspace[0] = ascii;
        workspace[1] = '\0';
    } else {
        workspace[n] = '\0';
    }
    return 0;
}

int vorn_hook_euc_to_ascii(Book *, Appendix *, char *workspace, HookCode, int, const int *) {
    if (workspace == nullptr) return 0;
    // This must come before the two-byte handling below, which would cut a three-byte UTF-8
    // character in the middle.
    if (vorn::output_kanji_mode() == VORN_KANJI_UTF8) return utf8_to_ascii(workspace);
    const unsigned char b0 = static_cast<unsigned char>(workspace[0]);
    if (b0 == 0) return 0;
    const unsigned char b1 = static_cast<unsigned char>(workspace[1]);
    // A lone byte is left as it is. The first byte is tested earlier so that an empty string is
    // not read past its end.
    if (b1 == 0) return 0;
    const char ascii = vorn::ascii_equivalent(b0, b1);
    if (ascii != 0) {
        workspace[0] = ascii;
        workspace[1] = '\0';
    } else {
        // Without an equivalent, the two-byte character is kept and anything after it is cut off.
        workspace[2] = '\0';
    }
    return 0;
}

int vorn_hook_narrow_character_text(Book *, Appendix *appendix, char *workspace, HookCode, int,
                                    const int *argv) {
    return alt_text_hook(appendix, workspace, argv, vorn_narrow_alt_character_text);
}

int vorn_hook_wide_character_text(Book *, Appendix *appendix, char *workspace, HookCode, int,
                                  const int *argv) {
    return alt_text_hook(appendix, workspace, argv, vorn_wide_alt_character_text);
}

int vorn_hook_stopcode(Book *, Appendix *appendix, char *, HookCode, int, const int *argv) {
    if (argv == nullptr) return 0;
    if (appendix != nullptr && appendix->current_subbook != nullptr &&
        appendix->current_subbook->stop_code1 != 0) {
        const AppendixSubbook *s = appendix->current_subbook;
        // Both codes must match to give -1. A stop_code1 of 0 counts as no stop code and falls
        // through to the default rule.
        return argv[0] == s->stop_code1 && argv[1] == s->stop_code2 ? -1 : 0;
    }
    // The default rule looks only at the second argument: 0 or 1 gives -1, 2 gives 0. argv must
    // therefore hold at least two values.
    return argv[1] > 1 ? 0 : -1;
}

int vorn_hook_stopcode_mixed(Book *book, Appendix *appendix, char *workspace, HookCode code, int argc,
                             const int *argv) {
    return vorn_hook_stopcode(book, appendix, workspace, code, argc, argv);
}

int vorn_hook_stopcode_dummy(Book *book, Appendix *appendix, char *workspace, HookCode code, int argc,
                             const int *argv) {
    return vorn_hook_stopcode(book, appendix, workspace, code, argc, argv);
}

int vorn_hook_empty(Book *, Appendix *, char *workspace, HookCode, int, const int *) {
    // An empty workspace leaves the interpreter nothing to append, so the event produces no text.
    if (workspace != nullptr) workspace[0] = '\0';
    return 0;
}
