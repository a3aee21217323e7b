// External-character maps: plain-text files that give the Unicode text of a
// subbook's external characters, one line per character:
//
//   hA121	u00E9		# narrow A121 is e with acute
//   zB24C	u9DD7		# wide B24C
//   hA122	u0065,u0301	# several code points, joined by , or +
//   hA123	-	(ae)	# no code point: the third field is the text
//
// A map belongs to one subbook of one bound book: it lives in the book's
// state (book_state.h), keyed by the subbook code, so that clearing or
// binding the book again drops it.  In UTF-8 mode the text interpreter prints a mapped
// character's text, and search words may hold such characters (the map is
// read backwards).
#include "book_state.h"
#include "internal.h"
#include "reader.h"
#include "slice_cache.h"
#include "utf8.h"

#include <new>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t text_limit = 127;         // bytes of one mapped text
constexpr std::size_t sequence_limit = 16;      // code points of one mapping
constexpr off_t file_limit = 16 * 1024 * 1024;  // a map has at most 2 x 65536 lines

using vorn::GaijiMaps;
using vorn::SubbookMap;

// A process-wide setting, like the kanji mode: read atomically, so that a
// program may set it while other threads load maps.
std::atomic<void (*)(const char *file, int line, const char *why)> warning{nullptr};

// The maps of the book, or null while it is unbound.
GaijiMaps *maps_of(const Book *book) {
    BookState *state = vorn::state_of(book);
    return state == nullptr ? nullptr : &state->gaiji;
}

const SubbookMap *current_map(const Book *book) {
    GaijiMaps *maps = maps_of(book);
    if (maps == nullptr || book->current_subbook == nullptr) return nullptr;
    const int subbook = book->current_subbook->code;
    if (maps->last_subbook == subbook) return maps->last;
    auto found = maps->by_subbook.find(subbook);
    maps->last_subbook = subbook;
    maps->last = found == maps->by_subbook.end() ? nullptr : &found->second;
    return maps->last;
}

// Forgets the last look-up (a map was loaded or dropped).
void forget_last(GaijiMaps *maps) {
    maps->last_subbook = -1;
    maps->last = nullptr;
}

