// Writes a small Japanese-English dictionary for the reading view and the
// look-up load benchmark: verbs, adjectives and nouns of everyday
// sentences, so that inflected words find their dictionary forms.
//
// usage: make_reading_book OUTPUT-DIRECTORY
#include <cstdio>

#include "dictionary_writer.h"
#include "book_writer.h"

// Takes one argument, builds the entries in memory, creates the output directory and only then
// writes a dictionary with a single "JE" section into it. A wrong argument count ends with status
// 1 before anything is written.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-directory\n", argv[0]);
        return 1;
    }
    using vorn_test::DictionaryEntry;
    // Heading, text, Japanese look-up words, English look-up words. The Japanese list gives the
    // kana and the kanji spelling, so both たべる and 食べる lead to one entry. Words stand in
    // dictionary form only, so an inflected form matches nothing here until it is reduced; English
    // words are lower case, "tokyo" for Tokyo.
    const std::vector<DictionaryEntry> je = {
        {"たべる【食べる】", "(動一) eat; have a meal", {"たべる", "食べる"}, {"eat", "meal"}},
        {"のむ【飲む】", "(動五) drink", {"のむ", "飲む"}, {"drink"}},
        {"よむ【読む】", "(動五) read", {"よむ", "読む"}, {"read"}},
        {"いく【行く】", "(動五) go", {"いく", "行く"}, {"go"}},
        {"くる【来る】", "(動カ) come", {"くる", "来る"}, {"come"}},
        {"かく【書く】", "(動五) write", {"かく", "書く"}, {"write"}},
        {"みる【見る】", "(動一) see; look at", {"みる", "見る"}, {"see", "look"}},
        {"たかい【高い】", "(形) high; tall; expensive", {"たかい", "高い"}, {"high", "tall"}},
        {"あたらしい【新しい】", "(形) new", {"あたらしい", "新しい"}, {"new"}},
        {"わたし【私】", "(代) I; me", {"わたし", "私"}, {"i", "me"}},
        {"ほん【本】", "(名) book", {"ほん", "本"}, {"book"}},
        {"りんご【林檎】", "(名) apple", {"りんご", "林檎"}, {"apple"}},
        {"みず【水】", "(名) water", {"みず", "水"}, {"water"}},
        {"がっこう【学校】", "(名) school", {"がっこう", "学校"}, {"school"}},
        {"きのう【昨日】", "(名) yesterday", {"きのう", "昨日"}, {"yesterday"}},
        {"とうきょう【東京】", "(固) Tokyo", {"とうきょう", "東京"}, {"tokyo"}},
        {"しんぶん【新聞】", "(名) newspaper", {"しんぶん", "新聞"}, {"newspaper"}},
        {"ねこ【猫】", "(名) cat", {"ねこ", "猫"}, {"cat"}},
    };
    vorn_test::make_directories(argv[1]);
    vorn_test::write_dictionary(argv[1], {{"JE", "和英", je}});
    return 0;
}
