// A whole book from the fuzzer's bytes: catalogue, LANGUAGE file, an
// appendix, an EPWING font file and one subbook text file (index table,
// index pages, text, EB fonts), in the EB or EPWING form, the text file
// stored plain, in vpack slices or EPWING-compressed (HONMON2).  Binds,
// selects every subbook, walks fonts and bitmaps, runs the three searches
// and reads headings and texts of hits, menu and copyright, with and without
// the appendix.
//
// Input: a flags byte (1 EPWING; 2 and 4: storage 0 plain, 1 vpack,
// 2 HONMON2; 8 an appendix), then the parts catalogue, LANGUAGE, appendix
// catalogue, appendix data and font file (GAIJI/FONT of the subbook), then
// the text file.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "vorn.h"

namespace {

Appendix *current_appendix = nullptr;

void read_text(Book *book, const Position &position, bool heading) {
    char buffer[2048];
    if (vorn_seek(book, &position) < 0) return;
    for (int call = 0; call < 64; ++call) {
        int n = heading ? vorn_heading(book, current_appendix, nullptr, buffer, 1024)
                        : vorn_text(book, current_appendix, nullptr, buffer, 1024);
        if (n <= 0) break;
    }
}

void walk_fonts(Book *book) {
    FontCode heights[VORN_MAX_FONTS];
    int count = vorn_font_list(book, heights);
    for (int i = 0; i < count; ++i) {
        if (vorn_set_font(book, heights[i]) < 0) continue;
        char bitmap[288];
        for (int wide = 0; wide < 2; ++wide) {
            int code = wide ? vorn_wide_font_start(book) : vorn_narrow_font_start(book);
            for (int step = 0; step < 8 && code >= 0; ++step) {
                if (wide) vorn_wide_font_character_bitmap(book, code, bitmap);
                else vorn_narrow_font_character_bitmap(book, code, bitmap);
                code = wide ? vorn_forward_wide_font_character(book, code, 1)
                            : vorn_forward_narrow_font_character(book, code, 1);
            }
        }
    }
    vorn_unset_font(book);
}

void search(Book *book) {
    static const char *words[] = {"a", "ab", "\xA4\xA2", "\xA5\xAB\xA1\xBC", "\xB0\xA1", "z*"};
    int (*methods[])(Book *, const char *) = {vorn_search_word, vorn_search_exactword, vorn_search_endword};
    for (auto method : methods) {
        for (const char *word : words) {
            if (method(book, word) < 0) continue;
            Hit hits[16];
            for (int batch = 0; batch < 4; ++batch) {
                int n = vorn_hit_list(book, hits, 16);
                if (n <= 0) break;
                read_text(book, hits[0].heading, true);
                read_text(book, hits[n - 1].text, false);
            }
        }
    }
    // Keyword search (-1) and the multi searches: one array serves both,
    // NULL-terminated and with a word or NULL for each of 5 entries.
    static const char *const several[VORN_MAX_MULTI_ENTRIES] = {"a", "\xA4\xA2", "ab", nullptr, nullptr};
    for (int m = -1; m < vorn_multi_search_count(book); ++m) {
        if ((m < 0 ? vorn_search_keyword(book, several) : vorn_search_multi(book, m, several)) < 0) continue;
        Hit hits[16];
        while (vorn_hit_list(book, hits, 16) > 0) {
        }
    }
}

// The colour-picture area object by object, each picture read in pieces,
// and the sound area's first and last bytes as a WAVE and a MIDI sound.
void walk_media(Book *book) {
    MediaObject objects[4];
    Position after{0, 0};
    char piece[1000];
    for (int batch = 0; batch < 4; ++batch) {
        int n = vorn_color_picture_list(book, batch == 0 ? nullptr : &after, objects, 4);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            for (int offset = 0, got; offset < 8000 &&
                 (got = vorn_read_color_picture(book, &objects[i].position, offset, piece, int(sizeof piece))) > 0;)
                offset += got;
        }
        after = objects[n - 1].position;
    }
    Position first, last;
    if (vorn_sound_area(book, &first, &last) < 0) return;
    for (int kind : {VORN_MEDIA_WAVE, VORN_MEDIA_MIDI}) {
        vorn_sound_length(book, kind, &first, &last);
        vorn_read_sound(book, kind, &first, &last, 0, piece, int(sizeof piece));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const int flags = in.byte();
    const bool epwing = flags & 1;
    const int storage = (flags >> 1) & 3;
    const bool with_appendix = flags & 8;
    const std::string catalog = in.part();
    const std::string language = in.part();
    const std::string appendix_catalog = in.part();
    const std::string appendix_data = in.part();
    const std::string font = in.part();
    const std::string text = in.rest();

    const std::string dir = vorn_fuzz::fresh_directory("book");
    vorn_test::write_file(dir + (epwing ? "/CATALOGS" : "/CATALOG"), catalog);
    if (!language.empty()) vorn_test::write_file(dir + "/LANGUAGE", language);
    // Every subbook directory of a well-formed seed is "SUB", its EPWING
    // font file "FONT".
    const std::string text_name = dir + (epwing ? "/SUB/DATA/HONMON" : "/SUB/START");
    if (storage == 1) vorn_test::write_file(text_name + ".VPK", text);
    else if (storage == 2 && epwing) vorn_test::write_file(text_name + "2", text);
    else vorn_test::write_file(text_name, text);
    if (!font.empty()) vorn_test::write_file(dir + "/SUB/GAIJI/FONT", font);
    const std::string appendix_dir = vorn_fuzz::fresh_directory("book-appendix");
    if (with_appendix) {
        vorn_test::write_file(appendix_dir + (epwing ? "/CATALOGS" : "/CATALOG"), appendix_catalog);
        vorn_test::write_file(appendix_dir + (epwing ? "/SUB/DATA/FUROKU" : "/SUB/APPENDIX"), appendix_data);
    }

    Book book;
    vorn_initialize(&book);
    Appendix appendix;
    vorn_initialize_appendix(&appendix);
    const int appendix_count = with_appendix ? vorn_bind_appendix(&appendix, appendix_dir.c_str()) : 0;
    int count = vorn_bind(&book, dir.c_str());
    for (int i = 0; i < count; ++i) {
        if (vorn_set_subbook(&book, i) < 0) continue;
        current_appendix = i < appendix_count && vorn_set_appendix_subbook(&appendix, i) == 0 ? &appendix : nullptr;
        walk_fonts(&book);
        walk_media(&book);
        search(&book);
        Position position;
        if (vorn_menu(&book, &position) == 0) read_text(&book, position, false);
        if (vorn_copyright(&book, &position) == 0) read_text(&book, position, false);
        for (int m = 0; m < vorn_multi_search_count(&book); ++m)
            for (int e = 0; e < vorn_multi_entry_count(&book, m); ++e) vorn_multi_entry_label(&book, m, e);
        current_appendix = nullptr;
    }
    int languages[VORN_MAX_LANGUAGES];
    int language_count = vorn_language_list(&book, languages);
    for (int i = 0; i < language_count; ++i) {
        if (vorn_set_language(&book, languages[i]) < 0) continue;
        int messages[VORN_MAX_MESSAGES];
        int message_count = vorn_message_list(&book, messages);
        for (int m = 0; m < message_count; ++m) vorn_message(&book, messages[m]);
    }
    vorn_clear_appendix(&appendix);
    vorn_clear(&book);
    return 0;
}
