// External-character maps and the UTF-8 mode: a map file from the fuzzer's
// bytes loaded for a subbook whose entry (from the input too) holds
// external characters; the entry read in UTF-8 mode with the map (text and
// heading, in chunks of the size the input gives); a UTF-8 search word
// from the input looked up through the map (the reverse look-up) in a word
// index of keys with external characters; and conversions of the input's
// bytes from the book's code to UTF-8 into buffers of every small size.
//
// Input: a flags byte (1 EPWING, 2 ISO 8859-1), a chunk-size byte, the
// parts map file, entry and search word, then the rest for the conversion.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "index_writer.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

namespace {

// UTF-8 output must be well formed: no cut character at a chunk's end.
void check_utf8(const char *text, int length) {
    for (int i = 0; i < length;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > length) __builtin_trap();
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const int flags = in.byte();
    const int chunk = 1 + in.byte() % 64;
    const std::string map = in.part();
    const std::string entry = in.part();
    const std::string word = in.part();
    const std::string rest = in.rest();
    const int disc = flags & 1 ? VORN_DISC_EPWING : VORN_DISC_EB;

    vorn_test::TextFileBuilder file;
    const int page = file.append(entry);
    const Position at{page, 0};
    std::vector<vorn_test::WordEntry> keys = {
        {std::string("\xA1\x21", 2), at, at, {}},  // an external character
        {std::string("\x24\x22\xA1\x22", 4), at, at, {}},
        {vorn_test::full_width("AB"), at, at, {}},
        {std::string("\xB2\x4C", 2), at, at, {}},
    };
    vorn_test::add_word_index(file, vorn_test::IndexEntry{0x91}, keys);
    const std::string dir = vorn_fuzz::fresh_directory("gaiji");
    vorn_test::write_catalog(dir, disc, {{"T", "SUB"}});
    vorn_test::write_book_file(dir, disc == VORN_DISC_EPWING ? "SUB/DATA/HONMON" : "SUB/START", file.build());
    vorn_test::write_file(dir + "/SUB.map", map);

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.c_str()) == 1 && vorn_set_subbook(&book, 0) == 0) {
        if (flags & 2) book.character_code = VORN_CHARCODE_ISO8859_1;
        char found[512];
        if (vorn_find_gaiji_map(&book, found, sizeof found) == 0) vorn_load_gaiji_map(&book, found);
        vorn_gaiji_map_count(&book);
        vorn_gaiji_map_path(&book);
        for (int code : {0xA121, 0xA122, 0xB24C, 0x2121, 0xFFFF})
            for (int wide = 0; wide < 2; ++wide)
                if (const char *text = vorn_gaiji_map_text(&book, wide, code))
                    check_utf8(text, int(std::strlen(text)));
        kanji_mode = VORN_KANJI_UTF8;
        std::vector<char> out(std::size_t(chunk) + 1);
        for (int heading = 0; heading < 2; ++heading) {
            if (vorn_seek(&book, &at) < 0) break;
            for (int call = 0; call < 256; ++call) {
                int n = heading ? vorn_heading(&book, nullptr, nullptr, out.data(), chunk)
                                : vorn_text(&book, nullptr, nullptr, out.data(), chunk);
                if (n <= 0) break;
                if (n > chunk) __builtin_trap();
                check_utf8(out.data(), n);
            }
        }
        if (vorn_search_exactword(&book, word.c_str()) == 0 || vorn_search_word(&book, word.c_str()) == 0) {
            Hit hits[4];
            vorn_hit_list(&book, hits, 4);
        }
        kanji_mode = VORN_KANJI_EUC;
        std::vector<char> utf8(64);
        for (int room : {0, 1, 2, 3, 4, 7, 64}) {
            const int n = vorn_text_to_utf8(&book, rest.c_str(), utf8.data(), room);
            if (n < 0 || (room > 0 && n >= room) || (room > 0 && utf8[std::size_t(n)] != '\0')) __builtin_trap();
            check_utf8(utf8.data(), n);
        }
        vorn_load_gaiji_map(&book, nullptr);
    }
    vorn_clear(&book);
    return 0;
}
