// vexport: headings split into written forms and reading.
#include "yomitan_heading.h"

#include <cstring>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "render.h"

namespace vexport {

namespace {

// The code point at text[at] (advancing at), or -1 for a byte that starts
// no character (skipped).
long next_code_point(std::string_view text, std::size_t &at) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data() + at);
    const int n = vorn_render::utf8_length(p, text.size() - at);
    if (n == 0) {
        // Stepping over even a bad byte means every call consumes at least one, which is what lets
        // the loops over a text come to an end.
        ++at;
        return -1;
    }
    at += std::size_t(n);
    if (n == 1) return p[0];
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E3 83 BB gives 3, then 0xC3, then 0x30FB.
    long c = p[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
    return c;
}

// U+30FB lies between two of the ranges and is left out on purpose: it counts as a boundary mark,
// so a text of such marks alone is not kana.
bool kana_code(long c) {
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309F) || (c >= 0x30A1 && c <= 0x30FA) ||
           (c >= 0x30FC && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F) || c == 0x3099 || c == 0x309A;
}

// Marks written inside readings between their parts.
bool boundary_mark(long c) { return c == 0x2010 || c == 0x2011 || c == '-' || c == 0x30FB || c == 0xFF1D; }

// Marks written before a form for an unusual character or reading.
bool form_mark(long c) { return c == 0xD7 || c == 0x25BD || c == 0x25BC; }

bool space_code(long c) { return c == ' ' || c == '\t' || c == '\n' || c == 0x3000; }

// Works on whole code points, because the ideographic space U+3000 takes three bytes. A malformed
// byte decodes to -1, which is no space, so trimming stops there. The result is a view into the
// caller's text.
std::string_view trim(std::string_view s) {
    for (;;) {
        std::size_t at = 0;
        if (s.empty() || !space_code(next_code_point(s, at))) break;
        s.remove_prefix(at);
    }
    while (!s.empty()) {
        // Backs up over continuation bytes (10xxxxxx) to find where the last character starts.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t at = start;
        if (!space_code(next_code_point(s, at))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// Drops boundary marks and spaces wherever they stand, not just at the ends. Other characters,
// malformed bytes included, are copied byte for byte.
std::string clean_reading(std::string_view s) {
    std::string out;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t from = at;
        const long c = next_code_point(s, at);
        if (!boundary_mark(c) && !space_code(c)) out.append(s.substr(from, at - from));
    }
    return out;
}

// Strips marks from the front only, several in a row if need be; a × further inside the form
// stays. A form made of nothing but marks comes out empty, which callers test for.
std::string clean_form(std::string_view s) {
    s = trim(s);
    for (;;) {
        std::size_t at = 0;
        if (s.empty() || !form_mark(next_code_point(s, at))) break;
        s.remove_prefix(at);
    }
    return std::string(s);
}

// Forms separated by '・' (U+30FB); empty ones dropped.
void add_forms(std::string_view s, std::vector<std::string> &out) {
    static constexpr std::string_view separator = "\xE3\x83\xBB";
    for (;;) {
        const std::size_t cut = s.find(separator);
        // With no separator left, cut is npos and substr takes the whole rest, so the last form
        // goes through the same path as the others.
        std::string form = clean_form(s.substr(0, cut));
        if (!form.empty()) out.push_back(std::move(form));
        if (cut == std::string_view::npos) break;
        s.remove_prefix(cut + separator.size());
    }
}

// よみ【表記】 and よみ〔表記〕: the reading first, the forms in brackets
// (anything after the closing bracket is a note of the heading's own).
bool reading_then_forms(std::string_view h, std::string_view open, std::string_view close, HeadingTerms &out) {
    const std::size_t o = h.find(open);
    // A heading that opens with the bracket has no reading before it, so this shape does not
    // apply.
    if (o == std::string_view::npos || o == 0) return false;
    const std::size_t c = h.find(close, o + open.size());
    if (c == std::string_view::npos) return false;
    std::vector<std::string> forms;
    add_forms(h.substr(o + open.size(), c - o - open.size()), forms);
    std::string reading = clean_reading(trim(h.substr(0, o)));
    // out is written only after this check, so a refused shape leaves it untouched for the next
    // one split_heading tries.
    if (forms.empty() || reading.empty()) return false;
    out.terms = std::move(forms);
    out.reading = std::move(reading);
    return true;
}

// 表記 [よみ] and 表記（よみ）: the heading ends with a reading in brackets.
bool form_then_reading(std::string_view h, std::string_view open, std::string_view close, HeadingTerms &out) {
    if (h.size() < close.size() || h.substr(h.size() - close.size()) != close) return false;
    // The last opening bracket counts, so earlier brackets stay in the form: 甲[乙][よみ] gives the
    // form 甲[乙] and the reading よみ.
    const std::size_t o = h.rfind(open);
    if (o == std::string_view::npos || o == 0) return false;
    const std::string_view inside = trim(h.substr(o + open.size(), h.size() - close.size() - o - open.size()));
    std::string form = clean_form(h.substr(0, o));
    // The kana test keeps a closing note such as （名詞） from being taken for a reading; the heading
    // then falls through to the later shapes.
    if (form.empty() || inside.empty() || !kana_only(inside)) return false;
    out.terms = {std::move(form)};
    out.reading = clean_reading(inside);
    return true;
}

}  // namespace

bool word_index(const char *index) {
    static const char *const kinds[] = {"word", "alphabet-word", "kana-word", "endword", "alphabet-endword",
                                        "kana-endword"};
    for (const char *k : kinds)
        if (std::strcmp(index, k) == 0) return true;
    return false;
}

// Needs at least one real kana: empty text or marks alone give false, and so does a space or a
// malformed byte. That guarantees clean_reading has something left to return.
bool kana_only(std::string_view text) {
    std::size_t at = 0;
    bool any = false;
    while (at < text.size()) {
        const long c = next_code_point(text, at);
        if (kana_code(c)) {
            any = true;
        } else if (!boundary_mark(c)) {
            return false;
        }
    }
    return any;
}

bool has_kana(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size())
        if (kana_code(next_code_point(text, at))) return true;
    return false;
}

