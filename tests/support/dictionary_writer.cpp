/*
 * Builds small EB test dictionaries on disk and reports where each entry's text landed. For every
 * subbook the entry texts are encoded into one blob and appended first, because the index records
 * need their page and offset. Keys then go through dictionary_key, and the resulting word, ending
 * and keyword indexes join the same file, which is written out as START. The catalogue follows
 * once all subbooks are done.
 */
#include "dictionary_writer.h"

#include <cctype>

#include "book_writer.h"
#include "index_writer.h"
#include "text_file_writer.h"
#include "text_writer.h"

namespace vorn_test {

namespace {

// Index rules that fold only the case: keys are stored as typed.
IndexEntry index_of(int kind) {
    IndexEntry e;
    e.kind = kind;
    e.rule_flag = 2;
    e.rules[0] = 0x45;  // katakana kept, case folded, marks kept, long vowels kept
    e.rules[1] = 0x55;  // small and voiced kana kept
    e.rules[2] = 0x40;  // semi-voiced kana kept
    return e;
}

// UTF-8 of the full-width form of an ASCII character, as JIS X 0208 has it.
std::string full_width_character(unsigned char c) {
    if (c == ' ') return "\u3000";
    if (c == '-') return "\u2212";
    if (c == '\'') return "\u2019";
    return full_width_utf8(std::string(1, char(c)));
}

// A line of text: Japanese as wide characters, ASCII runs as narrow ones
// (full-width characters in a narrow region), as books store English.
void line(EntryText &text, const std::string &utf8) {
    std::size_t at = 0;
    while (at < utf8.size()) {
        // Splitting on the high bit can't cut a character in two: every byte of a multi-byte UTF-8
        // character is 0x80 or above.
        const bool ascii = static_cast<unsigned char>(utf8[at]) < 0x80;
        std::size_t end = at;
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) < 0x80) == ascii) ++end;
        if (ascii) {
            std::string wide;
            for (std::size_t i = at; i < end; ++i) wide += full_width_character(static_cast<unsigned char>(utf8[i]));
            text.narrow_start().text(wide).narrow_end();
        } else {
            text.text(utf8.substr(at, end - at));
        }
        at = end;
    }
}

std::string entry_bytes(const DictionaryEntry &entry) {
    EntryText text;
    line(text, entry.heading);
    text.newline();
    std::size_t at = 0;
    // An empty body adds no line at all. The <= lets a body ending in '\n' yield a last empty
    // line, where at equals the size and substr still accepts it.
    while (at <= entry.body.size() && !entry.body.empty()) {
        const std::size_t end = entry.body.find('\n', at);
        line(text, entry.body.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        text.newline();
        at = end + 1;
    }
    text.newline().end();
    return text.bytes();
}

}  // namespace

// Non-ASCII bytes gather in pending and are converted a whole run at a time, since a single byte
// of a character can't be. ASCII letters and digits become row 0x23 pairs in upper case, and other
// ASCII is dropped: "x-1" gives 23 58 23 31.
std::string dictionary_key(const std::string &utf8) {
    std::string out, pending;
    const auto flush = [&] {
        if (!pending.empty()) out += jis(euc(pending));
        pending.clear();
    };
    for (unsigned char c : utf8) {
        if (c < 0x80) {
            flush();
            if (std::isalnum(c)) {
                out += char(0x23);
                out += char(std::toupper(c));
            }
        } else {
            pending += char(c);
        }
    }
    flush();
    return out;
}

std::vector<std::vector<Position>> write_dictionary(const std::string &dir,
                                                    const std::vector<DictionarySubbook> &subbooks) {
    std::vector<std::vector<Position>> positions;
    std::vector<CatalogSubbook> catalog;
    for (const DictionarySubbook &s : subbooks) {
        catalog.emplace_back(jis(euc(s.title)), s.directory);
        TextFileBuilder file;
        std::string blob;
        std::vector<std::size_t> offsets;
        for (const DictionaryEntry &e : s.entries) {
            offsets.push_back(blob.size());
            blob += entry_bytes(e);
        }
        const int first = file.append(blob);
        std::vector<Position> at;
        // Offsets count from the start of the blob, which begins on page first: with first 3,
        // offset 5000 becomes page 5, offset 904.
        for (std::size_t o : offsets) at.push_back(Position{first + int(o / 2048), int(o % 2048)});
        std::vector<WordEntry> words, ends;
        std::vector<KeywordedEntry> keyworded;
        for (std::size_t i = 0; i < s.entries.size(); ++i) {
            for (const std::string &k : s.entries[i].keys) {
                const std::string key = dictionary_key(k);
                // A key of ASCII punctuation alone, such as "--", folds to nothing and gets no
                // index record; the entry still keeps its position in the result.
                if (key.empty()) continue;
                words.push_back({key, at[i], at[i], {}});
                ends.push_back({reversed_pairs(key), at[i], at[i], {}});
            }
            KeywordedEntry ke{at[i], at[i], {}};
            for (const std::string &k : s.entries[i].keywords)
                if (!dictionary_key(k).empty()) ke.keywords.push_back(dictionary_key(k));
            if (!ke.keywords.empty()) keyworded.push_back(std::move(ke));
        }
        add_word_index(file, index_of(0x91), std::move(words));
        if (s.endword_index) add_word_index(file, index_of(0x71), std::move(ends));
        // Entries without usable keywords were left out above, so this index is skipped if none
        // remain, while the word index is added even when empty.
        if (s.keyword_index && !keyworded.empty())
            add_keyword_index(file, index_of(0x80), keyword_entries(keyworded));
        write_book_file(dir, s.directory + "/START", file.build());
        positions.push_back(std::move(at));
    }
    write_catalog(dir, VORN_DISC_EB, catalog);
    return positions;
}

}  // namespace vorn_test
