// vexport: the records a book is exported as, and the two output formats.
#ifndef VEXPORT_H
#define VEXPORT_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render.h"
#include "vorn.h"

namespace vexport {

struct Key {
    // UTF-8, padding removed, end-word keys in reading order; points into
    // the keys of the subbook being exported, alive until its last record
    // is written.
    std::string_view key;
    const char *index;      // "word", "alphabet-word", ..., "multi-keyword"
    int multi = -1;         // multi-search number and entry number (multi indexes)
    int multi_entry = -1;
};

// The keys of a subbook's entries, as Sink::keys has them: each with the
// id of the entry it leads to, in entry order.
struct SubbookKeys {
    struct Entry {
        long long entry;
        unsigned at;  // of the key's text in texts, and its length in bytes
        unsigned short length;
        const char *index;  // as Key::index
        int multi, multi_entry;
    };
    std::vector<Entry> keys;
    std::string texts;
    std::string_view text(const Entry &k) const { return std::string_view(texts).substr(k.at, k.length); }
};

struct Reference {
    std::string text;
    Position target{};
    long long target_id = 0;  // 0: not an exported entry
    bool link = false;
};

struct Gaiji {
    int code = 0;
    int wide = 0;
    std::string text;         // mapped text; empty: none
    std::string file;         // image under --media; empty: none
};

struct Media {
    const char *kind;         // "picture" (monochrome), "bmp", "jpeg", "wave", "midi", "sound"
    Position position{};
    Position last{};          // sounds with positions
    std::string file;         // under --media; empty: not written
};

// One exported record: an entry, a menu or a copyright notice.
struct Record {
    const char *type = "entry";  // "entry", "menu", "copyright"
    long long id = 0;
    int subbook = 0;             // index into the exported subbooks
    const std::string *directory = nullptr;
    const std::string *title = nullptr;
    Position position{};
    Position heading_position{};  // entries only
    std::string heading;
    std::string text;
    std::string html;
    std::vector<Key> keys;
    std::vector<Reference> references;
    std::vector<Gaiji> gaiji;
    std::vector<Media> media;
    // Made by Sink::prepare: the JSON line, or the JSON of gaiji and media
    // and the search forms of heading and text (SQLite).
    std::string line;
    std::string gaiji_json, media_json;
    std::string search_heading, search_text;
    // The text's events, for the formats that render it their own way;
    // set while prepare runs.
    const vorn_render::Entry *source = nullptr;
};

// An output format.  Every operation returns 0, or -1 with a message in
// error.  Nothing appears under the final name before finish succeeds.
class Sink {
public:
    virtual ~Sink() = default;
    // Output to path ("-": standard output, JSON Lines only).
    virtual int open(const std::string &path) = 0;
    virtual int subbook(int index, const std::string &directory, const std::string &title, long long entries) = 0;
    // Turns the record into what record() writes; called on any thread,
    // many records at a time.  May take the record's texts.
    virtual void prepare(Record &record) const = 0;
    // Writes a prepared record; the record stays alive until end_batch.
    // May take what prepare made and its references' texts: the record is
    // rendered and prepared anew before its next use.
    virtual int record(Record &record) = 0;
    virtual int end_batch() { return 0; }
    // A sink that writes the keys apart from the records (true here) is
    // given every key of a subbook's entries at once, after subbook() and
    // before the subbook's records, which then come without keys.  last:
    // no subbook follows.  An entry whose keys were given but that cannot
    // be read is named to skipped().
    virtual bool takes_keys() const { return false; }
    virtual int keys(SubbookKeys &&, bool /*last*/) { return 0; }
    virtual void skipped(long long /*id*/) {}
    virtual int finish() = 0;
    // Removes what was written (after a failure); no-op after finish.
    virtual void abandon() = 0;
    // True for a format that stores the images of external characters and
    // the colour pictures itself (in its archive, beside its data): each
    // file is then handed to media() once, on the reading thread, before
    // the records that name it, instead of being written under --media.
    virtual bool holds_media() const { return false; }
    virtual int media(const std::string &, const std::string &) { return 0; }
    std::string error;
    // Threads the sink may use for work of its own, set before open.
    unsigned threads = 1;
};

std::unique_ptr<Sink> make_jsonl_sink();
std::unique_ptr<Sink> make_sqlite_sink();
// A Yomitan dictionary (zip) per subbook, and a StarDict dictionary per
// subbook; both split headings by the rule of --heading-rule, if any.
std::unique_ptr<Sink> make_yomitan_sink();
std::unique_ptr<Sink> make_stardict_sink();

// An output format, as --format names it.  The table is in formats.cpp: a
// new format is one line there.
struct Format {
    const char *name;
    std::unique_ptr<Sink> (*make)();
    // Whether the format can be written as it is made, to standard output
    // (-o -) or to a file that is not a regular one (a FIFO, a device).
    bool streams;
    // Whether -o names a directory the sink writes its files into.
    bool directory;
};

// The formats, the first the default; nullptr past the last.
extern const Format formats[];
const Format *find_format(std::string_view name);
// "jsonl or sqlite", "a, b or c": the names for messages.
std::string format_names();

// What an output path names now (following symbolic links).
enum class OutputKind { missing, regular, directory, other };
OutputKind output_kind(const std::string &path);

// A temporary file beside the final one, renamed into place at the end and
// removed on failure or when a signal ends the program.  Only a regular
// file (or nothing) is ever replaced: a symbolic link to a regular file
// has the file it points to replaced, and keeps its link; the replaced
// file's permissions are kept.
struct TemporaryFile {
    std::string final_path;
    std::string path;  // empty: none
    // Creates path beside final_path; returns its descriptor or -1 (errno;
    // EISDIR for a directory, EEXIST for a name that is no regular file).
    int create(const std::string &final_path);
    // Renames it into place; -1 with errno on failure.
    int commit();
    void remove();
};

// The reason create failed with errno, for a message.
std::string create_error(int error_number);

void install_cleanup();

// "page:offset": the renderer's, so that both formats and the HTML agree.
using vorn_render::position_text;

// Appends the external characters and media of a record as JSON arrays
// (the same in both formats).
void append_gaiji_json(const Record &record, std::string &out);
void append_media_json(const Record &record, std::string &out);

}  // namespace vexport

#endif
