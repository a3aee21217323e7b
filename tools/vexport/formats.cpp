// vexport's output formats: name, sink, and where -o may send it.
#include "vexport.h"

namespace vexport {

const Format formats[] = {
    {"jsonl", make_jsonl_sink, true, false},
    {"sqlite", make_sqlite_sink, false, false},
    {nullptr, nullptr, false, false},
};

const Format *find_format(std::string_view name) {
    for (const Format *f = formats; f->name != nullptr; ++f)
        if (name == f->name) return f;
    return nullptr;
}

std::string format_names() {
    std::string out;
    for (const Format *f = formats; f->name != nullptr; ++f) {
        if (f != formats) out += f[1].name == nullptr ? " or " : ", ";
        out += f->name;
    }
    return out;
}

}  // namespace vexport
