// Reading a text word by word: MeCab's analysis, line by line, with the
// endings of a verb or an adjective joined to it so that a reader clicks
// one word and finds its dictionary form.
#include <string>
#include <string_view>
#include <vector>

#include "lookup.h"
#include "morphology.h"
#include "render.h"

namespace vorn_lookup {

namespace {

bool inflecting(const Morpheme &m) { return m.pos == "動詞" || m.pos == "形容詞" || m.pos == "助動詞"; }

// Whether m continues the word before it (whose first morpheme is head).
bool continues(const Morpheme &head, const Morpheme &previous, const Morpheme &m) {
    if (!inflecting(head)) {
        // A noun takes its suffixes (学生たち, 東京都).
        return head.pos == "名詞" && m.pos == "名詞" && m.pos1 == "接尾";
    }
    if (m.pos == "助動詞") return true;
    if ((m.pos == "動詞" || m.pos == "形容詞") && (m.pos1 == "非自立" || m.pos1 == "接尾")) return true;
    // て / で / ば after an inflected form (食べて, 読んで), when more follows or not.
    if (m.pos == "助詞" && m.pos1 == "接続助詞" && (m.surface == "て" || m.surface == "で" || m.surface == "ば"))
        return inflecting(previous);
    return false;
}

bool is_word(const Morpheme &m) { return m.pos != "記号" && m.pos != "BOS/EOS"; }

// Appends the pieces of one line (no line break in it) at offset begin.
void segment_line(Analyser &a, std::string_view line, std::size_t begin, std::vector<Segment> &out) {
    std::vector<Morpheme> ms;
    std::size_t at = 0;  // into line: what is covered so far
    auto gap_to = [&](std::size_t to) {
        if (to > at) out.push_back(Segment{begin + at, std::string(line.substr(at, to - at)), {}, {}});
        at = to;
    };
    if (!analyse(a, line, ms)) {
        gap_to(line.size());
        return;
    }
    const Morpheme *head = nullptr, *previous = nullptr;
    for (const Morpheme &m : ms) {
        // MeCab leaves out blanks; the surface is found again in the line.
        const std::size_t found = line.find(m.surface, at);
        if (m.surface.empty() || found == std::string_view::npos) continue;
        const bool joined = head != nullptr && found == at && continues(*head, *previous, m);
        gap_to(found);
        if (joined) {
            out.back().surface += m.surface;
        } else if (is_word(m)) {
            out.push_back(Segment{begin + at, m.surface, m.base == "*" ? m.surface : m.base, m.pos});
            head = &m;
        } else {
            out.push_back(Segment{begin + at, m.surface, {}, {}});
            head = nullptr;
        }
        at += m.surface.size();
        previous = &m;
        if (head == nullptr) previous = nullptr;
    }
    gap_to(line.size());
}

}  // namespace

int segment_text(std::string_view text, std::vector<Segment> &segments, std::string *error,
                 const std::string &dicdir) {
    segments.clear();
    if (!vorn_render::valid_utf8(text)) {
        if (error) *error = "the text is not UTF-8";
        return -1;
    }
    Analyser &a = analyser(dicdir);
    if (!available(a)) {
        if (error) *error = "Japanese analysis is unavailable: " + why(a);
        return -1;
    }
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string_view::npos) end = text.size();
        segment_line(a, text.substr(from, end - from), from, segments);
        std::size_t after = end;
        while (after < text.size() && (text[after] == '\r' || text[after] == '\n')) ++after;
        if (after > end) segments.push_back(Segment{end, std::string(text.substr(end, after - end)), {}, {}});
        from = after;
    }
    return 0;
}

}  // namespace vorn_lookup
