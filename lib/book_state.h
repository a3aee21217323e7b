// The library's own state of one bound book: everything that a call
// leaves behind for the next one on the same book.  vorn_bind allocates it
// (Book.state), vorn_clear frees it; nothing of it is shared between books,
// so different books may be used from different threads at once.
//
// Each part belongs to one unit and only that unit changes it: the text
// context (text.cpp), the search context (search.cpp), the index walk
// (index_walk.cpp), the external-character maps (gaiji_map.cpp), the media
// memos (media.cpp) and the copies that hand converted strings out.
#ifndef VORN_BOOK_STATE_H
#define VORN_BOOK_STATE_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "book_records.h"
#include "internal.h"

namespace vorn {

// ---- text (text.cpp)

constexpr int text_cache_size = VORN_PAGE_SIZE;
inline constexpr Hook no_hook{VORN_HOOK_NONE, nullptr};

struct TextContext {
    int book_code = -1;
    int subbook_code = -1;
    int content_type = VORN_CONTENT_NONE;
    int call_count = 0;
    long long location = 0;
    long long seek_location = 0;  // the byte location of the last seek
    unsigned char cache[text_cache_size];
    int cache_cursor = 0;  // index into cache
    int cache_length = 0;
    char workspace[VORN_WORKSPACE_SIZE];
    // Set when a hook ran during the current event: the workspace length is
    // then counted, not known.
    bool workspace_touched = false;
    int pending_length = 0;
    const Hook *style_hook = &no_hook;
    const Hook *link_hook = &no_hook;
    int narrow = 0;
    int printable_seen = 0;
    int end_of_file = 0;
    int heading_done = 0;
    int skip_code = -1;
    // The text file whose bytes the cache holds (cache_book -1: none
    // usable).  Since its last fill they are the cache_cursor +
    // cache_length bytes before `location`, whether read or not, and they
    // end at the end of the file when end_of_file is set.  A seek into
    // them starts there without reading the file again.
    int cache_book = -1;
    int cache_subbook = -1;
};

// Forgets the text context: reading must start again with a seek.
void reset_text(Book *book);

// ---- search (search.cpp) and index walk (index_walk.cpp)

using Compare = int (*)(const char *word, const char *key, int length);

struct SearchContext {
    int book_code = -1;
    int subbook_code = -1;
    Compare compare = vorn_match_word;
    int comparison = 0;
    char word[VORN_WORD_BUFFER_SIZE] = {};
    char canonical[VORN_WORD_BUFFER_SIZE] = {};
    IndexCursor cursor;  // at the leaf entry to examine next
    // Ready-made hits and the next one to hand out, while `served`.
    bool served = false;
    std::vector<Hit> ready;
    std::size_t next_ready = 0;
};

struct WalkContext {
    int book_code = -1;
    int subbook_code = -1;
    int done = 0;         // the last leaf page has been read through
    IndexCursor cursor;   // page 0: no usable walk
};

// Forgets the search and the walk (a subbook was set up or unset).
void reset_search(Book *book);
// Forgets the walk (index_walk.cpp).
void reset_walk(Book *book);

// ---- external-character maps (gaiji_map.cpp)

// Hashers of the library's own keep the containers' code out of its
// exported symbols.
struct CodeHash {
    std::size_t operator()(int code) const { return std::hash<int>()(code); }
};
struct TextHash {
    std::size_t operator()(const std::string &text) const { return std::hash<std::string>()(text); }
};

struct SubbookMap {
    std::string path;
    std::unordered_map<int, std::string, CodeHash> narrow;
    std::unordered_map<int, std::string, CodeHash> wide;
    // Texts of code points (not alternative texts) back to their codes;
    // a narrow code wins over a wide one with the same text.
    std::unordered_map<std::string, int, TextHash> reverse;
    std::size_t longest = 0;  // code points of the longest reversible text
};

struct GaijiMaps {
    std::map<int, SubbookMap> by_subbook;  // keyed by subbook code
    // The map of the last look-up, so that the interpreter pays one compare
    // per external character.
    int last_subbook = -1;  // -1: no look-up kept
    const SubbookMap *last = nullptr;
};

// ---- media (media.cpp)

// The text file a memo holds for: its subbook and descriptor.
struct TextFile {
    int subbook = -1;
    int descriptor = -1;
    bool operator==(const TextFile &) const = default;
};

struct MediaMemos {
    // The text file's size as last found, so that an object read in many
    // pieces asks for it once: found again whenever a read starts an
    // object.
    TextFile size_file;
    long long size = 0;
    // The last picture header checked, so that a picture read in many
    // pieces reads its header once: checked again whenever a read starts at
    // offset 0.
    TextFile picture_file;
    long long picture_location = -1;
    long long picture_length = 0;
};

}  // namespace vorn

// The record behind Book.state.
struct BookState {
    vorn::TextContext text;
    vorn::SearchContext search;
    vorn::WalkContext walk;
    vorn::GaijiMaps gaiji;
    vorn::MediaMemos media;
    // Converted copies handed out to the caller, each valid until the next
    // call of its kind on the same book.
    char title_copy[VORN_PATH_LIMIT];    // subbook titles (Shift JIS or UTF-8)
    char label_copy[128];                // multi-search entry labels (UTF-8)
    char message_copy[VORN_PATH_LIMIT];  // messages (UTF-8)
    char word_copy[1024];                // a UTF-8 search word in the book's code
};

namespace vorn {

// The state of a bound book; null while the book is unbound.
inline BookState *state_of(const Book *book) { return book->state; }

}  // namespace vorn

#endif
