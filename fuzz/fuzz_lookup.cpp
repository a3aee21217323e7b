// The look-up layer's reading of a query: cleaning, the folded forms, the
// analysis by MeCab and the romaji readings, on any bytes, and a look-up of
// them in a little dictionary.
#include <cstdint>
#include <string>
#include <vector>

#include "book_writer.h"
#include "dictionary_writer.h"
#include "lookup.h"
#include "vorn.h"

namespace {

struct Dictionary {
    vorn_test::TempDir dir;
    Book book;
    Dictionary() {
        vorn_test::write_dictionary(dir.path, {{"JE", "和英",
                                                {{"いぬ【犬】", "(名) dog", {"いぬ", "犬"}, {"dog"}},
                                                 {"たべる【食べる】", "(動一) eat", {"たべる", "食べる"}, {"eat"}},
                                                 {"ワイン", "(名) wine", {"ワイン"}, {"wine"}}}}});
        vorn_initialize(&book);
        vorn_bind(&book, dir.path.c_str());
    }
    ~Dictionary() { vorn_clear(&book); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Dictionary dictionary;
    static vorn_lookup::Lookup lookup([] {
        vorn_lookup::Options options;
        options.warn = [](const std::string &) {};
        return options;
    }());
    const std::string query(reinterpret_cast<const char *>(data), size);
    vorn_lookup::Analysis analysis;
    std::string error;
    if (vorn_lookup::analyse_query(query, analysis, &error) == 0 && analysis.candidates.empty()) __builtin_trap();
    std::vector<vorn_lookup::Hit> hits;
    lookup.run(query, {{&dictionary.book, 0, "JE"}}, hits, &error);
    vorn_lookup::classify_term(query);
    return 0;
}
