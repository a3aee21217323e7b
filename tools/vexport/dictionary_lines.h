// vexport: what the dictionary formats (Yomitan, StarDict) share.  Each
// entry's prepare makes a line of the format's own; the writing thread
// keeps the lines of a subbook, its copyright notice and the images the
// format holds, and finish makes the dictionary of them all (links to
// later entries can only be filled in then).
#ifndef VEXPORT_DICTIONARY_LINES_H
#define VEXPORT_DICTIONARY_LINES_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "staging.h"
#include "vexport.h"

namespace vexport {

struct SubbookLines {
    std::string copyright;  // without its final line breaks
    std::vector<std::pair<long long, std::string>> lines;   // entry id, line
    std::vector<std::pair<std::string, std::string>> media;  // file name, bytes

    // The start of prepare: a copyright notice's line is its text.  True
    // for an entry, whose line is then to be made (it is empty now).
    static bool entry_to_prepare(Record &r) {
        r.line.clear();
        if (std::strcmp(r.type, "copyright") == 0) {
            r.line = r.text;
            return false;
        }
        return std::strcmp(r.type, "entry") == 0 && r.source != nullptr;
    }

    // What record does.  An entry's line is taken rather than copied,
    // which keeps the writing thread's part of the work small: the record
    // is done with once written, and its next prepare makes a new line.
    void keep(Record &r) {
        if (r.line.empty()) return;
        if (std::strcmp(r.type, "copyright") == 0) {
            copyright = r.line;
            while (!copyright.empty() && (copyright.back() == '\n' || copyright.back() == ' ')) copyright.pop_back();
            return;
        }
        lines.push_back({r.id, std::move(r.line)});
    }
};

// The part of a Sink both share: lines and images kept per subbook (D
// is SubbookLines and what the format adds), and the staging directory.
template <typename D>
class DictionarySink : public Sink {
public:
    bool holds_media() const override { return true; }
    int record(Record &r) override {
        if (!dictionaries_.empty()) dictionaries_.back().keep(r);
        return 0;
    }
    // On the reading thread, while record runs on another: each touches
    // its own part of the subbook's lines.
    int media(const std::string &name, const std::string &bytes) override {
        if (!dictionaries_.empty()) dictionaries_.back().media.push_back({name, bytes});
        return 0;
    }
    void abandon() override { staging_.remove(); }

protected:
    int fail(const std::string &what) {
        error = what;
        return -1;
    }
    Staging staging_;
    std::vector<D> dictionaries_;
};

}  // namespace vexport

#endif
