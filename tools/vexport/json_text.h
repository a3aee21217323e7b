// vexport: JSON text written straight into a string.
//
// Records are written field by field into one reused string rather than
// built as nlohmann::json objects and dumped: the bytes are the same as
// nlohmann's dump(-1, ' ', false, error_handler_t::replace) of the same
// object gives (members in its key order, which callers keep; strings
// with no escapes beyond what JSON needs, UTF-8 left as it is).  A string
// that is not valid UTF-8 is handed to nlohmann itself, so that even its
// replacement of bad bytes stays exactly the library's.
#ifndef VEXPORT_JSON_TEXT_H
#define VEXPORT_JSON_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "render.h"

namespace vexport::json_text {

namespace detail {

// 0: copied as it is; 1: escaped; 2: first byte of a multi-byte sequence
// (or a byte that cannot be one).
struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (int c = 0; c < 256; ++c) of[c] = c < 0x20 || c == '"' || c == '\\' ? 1 : c >= 0x80 ? 2 : 0;
    }
};
inline constexpr ByteClasses byte_classes{};

}  // namespace detail

// Appends text as a JSON string.
inline void append_string(std::string &out, std::string_view text) {
    const std::size_t start = out.size();
    out.reserve(start + text.size() + 2);
    out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *const end = p + text.size();
    const auto *run = p;  // start of the bytes not yet copied
    while (p < end) {
        const unsigned char kind = detail::byte_classes.of[*p];
        if (kind == 0) {
            ++p;
            continue;
        }
        if (kind == 2) {
            const int n = vorn_render::utf8_length(p, std::size_t(end - p));
            if (n == 0) {
                out.resize(start);
                out += nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                              nlohmann::json::error_handler_t::replace);
                return;
            }
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char *>(run), std::size_t(p - run));
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[*p >> 4];
            out += hex[*p & 0xF];
        }
        }
        run = ++p;
    }
    out.append(reinterpret_cast<const char *>(run), std::size_t(p - run));
    out += '"';
}

inline void append_int(std::string &out, long long value) {
    char digits[24];
    char *at = digits + sizeof digits;
    unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        *--at = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--at = '-';
    out.append(at, std::size_t(digits + sizeof digits - at));
}

// Members: `"name":` (names are plain ASCII words), after a comma unless
// first.
inline void append_name(std::string &out, const char *name, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
}

inline void append_member(std::string &out, const char *name, std::string_view value, bool first = false) {
    append_name(out, name, first);
    append_string(out, value);
}

inline void append_member(std::string &out, const char *name, long long value, bool first = false) {
    append_name(out, name, first);
    append_int(out, value);
}

// A string, or null when it is empty.
inline void append_string_or_null(std::string &out, std::string_view value) {
    if (value.empty()) {
        out += "null";
    } else {
        append_string(out, value);
    }
}

// `[...]` with each item written by write(out, item) between commas.
template <typename Items, typename Write>
void append_array(std::string &out, const Items &items, Write write) {
    out += '[';
    bool first = true;
    for (const auto &item : items) {
        if (!first) out += ',';
        first = false;
        write(out, item);
    }
    out += ']';
}

}  // namespace vexport::json_text

#endif