void report(const char *file, int line, const char *why) {
    if (auto function = warning.load(std::memory_order_relaxed); function != nullptr) function(file, line, why);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters a map may not give: controls (the renderer marks its events
// in the text with one) and the marks that reorder the text around them.
bool control_character(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// "h" or "z" and four hex digits.
bool parse_code(const std::string &field, bool *wide, int *code) {
    if (field.size() != 5) return false;
    const char kind = field[0];
    if (kind != 'h' && kind != 'H' && kind != 'z' && kind != 'Z') return false;
    int value = 0;
    for (std::size_t i = 1; i < 5; ++i) {
        const int digit = hex_value(field[i]);
        if (digit < 0) return false;
        value = value * 16 + digit;
    }
    *wide = kind == 'z' || kind == 'Z';
    *code = value;
    return true;
}

// "u" and hex digits, several joined by "," or "+": their UTF-8 text and
// count, or the reason it is not that.
const char *parse_code_points(const std::string &field, std::string *text, std::size_t *count) {
    std::size_t i = 0;
    *count = 0;
    for (;;) {
        if (i >= field.size() || (field[i] != 'u' && field[i] != 'U'))
            return "the second field is not u and hex digits, or -";
        ++i;
        unsigned long value = 0;
        std::size_t digits = 0;
        for (; i < field.size() && hex_value(field[i]) >= 0; ++i, ++digits) {
            if (digits == 6) return "a code point has more than six hex digits";
            value = value * 16 + unsigned(hex_value(field[i]));
        }
        if (digits == 0) return "the second field is not u and hex digits, or -";
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return "a code point outside Unicode";
        if (control_character(uint32_t(value))) return "a control character";
        if (++*count > sequence_limit) return "more than 16 code points";
        char bytes[4];
        text->append(bytes, std::size_t(vorn::encode_utf8(uint32_t(value), bytes)));
        if (i == field.size()) return nullptr;
        if (field[i] != ',' && field[i] != '+') return "the second field is not u and hex digits, or -";
        ++i;
    }
}

bool valid_text(const std::string &text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.c_str());
    while (*p != 0) {
        uint32_t cp;
        const int n = vorn::decode_utf8(p, &cp);
        if (n == 0 || control_character(cp)) return false;
        p += n;
    }
    return true;
}

// One line, its comment and line end already cut off.  Returns the reason
// when it does not parse; an empty line is no entry and no fault.
const char *parse_line(const std::string &line, SubbookMap &map, bool *added) {
    *added = false;
    std::size_t i = 0;
    auto next_field = [&](bool rest) {
        while (i < line.size() && blank(line[i])) ++i;
        std::size_t start = i;
        if (rest) {
            std::size_t end = line.size();
            while (end > start && blank(line[end - 1])) --end;
            i = line.size();
            return line.substr(start, end - start);
        }
        while (i < line.size() && !blank(line[i])) ++i;
        return line.substr(start, i - start);
    };
    const std::string first = next_field(false);
    if (first.empty()) return nullptr;
    const std::string second = next_field(false);
    const std::string third = next_field(true);
    bool wide;
    int code;
    if (!parse_code(first, &wide, &code)) return "the first field is not h or z and four hex digits";
    if (second.empty()) return "no second field";
    std::string text;
    std::size_t count = 0;
    if (second == "-") {
        if (third.empty()) return "no code point and no alternative text";
        text = third;
    } else if (const char *why = parse_code_points(second, &text, &count)) {
        return why;
    }
    if (!third.empty() && !valid_text(third)) return "the alternative text is not printable UTF-8";
    if (text.size() > text_limit) return "the mapped text is longer than 127 bytes";
    auto &table = wide ? map.wide : map.narrow;
    if (table.count(code) != 0) return "a second mapping of the code (the first one is kept)";
    table.emplace(code, text);
    if (count > 0) {
        auto found = map.reverse.find(text);
        if (found == map.reverse.end())
            map.reverse.emplace(text, code);
        else if (!wide)
            found->second = code;
        if (count > map.longest) map.longest = count;
    }
    *added = true;
    return nullptr;
}

// The whole file, up to its end as read (open_book_file refuses what is
// not a regular file: a FIFO would block); false when it is larger than a
// map can be.
bool read_file(const char *path, std::string *data) {
    const int fd = vorn::open_book_file(path);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size <= file_limit;
    char buffer[8192];
    for (int64_t at = 0; ok;) {
        const int got = vorn::read_at(fd, buffer, int(sizeof buffer), at);
        if (got < 0) ok = false;
        if (got <= 0) break;
        data->append(buffer, std::size_t(got));
        at += got;
        if (data->size() > std::size_t(file_limit)) ok = false;
    }
    close(fd);
    return ok;
}

int parse_map(const char *path, const std::string &data, SubbookMap &map) {
    int entries = 0;
    int number = 0;
    for (std::size_t start = 0; start < data.size();) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A comment runs from a # at the start of the line or after a blank.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' && (i == 0 || blank(line[i - 1]))) {
                line.resize(i);
                break;
            }
        }
        if (line.find('\0') != std::string::npos) {
            report(path, number, "a NUL byte in the line");
            continue;
        }
        bool added;
        if (const char *why = parse_line(line, map, &added)) {
            report(path, number, why);
            continue;
        }
        if (added) ++entries;
    }
    return entries;
}

// A file named name in any case in directory, into path.
bool find_in(const std::string &directory, const std::string &name, char *path, int size, bool *too_long) {
    DIR *dir = opendir(directory.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent *entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
        const std::string candidate = directory + "/" + entry->d_name;
        struct stat st;
        if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (candidate.size() >= std::size_t(size)) {
            *too_long = true;
            continue;
        }
        std::memcpy(path, candidate.c_str(), candidate.size() + 1);
        found = true;
        break;
    }
    closedir(dir);
    return found;
}

}  // namespace

