// Subbooks: selection, the text file, and the index table on page 1.
//
// Index table (layout in book_records.h): byte 1 counts the entries (at
// most 126), byte 4 is the rule switch, entries of 16 bytes start at byte
// 16: kind, first page (bytes 2-5), rule flag (byte 10) and rule bits
// (bytes 11-13).  The colour-picture and sound areas (kinds D2, D8) give
// their number of pages in bytes 6-9.
#include "book_records.h"
#include "book_state.h"
#include "internal.h"
#include "reader.h"
#include "utf8.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

namespace {

// With 126 entries the last one ends at byte 16 + 126 * 16 = 2032, so decoding never runs past the
// 2048-byte page.
constexpr int index_entry_limit = 126;

using vorn::is_iso;

// The entry's rule bits count only when the table's switch is 2, or when the switch is 0 and the
// entry's own flag is 2. Otherwise the rules they would give stay zero, apart from mark_rule,
// which becomes 2.
SearchMethod method_from_entry(const Book *book, const vorn::IndexEntry &entry, int rule_switch) {
    SearchMethod method{};
    method.first_page = int(entry.first_page);
    const bool use_bits = rule_switch == 2 || (rule_switch == 0 && entry.rule_flag == 2);
    if (use_bits) {
        // Each rule is a two-bit field, taken from the top of its byte down. For b11 = 0x94 (10 01
        // 01 00) this gives katakana_rule 2, case_rule 1, mark_rule 1 and long_vowel_rule 0.
        const unsigned b11 = entry.rules[0], b12 = entry.rules[1], b13 = entry.rules[2];
        method.katakana_rule = (b11 >> 6) & 3;
        method.case_rule = (b11 >> 4) & 3;
        // The mark field is folded to two values: any nonzero setting gives 1, zero gives 2.
        method.mark_rule = ((b11 >> 2) & 3) != 0 ? 1 : 2;
        method.long_vowel_rule = b11 & 3;
        method.small_tsu_rule = (b12 >> 6) & 3;
        method.small_kana_rule = (b12 >> 4) & 3;
        method.voiced_rule = (b12 >> 2) & 3;
        method.small_vowel_rule = b12 & 3;
        method.semivoiced_rule = (b13 >> 6) & 3;
    } else {
        method.mark_rule = 2;
    }
    // The space rule depends on the book's character code and not on the entry, so it is set on
    // both paths above.
    method.space_rule = is_iso(book) ? 1 : 2;
    return method;
}

// A first page of 0 means that the index is absent, which is what have_search tests. Clearing also
// sets the multi-search count back, so that a second attempt after a failed set-up does not append
// the same entries twice.
void clear_methods(Subbook *s) {
    SearchMethod *methods[] = {&s->alphabet_word_search,    &s->general_word_search,
                               &s->kana_word_search,        &s->alphabet_endword_search,
                               &s->general_endword_search,  &s->kana_endword_search,
                               &s->keyword_search,          &s->menu_method,
                               &s->graphic_method,          &s->copyright_method};
    for (SearchMethod *m : methods) *m = SearchMethod{};
    for (SearchMethod &m : s->multi_searches) m = SearchMethod{};
    s->multi_search_count = 0;
    s->color_picture_page = s->color_picture_page_count = 0;
    s->sound_page = s->sound_page_count = 0;
}

// Files each entry under its kind. When a single-slot kind occurs twice the later entry wins,
// while fonts and multi searches are appended in table order; unknown kinds are skipped.
int read_index_table(Book *book, Subbook *s) {
    unsigned char page[VORN_PAGE_SIZE];
    if (vorn::read_text_page(s, 1, page) < 0) return -1;
    const vorn::IndexTableHeader header = vorn::decode_index_table_header(page);
    // The count comes from the file, so it is checked before any entry is decoded from the page on
    // the stack.
    if (header.count > index_entry_limit) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
    const bool eb = book->disc_code == VORN_DISC_EB;

    for (int i = 0; i < header.count; ++i) {
        const vorn::IndexEntry entry =
            vorn::decode_index_entry(page + vorn::index_table_header_size + vorn::index_entry_size * i);
        const SearchMethod method = method_from_entry(book, entry, header.rule_switch);
        switch (entry.kind) {
        case 0x01: s->menu_method = method; break;
        case 0x02:
        case 0x21: s->copyright_method = method; break;
        case 0x70: s->kana_endword_search = method; break;
        case 0x71: s->general_endword_search = method; break;
        case 0x72: s->alphabet_endword_search = method; break;
        case 0x80: s->keyword_search = method; break;
        case 0x90: s->kana_word_search = method; break;
        case 0x91: s->general_word_search = method; break;
        case 0x92: s->alphabet_word_search = method; break;
        case 0xF1:
        case 0xF2:
        case 0xF3:
        case 0xF4:
            // Only EB discs take their fonts from this table; on other discs font_count and the
            // fonts are left as they are. Entries beyond the array's size are dropped without an
            // error.
            if (eb && s->font_count < VORN_MAX_FONTS) {
                Font &font = s->fonts[s->font_count++];
                font = Font{};
                font.page = method.first_page;
            }
            break;
        case 0xD2:  // colour pictures: first page, then the number of pages
            s->color_picture_page = method.first_page;
            s->color_picture_page_count = int(entry.page_count);
            break;
        case 0xD8:  // sounds
            s->sound_page = method.first_page;
            s->sound_page_count = int(entry.page_count);
            break;
        case 0xFF:
            // The position in this array follows the table order, and entries beyond the limit are
            // ignored.
            if (s->multi_search_count < VORN_MAX_MULTI_SEARCHES)
                s->multi_searches[s->multi_search_count++] = method;
            break;
        default: break;
        }
    }
    return 0;
}

// Codes are indexes into book->subbooks: a book with 3 subbooks accepts 0, 1 and 2.
bool valid_code(const Book *book, SubbookCode code) { return code >= 0 && code < book->subbook_count; }

// A title of an ISO 8859-1 book is not EUC-JP: like the book's text it is
// handed out unconverted in every kanji mode.
// In UTF-8 mode the title is converted into a copy that the next call
// overwrites, as the Shift JIS copy is.
// The calling thread's title_sjis keeps a copy of the last Shift JIS title
// too, as it always has.
const char *title_for_output(const Book *book, const char *title) {
    // A reference to the array, not a pointer, so that sizeof copy below is the whole buffer's
    // size.
    char (&copy)[sizeof BookState::title_copy] = vorn::state_of(book)->title_copy;
    if (vorn::output_kanji_mode() == VORN_KANJI_UTF8)
        return vorn::book_text_for_output(book, title, copy, sizeof copy);
    if (vorn::output_kanji_mode() != VORN_KANJI_SJIS || is_iso(book)) return title;
    std::snprintf(title_sjis, sizeof title_sjis, "%s", title);
    euc2sjis(title_sjis);
    // The smaller of the two sizes is copied, so neither buffer is overrun. If title_sjis is the
    // larger, its NUL may not be among the bytes copied, hence the terminator set next.
    std::memcpy(copy, title_sjis, sizeof title_sjis < sizeof copy ? sizeof title_sjis : sizeof copy);
    copy[sizeof copy - 1] = '\0';
    return copy;
}

}  // namespace

