// vexport's key catalogue: every index of a subbook walked (word, end-word,
// keyword, the indexes of each multi-search entry), its keys kept as text
// and grouped by the text position they lead to, so that each entry is
// exported once, in text-position order, with all its keys.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "exporter.h"

namespace vexport {

const char *const index_names[VORN_INDEX_KIND_COUNT] = {
    "alphabet-word", "word", "kana-word", "alphabet-endword", "endword", "kana-endword",
    "keyword", "multi-word", "multi-endword", "multi-keyword",
};

namespace {

bool endword_index(int index) {
    return index == VORN_INDEX_ALPHABET_ENDWORD || index == VORN_INDEX_GENERAL_ENDWORD ||
           index == VORN_INDEX_KANA_ENDWORD || index == VORN_INDEX_MULTI_ENDWORD;
}

}  // namespace

// A key character with no Unicode counterpart (a code outside JIS X 0208,
// as some book compilers store in keys) becomes {j:HHHH}, its two stored
// bytes in upper-case hexadecimal, so that different codes stay different
// keys and the stored bytes can be had back.  JIS keys never hold ASCII,
// so the brace cannot be the key's own.
void append_key_text(Book *book, const IndexKey &k, int index, std::string &out) {
    const bool iso = book->character_code == VORN_CHARCODE_ISO8859_1;
    char raw[VORN_WORD_BUFFER_SIZE + 2];
    unsigned char stored[VORN_WORD_BUFFER_SIZE + 2];
    int n = std::clamp(k.length, 0, VORN_WORD_BUFFER_SIZE - 1);
    while (n > 0 && (k.key[n - 1] == '\0' || k.key[n - 1] == ' ')) --n;
    const int unit = iso ? 1 : 2;  // end-word keys are reversed by characters
    if (!iso && n % 2 != 0) --n;   // a cut pair is no character
    for (int i = 0; i < n; i += unit) {
        const int from = endword_index(index) ? n - unit - i : i;
        for (int j = 0; j < unit; ++j) {
            const char c = k.key[from + j];
            stored[i + j] = static_cast<unsigned char>(c);
            // JIS X 0208 pairs as EUC-JP; a NUL inside would end the text.
            raw[i + j] = iso ? (c == '\0' ? ' ' : c) : char(c | 0x80);
        }
    }
    raw[n] = '\0';
    // Keys are the book's own bytes, whatever the kanji mode.
    char utf8[VORN_WORD_BUFFER_SIZE * 3 + 4];
    const int length = vorn_text_to_utf8(book, raw, utf8, int(sizeof utf8));
    static constexpr std::string_view no_character = "\xEF\xBF\xBD";  // what a pair of no character gives
    const std::string_view text(utf8, std::size_t(length));
    if (iso || text.find(no_character) == std::string_view::npos) {
        vorn_render::clean_utf8(text, out);
        return;
    }
    for (int i = 0; i < n; i += 2) {
        const char pair[3] = {raw[i], raw[i + 1], '\0'};
        char one[8];
        const int m = vorn_text_to_utf8(book, pair, one, int(sizeof one));
        if (m > 0 && std::string_view(one, std::size_t(m)) != no_character) {
            out.append(one, std::size_t(m));
        } else {
            char placeholder[12];
            std::snprintf(placeholder, sizeof placeholder, "{j:%02X%02X}", stored[i], stored[i + 1]);
            out += placeholder;
        }
    }
}

void KeyCatalogue::clear() {
    keys.clear();
    arena.clear();
    entry_positions.clear();
    heading_ids.clear();
    indexes = 0;
}

void KeyCatalogue::collect(Book *book, const std::function<void(int index)> &damaged) {
    struct Walk {
        int index, multi, entry;
    };
    std::vector<Walk> walks;
    for (int i = VORN_INDEX_ALPHABET_WORD; i <= VORN_INDEX_KEYWORD; ++i) walks.push_back({i, -1, -1});
    const int multis = book->current_subbook->multi_search_count;
    for (int m = 0; m < multis; ++m) {
        const int entries = vorn_multi_entry_count(book, m);
        for (int e = 0; e < entries; ++e)
            for (int i = VORN_INDEX_MULTI_WORD; i <= VORN_INDEX_MULTI_KEYWORD; ++i) walks.push_back({i, m, e});
    }
    std::vector<IndexKey> batch(256);
    for (const Walk &w : walks) {
        if (vorn_walk_index(book, w.index, w.multi, w.entry) < 0) {
            if (vorn_error == VORN_ERR_NO_SUCH_SEARCH) continue;
            ++indexes;
            damaged(w.index);
            continue;
        }
        ++indexes;
        for (;;) {
            const int n = vorn_index_key_list(book, batch.data(), int(batch.size()));
            if (n < 0) {
                damaged(w.index);
                break;
            }
            if (n == 0) break;
            for (int i = 0; i < n; ++i) {
                const IndexKey &k = batch[std::size_t(i)];
                KeyRecord r;
                r.text = k.hit.text;
                r.heading = k.hit.heading;
                r.key_at = unsigned(arena.size());
                append_key_text(book, k, w.index, arena);
                r.key_length = static_cast<unsigned short>(arena.size() - r.key_at);
                r.index = static_cast<signed char>(w.index);
                r.multi = static_cast<signed char>(w.multi);
                r.multi_entry = static_cast<signed char>(w.entry);
                keys.push_back(r);
            }
        }
    }
}

long long KeyCatalogue::number(long long first) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const KeyRecord &a, const KeyRecord &b) { return before(a.text, b.text); });
    entry_positions.clear();
    heading_ids.clear();
    first_id = first;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (i == 0 || !same(keys[i].text, keys[i - 1].text)) {
            heading_ids.push_back({keys[i].heading, first_id + (long long)entry_positions.size()});
            entry_positions.push_back(keys[i].text);
        }
    std::stable_sort(heading_ids.begin(), heading_ids.end(),
                     [](const auto &a, const auto &b) { return before(a.first, b.first); });
    return (long long)entry_positions.size();
}

void KeyCatalogue::take_entry_keys(SubbookKeys &out) {
    out.texts = std::move(arena);
    arena.clear();
    out.keys.clear();
    out.keys.reserve(keys.size());
    long long id = first_id - 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const KeyRecord &k = keys[i];
        if (i == 0 || !same(k.text, keys[i - 1].text)) ++id;
        out.keys.push_back({id, k.key_at, k.key_length, index_names[k.index], k.multi, k.multi_entry});
    }
}

long long KeyCatalogue::entry_id(const Position &target) const {
    auto it = std::lower_bound(entry_positions.begin(), entry_positions.end(), target, before);
    if (it != entry_positions.end() && same(*it, target)) return first_id + (it - entry_positions.begin());
    auto h = std::lower_bound(heading_ids.begin(), heading_ids.end(), target,
                              [](const std::pair<Position, long long> &p, const Position &t) {
                                  return before(p.first, t);
                              });
    if (h != heading_ids.end() && same(h->first, target)) return h->second;
    return 0;
}

}  // namespace vexport
