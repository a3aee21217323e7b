// Entry text from the fuzzer's bytes, interpreted as body, heading and raw
// bytes in EB and EPWING, JIS X 0208 and ISO 8859-1 books, in chunks of
// varying size, with the default hooks and with hooks that write long
// strings and open regions.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "text_file_writer.h"
#include "vorn.h"

namespace {

int long_output(Book *, Appendix *, char *workspace, HookCode code, int, const int *) {
    if (workspace != nullptr) std::memset(workspace, 'a' + code % 26, 40), workspace[40] = '\0';
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const int flags = in.byte();
    const int chunk = 1 + in.byte() * 8;
    const int offset = in.byte() * 8;
    const std::string entry = in.rest();
    const int disc = flags & 1 ? VORN_DISC_EPWING : VORN_DISC_EB;
    const std::string dir = vorn_fuzz::fresh_directory("text");
    vorn_test::write_catalog(dir, disc, {{"T", "SUB"}});
    // The text file ends with the entry: no page padding behind it.
    vorn_test::write_book_file(dir, disc == VORN_DISC_EPWING ? "SUB/DATA/HONMON" : "SUB/START",
                               vorn_test::index_table_page({}) + std::string(std::size_t(offset), '\0') + entry);

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.c_str()) == 1 && vorn_set_subbook(&book, 0) == 0) {
        if (flags & 2) book.character_code = VORN_CHARCODE_ISO8859_1;
        kanji_mode = flags & 4 ? VORN_KANJI_SJIS : VORN_KANJI_EUC;
        Hookset hooks;
        vorn_initialize_hookset(&hooks);
        if (flags & 8)
            for (int slot : {VORN_HOOK_NEWLINE, VORN_HOOK_REFERENCE_CHARACTER, VORN_HOOK_NARROW_FONT,
                             VORN_HOOK_ISO8859_1, VORN_HOOK_KEYWORD_START})
                hooks.hooks[slot].function = long_output;
        const Position start{2, offset};
        std::string buffer(std::size_t(chunk) + 1, '\0');
        for (int op = 0; op < 3; ++op) {
            if (vorn_seek(&book, &start) < 0) break;
            for (int call = 0; call < 64; ++call) {
                int n = op == 0   ? vorn_text(&book, nullptr, flags & 8 ? &hooks : nullptr, buffer.data(), chunk)
                        : op == 1 ? vorn_heading(&book, nullptr, &hooks, buffer.data(), chunk)
                                  : vorn_rawtext(&book, buffer.data(), chunk);
                if (n <= 0 || op == 2) break;
            }
        }
    }
    vorn_clear(&book);
    return 0;
}
