// Alternation text of external characters and the stop codes of the current
// appendix subbook.
//
// An area (narrow or wide) starts at its page of the appendix data file and
// holds 32 NUL-padded bytes per character in code order from its start code.
// Each area has a 16-entry cache in the Appendix; code c lives only in entry
// c mod 16.
#include "codes.h"
#include "internal.h"
#include "reader.h"
#include "utf8.h"

#include <cstring>

namespace {

constexpr int text_size = 32;

struct Area {
    int page;
    int start;
    int end;
    AltCacheEntry *cache;
};

Area narrow_area(Appendix *appendix) {
    const AppendixSubbook *s = appendix->current_subbook;
    return {s->narrow_page, s->narrow_start, s->narrow_end, appendix->narrow_cache};
}

Area wide_area(Appendix *appendix) {
    const AppendixSubbook *s = appendix->current_subbook;
    return {s->wide_page, s->wide_start, s->wide_end, appendix->wide_cache};
}

using AreaOf = Area (*)(Appendix *);

bool is_iso(const Appendix *appendix) { return vorn::is_iso8859_1(appendix->current_subbook->character_code); }

// The current subbook and its area of one kind; false with vorn_error set.
bool find_area(Appendix *appendix, AreaOf area_of, Area *area) {
    if (appendix->current_subbook == nullptr) {
        vorn_error = VORN_ERR_NO_CURRENT_APPSUB;
        return false;
    }
    *area = area_of(appendix);
    if (area->page == 0) {
        vorn_error = VORN_ERR_NO_SUCH_CHAR_TEXT;
        return false;
    }
    return true;
}

bool in_area(const Area &area, int code, bool iso) {
    return code >= area.start && code <= area.end && vorn::cell_valid(code, iso);
}

int have(Appendix *appendix, AreaOf area_of) {
    Area area;
    return find_area(appendix, area_of, &area) ? 1 : 0;
}

int start_of(Appendix *appendix, AreaOf area_of) {
    Area area;
    return find_area(appendix, area_of, &area) ? area.start : 0;
}

int end_of(Appendix *appendix, AreaOf area_of) {
    Area area;
    return find_area(appendix, area_of, &area) ? area.end : 0;
}

// Copies an entry's 32 bytes to the caller; in UTF-8 mode the text is
// converted, by the appendix subbook's code, and cut before a character that
// would not fit into the 32 bytes.
int hand_out(const Appendix *appendix, const AltCacheEntry &entry, char *text) {
    if (vorn::output_kanji_mode() != VORN_KANJI_UTF8) {
        std::memcpy(text, entry.text, text_size);
        return 0;
    }
    char converted[text_size];
    std::memset(converted, 0, sizeof converted);
    vorn::text_to_utf8(is_iso(appendix), entry.text, converted, text_size);
    std::memcpy(text, converted, text_size);
    return 0;
}

int character_text(Appendix *appendix, AreaOf area_of, int code, char *text) {
    Area area;
    if (!find_area(appendix, area_of, &area)) return -1;
    const bool iso = is_iso(appendix);
    if (!in_area(area, code, iso)) return vorn::fail(VORN_ERR_NO_SUCH_CHAR_TEXT);

    AltCacheEntry &entry = area.cache[code & 0x0F];
    if (entry.code == code) return hand_out(appendix, entry, text);

    // A start code with an invalid cell can put a code in range before the
    // area's first slot; such a code has no text.
    const long long index = vorn::code_index(code, area.start, iso);
    if (index < 0) return vorn::fail(VORN_ERR_NO_SUCH_CHAR_TEXT);
    const long long location = vorn::page_location(static_cast<unsigned>(area.page), text_size * index);
    AppendixSubbook *s = appendix->current_subbook;
    if (!vorn::seek_location(&s->file, s->descriptor, location)) return vorn::fail(VORN_ERR_SEEK_APPENDIX);

    entry.code = -1;
    if (vorn_zread(&s->file, s->descriptor, entry.text, text_size) != text_size)
        return vorn::fail(VORN_ERR_READ_APPENDIX);
    entry.text[text_size - 1] = '\0';
    entry.code = code;
    return hand_out(appendix, entry, text);
}

// Steps n codes (backward when n is negative) from code.
int step(Appendix *appendix, AreaOf area_of, int code, long long n) {
    Area area;
    if (!find_area(appendix, area_of, &area)) return -1;
    const bool iso = is_iso(appendix);
    if (!in_area(area, code, iso)) return vorn::fail(VORN_ERR_NO_SUCH_CHAR_TEXT);
    const int next = vorn::step_code(code, n, area.start, area.end, iso);
    return next < 0 ? vorn::fail(VORN_ERR_NO_SUCH_CHAR_TEXT) : next;
}

}  // namespace

void vorn_initialize_alt_cache(Appendix *appendix) {
    for (AltCacheEntry &e : appendix->narrow_cache) e.code = -1;
    for (AltCacheEntry &e : appendix->wide_cache) e.code = -1;
}

int vorn_have_narrow_alt(Appendix *appendix) { return have(appendix, narrow_area); }
int vorn_have_wide_alt(Appendix *appendix) { return have(appendix, wide_area); }
int vorn_narrow_alt_start(Appendix *appendix) { return start_of(appendix, narrow_area); }
int vorn_wide_alt_start(Appendix *appendix) { return start_of(appendix, wide_area); }
int vorn_narrow_alt_end(Appendix *appendix) { return end_of(appendix, narrow_area); }
int vorn_wide_alt_end(Appendix *appendix) { return end_of(appendix, wide_area); }

int vorn_narrow_alt_character_text(Appendix *appendix, int character_number, char *text) {
    return character_text(appendix, narrow_area, character_number, text);
}

int vorn_wide_alt_character_text(Appendix *appendix, int character_number, char *text) {
    return character_text(appendix, wide_area, character_number, text);
}

int vorn_forward_narrow_alt_character(Appendix *appendix, int character_number, int n) {
    return step(appendix, narrow_area, character_number, n);
}

int vorn_forward_wide_alt_character(Appendix *appendix, int character_number, int n) {
    return step(appendix, wide_area, character_number, n);
}

int vorn_backward_narrow_alt_character(Appendix *appendix, int character_number, int n) {
    return step(appendix, narrow_area, character_number, -static_cast<long long>(n));
}

int vorn_backward_wide_alt_character(Appendix *appendix, int character_number, int n) {
    return step(appendix, wide_area, character_number, -static_cast<long long>(n));
}

int vorn_have_stopcode(Appendix *appendix) {
    if (appendix->current_subbook == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_APPSUB);
    return appendix->current_subbook->stop_code1 != 0 ? 1 : 0;
}

int vorn_stopcode(Appendix *appendix) {
    if (appendix->current_subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_APPSUB);
    const AppendixSubbook *s = appendix->current_subbook;
    return int((static_cast<unsigned>(s->stop_code1) << 16) | static_cast<unsigned>(s->stop_code2));
}