int vorn::read_text_page(Subbook *subbook, long long page, void *buffer, int count) {
    // Page 1 gives location 0 and page 3 gives 4096; page 0 would give -2048, which page_location
    // turns into -1 and seek_location refuses before any seek.
    if (!seek_location(&subbook->text_file, subbook->text_descriptor, page_location(page)))
        return fail(VORN_ERR_SEEK_TEXT);
    if (vorn_zread(&subbook->text_file, subbook->text_descriptor, buffer, count) != count)
        return fail(VORN_ERR_READ_TEXT);
    return 0;
}

// On success the subbook is current and initialized, though perhaps without a text file. On every
// failure no subbook is left selected, not even the earlier one.
int vorn_set_subbook(Book *book, SubbookCode code) {
    if (book->path == nullptr || !valid_code(book, code)) {
        vorn_unset_subbook(book);
        return vorn::fail(book->path == nullptr ? VORN_ERR_BOOK_UNBOUND : VORN_ERR_NO_SUCH_SUBBOOK);
    }
    Subbook *subbook = &book->subbooks[code];
    // Selecting the current subbook again changes nothing: its file stays open, and a running
    // search or text reading keeps its place.
    if (book->current_subbook == subbook) return 0;
    // This must come before current_subbook changes, because vorn_unset_subbook closes the file of
    // whichever subbook is current.
    if (book->current_subbook != nullptr) vorn_unset_subbook(book);
    book->current_subbook = subbook;

    // The directory comes from the catalogue: a name that would leave the
    // book directory is treated as a text file that cannot be opened.
    subbook->text_descriptor = -1;
    if (vorn::safe_component(subbook->directory)) {
        char name[VORN_PATH_LIMIT + 4];
        vorn::subbook_file_name(name, sizeof name, book->path, subbook->directory, book->disc_code, "HONMON",
                                "START");
        vorn_fix_filename(book, name);
        subbook->text_descriptor = vorn_zopen(&subbook->text_file, name);
        // A text file that is there but could not be opened for want of
        // memory fails the selection, rather than leaving the subbook
        // marked as one without text.
        if (subbook->text_descriptor < 0 && errno == ENOMEM) {
            vorn_unset_subbook(book);
            return vorn::fail(VORN_ERR_NO_MEMORY);
        }
    }
    if (vorn_initialize_subbook(book) < 0) {
        // The cause is kept across the clean-up, so that the caller sees why the set-up failed.
        int error = vorn_error;
        vorn_unset_subbook(book);
        vorn_error = error;
        return -1;
    }
    return 0;
}

