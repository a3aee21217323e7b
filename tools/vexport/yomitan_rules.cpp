// vexport: how a term inflects, for Yomitan's deinflection.
#include "yomitan_heading.h"

namespace vexport {

// Nothing is known of a term's part of speech here: no rules, no score.
TermRules term_rules(std::string_view) { return {}; }

}  // namespace vexport
