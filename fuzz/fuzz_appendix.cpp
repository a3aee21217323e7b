// An appendix directory from the fuzzer's bytes (catalogue and APPENDIX data
// file with alternation areas and stop codes), used while a fixed little
// book's text with external characters and stop-code escapes is interpreted.
#include <cstdint>

#include "fuzz_support.h"
#include "text_file_writer.h"
#include "vorn.h"

namespace {

// A book whose one entry mixes narrow and wide external characters with
// indent and keyword escapes, so that alternation text and stop codes are asked for.
const std::string &fixed_book() {
    static const std::string dir = [] {
        std::string path = vorn_fuzz::scratch() + "/fixed-book";
        vorn_test::write_catalog(path, VORN_DISC_EB, {{"T", "SUB"}});
        vorn_test::TextFileBuilder text;
        std::string entry = "\x30\x21\x1F\x04\xA1\x21\xA1\x2F\x1F\x05\xA2\x21\xB0\x7E";
        entry += std::string("\x1F\x09\x00\x02", 4) + "\x1F\x41\x01\x00" + "\xA1\x22" +
                 std::string("\x1F\x09\x00\x01", 4) + "\xA1\x23\x1F\x03";
        text.append(entry);
        vorn_test::write_book_file(path, "SUB/START", text.build());
        return path;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const bool epwing = in.byte() & 1;
    const std::string catalog = in.part();
    const std::string appendix_data = in.rest();
    const std::string dir = vorn_fuzz::fresh_directory("appendix");
    vorn_test::write_file(dir + (epwing ? "/CATALOGS" : "/CATALOG"), catalog);
    vorn_test::write_file(dir + (epwing ? "/SUB/DATA/FUROKU" : "/SUB/APPENDIX"), appendix_data);

    Book book;
    vorn_initialize(&book);
    Appendix appendix;
    vorn_initialize_appendix(&appendix);
    if (vorn_bind(&book, fixed_book().c_str()) == 1 && vorn_set_subbook(&book, 0) == 0) {
        int count = vorn_bind_appendix(&appendix, dir.c_str());
        for (int i = 0; i < count; ++i) {
            if (vorn_set_appendix_subbook(&appendix, i) < 0) continue;
            char text[32];
            for (int wide = 0; wide < 2; ++wide) {
                int code = wide ? vorn_wide_alt_start(&appendix) : vorn_narrow_alt_start(&appendix);
                for (int step = 0; step < 6 && code > 0; ++step) {
                    if (wide) vorn_wide_alt_character_text(&appendix, code, text);
                    else vorn_narrow_alt_character_text(&appendix, code, text);
                    code = wide ? vorn_forward_wide_alt_character(&appendix, code, 1)
                                : vorn_forward_narrow_alt_character(&appendix, code, 1);
                }
            }
            vorn_stopcode(&appendix);
            Position start{2, 0};
            char out[512];
            if (vorn_seek(&book, &start) == 0)
                for (int call = 0; call < 16 && vorn_text(&book, &appendix, nullptr, out, 100) > 0; ++call) {
                }
        }
    }
    vorn_clear_appendix(&appendix);
    vorn_clear(&book);
    return 0;
}
