// Search-word preparation and the character converters.  The first bytes
// choose the index rules and the character set of a little book; the rest is
// the word.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "text_file_writer.h"
#include "vorn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const bool iso = in.byte() & 1;
    unsigned char rules[3] = {uint8_t(in.byte()), uint8_t(in.byte()), uint8_t(in.byte())};
    const int present = in.byte();  // which of the three word indexes exist
    std::string word = in.rest();
    word.resize(std::strlen(word.c_str()));  // the input is a C string

    const std::string dir = vorn_fuzz::fresh_directory("word");
    vorn_test::write_catalog(dir, VORN_DISC_EB, {{"T", "SUB"}});
    if (iso) vorn_test::write_file(dir + "/LANGUAGE", vorn_test::language_bytes(1, {{1, "English", {}}}));
    vorn_test::TextFileBuilder text;
    const int kinds[] = {0x90, 0x91, 0x92, 0x70, 0x71, 0x72};
    for (int i = 0; i < 6; ++i) {
        if (!(present & (1 << (i % 3)))) continue;
        vorn_test::IndexEntry entry{kinds[i], 2, 2, {rules[0], rules[1], rules[2]}};
        text.add_index_entry(entry);
    }
    text.append(std::string(2048, '\0'));
    vorn_test::write_book_file(dir, "SUB/START", text.build(2));

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.c_str()) == 1 && vorn_set_subbook(&book, 0) == 0) {
        char prepared[VORN_WORD_BUFFER_SIZE], canonical[VORN_WORD_BUFFER_SIZE];
        vorn_set_word(&book, prepared, canonical, word.c_str());
        vorn_set_endword(&book, prepared, canonical, word.c_str());
    }
    vorn_clear(&book);

    std::string copy = word;
    euc2sjis(copy.data());
    copy = word;
    sjis_to_euc(copy.data());
    copy = word;
    vorn_sjis_to_euc(copy.data(), copy.data());
    copy = word;
    vorn_jisx0208_to_euc(copy.data(), copy.data());
    return 0;
}