namespace vorn {

const char *gaiji_text(Book *book, bool wide, int code) {
    const SubbookMap *map = current_map(book);
    if (map == nullptr) return nullptr;
    const auto &table = wide ? map->wide : map->narrow;
    if (table.empty()) return nullptr;
    auto found = table.find(code);
    return found == table.end() ? nullptr : found->second.c_str();
}

int gaiji_reverse(Book *book, const char *s, bool several_only, int *code) try {
    const SubbookMap *map = current_map(book);
    if (map == nullptr || map->reverse.empty()) return 0;
    // The byte ends of the next code points, up to the longest mapping.
    std::size_t ends[sequence_limit + 1];
    std::size_t count = 0, at = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (count < map->longest) {
        uint32_t cp;
        const int n = decode_utf8(p + at, &cp);
        if (n == 0) break;
        at += std::size_t(n);
        ends[++count] = at;
    }
    const std::size_t fewest = several_only ? 2 : 1;
    for (std::size_t k = count; k >= fewest && k > 0; --k) {
        auto found = map->reverse.find(std::string(s, ends[k]));
        if (found != map->reverse.end()) {
            *code = found->second;
            return int(ends[k]);
        }
    }
    return 0;
} catch (const std::bad_alloc &) {
    return 0;  // no memory for the key: nothing found
}

}  // namespace vorn

// The map operations build strings and tables: running out of memory is
// VORN_ERR_NO_MEMORY, and a failed load leaves the previous map.
int vorn_load_gaiji_map(Book *book, const char *path) try {
    GaijiMaps *maps = maps_of(book);
    if (maps == nullptr || book->current_subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    const int subbook = book->current_subbook->code;
    if (path == nullptr) {
        maps->by_subbook.erase(subbook);
        forget_last(maps);
        return 0;
    }
    std::string data;
    if (!read_file(path, &data)) return vorn::fail(VORN_ERR_OPEN_MAP);
    SubbookMap map;
    map.path = path;
    const int entries = parse_map(path, data, map);
    maps->by_subbook[subbook] = std::move(map);
    forget_last(maps);
    return entries;
} catch (const std::bad_alloc &) {
    if (GaijiMaps *maps = maps_of(book); maps != nullptr) forget_last(maps);
    return vorn::fail(VORN_ERR_NO_MEMORY);
}

int vorn_find_gaiji_map(Book *book, char *path, int size) try {
    if (book->current_subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (book->path == nullptr) return vorn::fail(VORN_ERR_BOOK_UNBOUND);
    if (path == nullptr || size <= 0) return vorn::fail(VORN_ERR_BAD_ARGUMENT);
    std::string directory = book->current_subbook->directory;
    while (!directory.empty() && directory.back() == ' ') directory.pop_back();
    if (directory.empty()) return vorn::fail(VORN_ERR_NO_MAP);
    const std::string name = directory + ".map";
    bool too_long = false;
    if (find_in(book->path, name, path, size, &too_long)) return 0;
    std::string data_home;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        data_home = xdg;
    } else if (const char *home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        data_home = std::string(home) + "/.local/share";
    }
    if (!data_home.empty() && find_in(data_home + "/vorn/gaiji", name, path, size, &too_long)) return 0;
    return vorn::fail(too_long ? VORN_ERR_LONG_FILENAME : VORN_ERR_NO_MAP);
} catch (const std::bad_alloc &) {
    return vorn::fail(VORN_ERR_NO_MEMORY);
}

const char *vorn_gaiji_map_text(Book *book, int wide, int code) {
    if (book->current_subbook == nullptr) return vorn::fail_null(VORN_ERR_NO_CURRENT_SUBBOOK);
    const char *text = vorn::gaiji_text(book, wide != 0, code);
    return text != nullptr ? text : vorn::fail_null(VORN_ERR_NO_SUCH_CHAR_TEXT);
}

int vorn_gaiji_map_count(Book *book) {
    if (book->current_subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    const SubbookMap *map = current_map(book);
    return map == nullptr ? 0 : int(map->narrow.size() + map->wide.size());
}

const char *vorn_gaiji_map_path(Book *book) {
    if (book->current_subbook == nullptr) return vorn::fail_null(VORN_ERR_NO_CURRENT_SUBBOOK);
    const SubbookMap *map = current_map(book);
    return map != nullptr ? map->path.c_str() : vorn::fail_null(VORN_ERR_NO_MAP);
}

void vorn_set_gaiji_map_warning(void (*function)(const char *file, int line, const char *why)) {
    warning.store(function, std::memory_order_relaxed);
}