// The contexts are reset even when nothing is selected. The initialized mark stays, so selecting
// the subbook again reopens its file without rereading the index table.
void vorn_unset_subbook(Book *book) {
    Subbook *subbook = book->current_subbook;
    if (subbook != nullptr) {
        vorn_unset_font(book);
        if (subbook->text_descriptor >= 0) vorn_zclose(&subbook->text_file, subbook->text_descriptor);
        book->current_subbook = nullptr;
    }
    vorn::reset_search(book);
    vorn::reset_text(book);
}

int vorn_initialize_subbook(Book *book) {
    Subbook *s = book->current_subbook;
    if (s == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    // Both resets come before the initialized check, since a subbook selected again also needs
    // fresh contexts.
    vorn::reset_search(book);
    vorn::reset_text(book);
    if (s->initialized) return 0;

    s->current_narrow_font = nullptr;
    s->current_wide_font = nullptr;
    // On EB discs read_index_table appends fonts, so it must start from zero, also after an
    // attempt that failed halfway.
    if (book->disc_code == VORN_DISC_EB) s->font_count = 0;
    clear_methods(s);

    // Without a text file the searches stay cleared and the subbook still counts as initialized.
    if (s->text_descriptor >= 0) {
        if (read_index_table(book, s) < 0) return -1;
        if (vorn_initialize_fonts(book) < 0) return -1;
        if (vorn_initialize_multi_search(book) < 0) return -1;
        if (!vorn::seek_location(&s->text_file, s->text_descriptor, vorn::page_location(s->index_page)))
            return vorn::fail(VORN_ERR_SEEK_TEXT);
    }
    // Set last, so that a failure above makes the next selection do the whole set-up again.
    s->initialized = 1;
    return 0;
}

// Selects each subbook in turn, each selection closing the one before. The first failure ends the
// loop with nothing selected, and the caller's earlier selection is not restored.
int vorn_initialize_all_subbooks(Book *book) {
    if (book->path == nullptr) return vorn::fail(VORN_ERR_BOOK_UNBOUND);
    const int noted = book->current_subbook != nullptr ? book->current_subbook->code : -1;
    for (int i = 0; i < book->subbook_count; ++i)
        if (vorn_set_subbook(book, i) < 0) return -1;
    if (noted >= 0) return vorn_set_subbook(book, noted) < 0 ? -1 : 0;
    vorn_unset_subbook(book);
    return 0;
}

int vorn_subbook_count(Book *book) {
    if (book->path == nullptr) return vorn::fail(VORN_ERR_BOOK_UNBOUND);
    return book->subbook_count;
}

// The caller's array must have room for subbook_count codes.
int vorn_subbook_list(Book *book, SubbookCode *codes) {
    if (book->path == nullptr) return vorn::fail(VORN_ERR_BOOK_UNBOUND);
    for (int i = 0; i < book->subbook_count; ++i) codes[i] = i;
    return book->subbook_count;
}

SubbookCode vorn_subbook(Book *book) {
    if (book->current_subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    return book->current_subbook->code;
}

const char *vorn_subbook_title(Book *book) {
    if (book->current_subbook == nullptr) return vorn::fail_null(VORN_ERR_NO_CURRENT_SUBBOOK);
    return title_for_output(book, book->current_subbook->title);
}

// Needs a bound book but no selection. Where titles are converted, a second call for the same book
// overwrites the first result, even for another code.
const char *vorn_subbook_title2(Book *book, SubbookCode code) {
    if (book->path == nullptr) return vorn::fail_null(VORN_ERR_BOOK_UNBOUND);
    if (!valid_code(book, code)) return vorn::fail_null(VORN_ERR_NO_SUCH_SUBBOOK);
    return title_for_output(book, book->subbooks[code].title);
}

// The stored name is returned as it is, without the conversion that titles get.
const char *vorn_subbook_directory(Book *book) {
    if (book->current_subbook == nullptr) return vorn::fail_null(VORN_ERR_NO_CURRENT_SUBBOOK);
    return book->current_subbook->directory;
}

const char *vorn_subbook_directory2(Book *book, SubbookCode code) {
    if (book->path == nullptr) return vorn::fail_null(VORN_ERR_BOOK_UNBOUND);
    if (!valid_code(book, code)) return vorn::fail_null(VORN_ERR_NO_SUCH_SUBBOOK);
    return book->subbooks[code].directory;
}
