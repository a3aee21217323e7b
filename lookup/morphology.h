// MeCab behind one door: a process-wide analyser per dictionary directory,
// made at its first use.  Internal to the look-up layer.
#ifndef VORN_LOOKUP_MORPHOLOGY_H
#define VORN_LOOKUP_MORPHOLOGY_H

#include <climits>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_lookup {

// One word of an analysis, with IPADIC's features.
struct Morpheme {
    std::string surface;
    std::string pos;        // 動詞, 形容詞, 名詞, 助動詞, 助詞 ...
    std::string pos1;       // 自立, 非自立, サ変接続 ...
    std::string conj_type;  // 一段, 五段・カ行イ音便 ...
    std::string conj_form;  // 基本形, 連用形 ...
    std::string base;       // dictionary form ("*" when MeCab has none)
    int cost = INT_MAX;     // word cost; INT_MAX for an unknown word
};

class Analyser;

// The analyser of dicdir (empty: the default, see Options::mecab_dicdir).
// warn, when given, receives once per analyser the reason it is unavailable.
Analyser &analyser(const std::string &dicdir, const std::function<void(const std::string &)> &warn = {});

// False when MeCab could not be set up; why() then tells why.
bool available(Analyser &analyser);
const std::string &why(Analyser &analyser);

// The words of text in order; false (and nothing) when unavailable.
bool analyse(Analyser &analyser, std::string_view text, std::vector<Morpheme> &out);

// The classes and cost of text as one dictionary word (see classify_term).
void classify(Analyser &analyser, std::string_view text, std::string &rules, int &cost);

}  // namespace vorn_lookup

#endif