// The iteration mark 々 (U+3005) counts as kanji too, though it lies outside the ideograph ranges.
bool has_kanji(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const long c = next_code_point(text, at);
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x3FFFF) || c == 0x3005)
            return true;
    }
    return false;
}

// Defined here so that the header needs no ICU. The group numbers are looked up once, at compile
// time, and reused for every heading.
struct HeadingRule::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    int term = 0, reading = 0;
};

// Must stand after Compiled is complete, since destroying the unique_ptr deletes it.
HeadingRule::~HeadingRule() = default;

std::unique_ptr<HeadingRule> HeadingRule::compile(const std::string &expression, std::string &error) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    auto compiled = std::make_unique<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), where, status));
    if (U_FAILURE(status)) {
        error = "bad heading rule " + expression + ": " + u_errorName(status) + " at character " +
                std::to_string(where.offset + 1);
        return nullptr;
    }
    // Both groups must exist in the expression, though either may stay unmatched in a given
    // heading.
    for (auto [name, group] : {std::pair{"term", &compiled->term}, std::pair{"reading", &compiled->reading}}) {
        status = U_ZERO_ERROR;
        *group = compiled->pattern->groupNumberFromName(icu::UnicodeString::fromUTF8(name), status);
        if (U_FAILURE(status)) {
            error = "bad heading rule " + expression + ": no group named " + name + " (write (?<" + name + ">...))";
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<HeadingRule> rule(new HeadingRule);
    rule->compiled_ = std::move(compiled);
    return rule;
}

bool HeadingRule::apply(std::string_view heading, HeadingTerms &out) const {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to this string rather than a copy, so it has to be a named
    // local that outlives the matcher.
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(heading.data(), int32_t(heading.size())));
    std::unique_ptr<icu::RegexMatcher> m(compiled_->pattern->matcher(text, status));
    // find accepts a match anywhere in the heading; a rule that must cover all of it needs its own
    // anchors.
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return false;
    std::string term, reading;
    m->group(compiled_->term, status).toUTF8String(term);
    m->group(compiled_->reading, status).toUTF8String(reading);
    if (U_FAILURE(status)) return false;
    std::vector<std::string> forms;
    add_forms(term, forms);
    // Only the term is required. An empty reading is accepted here, unlike in the built-in bracket
    // shapes, and the reading is not checked for kana.
    if (forms.empty()) return false;
    out.terms = std::move(forms);
    out.reading = clean_reading(trim(reading));
    return true;
}

namespace {
std::unique_ptr<HeadingRule> the_rule;
}

int set_heading_rule(const std::string &expression, std::string &error) {
    // The previous rule is replaced even when compiling fails, leaving none set. Pointers handed
    // out earlier by heading_rule() dangle after this.
    the_rule = HeadingRule::compile(expression, error);
    return the_rule ? 0 : -1;
}

const HeadingRule *heading_rule() { return the_rule.get(); }

// Order matters: かく【書く・描く】（たい） must meet the 【 】 shape first, giving 書く and 描く with the reading
// かく. The （ ） shape would take かく【書く・描く】 as one form with the reading たい.
HeadingTerms split_heading(std::string_view heading, const HeadingRule *rule) {
    HeadingTerms out;
    const std::string_view h = trim(heading);
    // A blank heading is the one case that returns no terms at all.
    if (h.empty()) return out;
    if (rule && rule->apply(h, out)) return out;
    if (reading_then_forms(h, "\xE3\x80\x90", "\xE3\x80\x91", out)) return out;  // 【 】
    if (form_then_reading(h, "[", "]", out)) return out;
    if (reading_then_forms(h, "\xE3\x80\x94", "\xE3\x80\x95", out)) return out;  // 〔 〕
    if (form_then_reading(h, "\xEF\xBC\x88", "\xEF\xBC\x89", out)) return out;   // （ ）
    // The fallback does not split at ・ and leaves the reading empty. A kana heading still loses
    // its marks, so か-く is filed as かく.
    out.terms = {std::string(h)};
    if (kana_only(h)) out.terms[0] = clean_reading(h);
    return out;
}

}  // namespace vexport
