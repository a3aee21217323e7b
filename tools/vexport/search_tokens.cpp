#include "search_tokens.h"

#include <unicode/utf8.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vexport {

const char search_tokenizer[] = "vexport_search";

namespace {

// The kana and kanji that may stand alone between spaces in a search form.
constexpr char32_t plain_first = 0x3000, plain_last = 0x9FFF;

// What unicode61 makes of each character standing alone, learnt from it
// once: for ASCII, the folded byte of a token character and 0 for a
// separator; for plain_first to plain_last, whether the character is a
// token as it stands.  Without it (ready false), every text goes to
// unicode61.
struct Probe {
    bool ready = false;
    unsigned char ascii[128] = {};
    std::vector<bool> plain;
};

Probe probe;
std::once_flag probed;

// The unicode61 tokenizer, as fts5 lends it out.
struct Unicode61 {
    void *context = nullptr;
    fts5_tokenizer methods{};
};

// The tokenizer: unicode61 with remove_diacritics 2 for the rest.
struct SearchTokenizer {
    Unicode61 unicode61;
    Fts5Tokenizer *inner = nullptr;
    std::string word;  // an ASCII token being folded
};

using TokenCallback = int (*)(void *, int, const char *, int, int, int);

fts5_api *fts5_of(sqlite3 *db) {
    fts5_api *api = nullptr;
    sqlite3_stmt *select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &select, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_bind_pointer(select, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(select);
    sqlite3_finalize(select);
    return api != nullptr && api->iVersion >= 2 ? api : nullptr;
}

Fts5Tokenizer *make_unicode61(const Unicode61 &u) {
    const char *arguments[] = {"remove_diacritics", "2"};
    Fts5Tokenizer *made = nullptr;
    if (u.methods.xCreate(u.context, arguments, 2, &made) != SQLITE_OK) return nullptr;
    return made;
}

void append_utf8(char32_t c, std::string &out) {
    char bytes[U8_MAX_LENGTH];
    int n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(bytes, std::size_t(n));
}

// Runs unicode61 over every character of interest, each between spaces,
// and keeps what it made of each.
void learn(const Unicode61 &u) {
    Fts5Tokenizer *t = make_unicode61(u);
    if (t == nullptr) return;
    // "a b" first: the space is to part tokens.
    std::string text = "a b ";
    std::vector<int> at;  // offset of each character: ASCII 0 to 127, then the plain range
    for (char32_t c = 0; c < 128; ++c) {
        at.push_back(int(text.size()));
        if (c != ' ') append_utf8(c, text);
        text += ' ';
    }
    for (char32_t c = plain_first; c <= plain_last; ++c) {
        at.push_back(int(text.size()));
        append_utf8(c, text);
        text += ' ';
    }
    struct Seen {
        int start, end;
        std::string token;
    };
    std::vector<Seen> seen;
    const auto keep = [](void *context, int, const char *token, int length, int start, int end) {
        static_cast<std::vector<Seen> *>(context)->push_back({start, end, std::string(token, std::size_t(length))});
        return SQLITE_OK;
    };
    const int result = u.methods.xTokenize(t, &seen, FTS5_TOKENIZE_DOCUMENT, text.data(), int(text.size()), keep);
    u.methods.xDelete(t);
    if (result != SQLITE_OK || seen.size() < 2 || seen[0].token != "a" || seen[1].token != "b") return;
    Probe learnt;
    learnt.plain.assign(plain_last - plain_first + 1, false);
    std::size_t s = 2;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const int start = at[i];
        const int end = i + 1 < at.size() ? at[i + 1] - 1 : int(text.size()) - 1;  // before its space
        while (s < seen.size() && seen[s].start < start) ++s;
        const bool token = s < seen.size() && seen[s].start < end;
        if (token && (seen[s].start != start || seen[s].end != end)) return;  // not one token for the character
        if (i < 128) {
            if (token && seen[s].token.size() != 1) return;
            learnt.ascii[i] = token ? static_cast<unsigned char>(seen[s].token[0]) : 0;
        } else if (token) {
            learnt.plain[i - 128] = seen[s].token == text.substr(std::size_t(start), std::size_t(end - start));
        }
    }
    learnt.ready = true;
    probe = std::move(learnt);
}

int create(void *context, const char **, int, Fts5Tokenizer **made) {
    auto *t = new SearchTokenizer{*static_cast<const Unicode61 *>(context), nullptr, {}};
    t->inner = make_unicode61(t->unicode61);
    if (t->inner == nullptr) {
        delete t;
        return SQLITE_ERROR;
    }
    *made = reinterpret_cast<Fts5Tokenizer *>(t);
    return SQLITE_OK;
}

void destroy(Fts5Tokenizer *tokenizer) {
    auto *t = reinterpret_cast<SearchTokenizer *>(tokenizer);
    t->unicode61.methods.xDelete(t->inner);
    delete t;
}

// What unicode61 gives for a part of the text, with its offsets in the
// whole text.
struct Shifted {
    void *context;
    TokenCallback token;
    int by;
};

int shifted_token(void *context, int flags, const char *token, int length, int start, int end) {
    const Shifted *s = static_cast<const Shifted *>(context);
    return s->token(s->context, flags, token, length, start + s->by, end + s->by);
}

// The tokens of the text from `from` to `to`, which holds no space.
int tokenize_part(SearchTokenizer &t, void *context, int flags, const char *text, int from, int to,
                  TokenCallback token) {
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    if (to - from == 3) {  // one character of the plain range, maybe
        int32_t i = from;
        UChar32 c;
        U8_NEXT(p, i, to, c);
        if (i == to && c >= UChar32(plain_first) && c <= UChar32(plain_last) && probe.plain[std::size_t(c) - plain_first])
            return token(context, 0, text + from, 3, from, to);
    }
    bool ascii = true;
    for (int i = from; i < to && ascii; ++i) ascii = p[i] < 0x80;
    if (!ascii) {
        Shifted shifted{context, token, from};
        return t.unicode61.methods.xTokenize(t.inner, &shifted, flags, text + from, to - from, shifted_token);
    }
    for (int i = from; i < to;) {
        while (i < to && probe.ascii[p[i]] == 0) ++i;
        const int start = i;
        t.word.clear();
        while (i < to && probe.ascii[p[i]] != 0) t.word += char(probe.ascii[p[i++]]);
        if (i == start) continue;
        const int result = token(context, 0, t.word.data(), int(t.word.size()), start, i);
        if (result != SQLITE_OK) return result;
    }
    return SQLITE_OK;
}

int tokenize(Fts5Tokenizer *tokenizer, void *context, int flags, const char *text, int length, TokenCallback token) {
    SearchTokenizer &t = *reinterpret_cast<SearchTokenizer *>(tokenizer);
    if (!probe.ready) return t.unicode61.methods.xTokenize(t.inner, context, flags, text, length, token);
    // unicode61 parts tokens at a space whatever stands around it: the
    // parts between spaces are tokenized one by one.
    for (int i = 0; i < length;) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const void *space = std::memchr(text + i, ' ', std::size_t(length - i));
        const int end = space != nullptr ? int(static_cast<const char *>(space) - text) : length;
        const int result = tokenize_part(t, context, flags, text, i, end, token);
        if (result != SQLITE_OK) return result;
        i = end;
    }
    return SQLITE_OK;
}

}  // namespace

bool register_search_tokenizer(sqlite3 *db) {
    fts5_api *api = fts5_of(db);
    if (api == nullptr) return false;
    auto *u = new Unicode61;
    if (api->xFindTokenizer(api, "unicode61", &u->context, &u->methods) != SQLITE_OK) {
        delete u;
        return false;
    }
    std::call_once(probed, [u] { learn(*u); });
    fts5_tokenizer methods{create, destroy, tokenize};
    return api->xCreateTokenizer(api, search_tokenizer, u, &methods,
                                 [](void *context) { delete static_cast<Unicode61 *>(context); }) == SQLITE_OK;
}

}  // namespace vexport
