// vexport's parts, by job: the options (main.cpp), the media directory
// (media.cpp), the key catalogue (keys.cpp) and the pipeline that reads,
// renders and writes the entries of a subbook (pipeline.cpp).
#ifndef VEXPORT_EXPORTER_H
#define VEXPORT_EXPORTER_H

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "render.h"
#include "vexport.h"
#include "vorn.h"

namespace vexport {

extern const char *const program;

// A text the library gave (title, directory, alternation text), checked.
std::string library_text(const char *text);

struct Options {
    std::string book;
    std::string appendix;
    std::vector<std::string> subbooks;
    std::string output = "-";
    const Format *format = formats;
    std::string media;
    std::string map;
    unsigned jobs = 0;  // rendering threads; 0: one per CPU the process may run on
    bool quiet = false;
};

// ---------------------------------------------------------------------------
// The media directory (media.cpp)

struct MediaDir {
    int fd = -1;
    std::string prefix;  // URL prefix of its files: DIR as given, and "/"
    std::map<std::string, bool> written;  // name -> written successfully
    // Makes and opens path; -1 with the reason on standard error.
    int open(const std::string &path);
    void close();
    // Writes a file not yet in written (callers look there first, before
    // making its bytes) and records how that went; status becomes 1 on
    // failure.
    bool write(const std::string &name, const std::string &bytes, int &status);
};

// Keeps book-supplied parts of names to letters, digits, '-' and '_'.
std::string safe_name_part(const std::string &s);

// ---------------------------------------------------------------------------
// The key catalogue (keys.cpp)

extern const char *const index_names[VORN_INDEX_KIND_COUNT];

struct KeyRecord {
    Position text;
    Position heading;
    unsigned key_at;      // in the key arena
    unsigned short key_length;
    signed char index;
    signed char multi;
    signed char multi_entry;
};

inline bool before(const Position &a, const Position &b) {
    return a.page != b.page ? a.page < b.page : a.offset < b.offset;
}
inline bool same(const Position &a, const Position &b) { return a.page == b.page && a.offset == b.offset; }

// Every key of every index of a subbook, grouped by the entry it leads to,
// and the ids the entries are exported under.
struct KeyCatalogue {
    std::vector<KeyRecord> keys;  // in text-position order
    std::string arena;            // the keys' UTF-8 texts
    std::vector<Position> entry_positions;                    // sorted text positions
    long long first_id = 0;                                   // id of entry_positions[0]
    std::vector<std::pair<Position, long long>> heading_ids;  // sorted heading positions
    int indexes = 0;              // indexes the subbook has

    void clear();
    // Walks every index of the selected subbook; a damaged one is handed
    // to damaged (with its kind, vorn_error set) and left.
    void collect(Book *book, const std::function<void(int index)> &damaged);
    // Groups the keys by entry and numbers the entries from first; returns
    // their count.
    long long number(long long first);
    // Every key with the id of its entry, in entry order (once numbered).
    // The key texts go with them: key() is not to be called after.
    void take_entry_keys(SubbookKeys &out);
    // The id of the entry whose text or heading starts at target, or 0.
    long long entry_id(const Position &target) const;
    std::string_view key(const KeyRecord &k) const { return std::string_view(arena).substr(k.key_at, k.key_length); }
};

// A stored key in UTF-8: padding removed, end-word keys put back in
// reading order.
void append_key_text(Book *book, const IndexKey &k, int index, std::string &out);

// ---------------------------------------------------------------------------
// The pipeline (pipeline.cpp)

// One record on its way out: read (library thread), rendered (any thread),
// written (one thread at a time, in order).
struct Job {
    Record record;
    vorn_render::Entry heading, text;
    bool ok = true;
    bool read = false;  // text and heading read already (menu pages)
    // What went wrong with the record, told when it is written, so that
    // messages come in the records' order whichever thread read them.
    std::vector<std::string> messages;
    // Ready for the next record, keeping what was allocated.  What only
    // rendering fills is cleared there (render_reset), off the library's
    // thread: references own strings made on the rendering threads.
    void reset();
    void render_reset();
};

// Jobs kept from batch to batch, so that their memory is reused.
struct Batch {
    std::vector<Job> jobs;
    std::size_t used = 0;
    Job &next() {
        if (used == jobs.size()) jobs.emplace_back();
        Job &j = jobs[used++];
        j.reset();
        return j;
    }
};

// What a reading thread reads with.  Different Books may be read on
// different threads at once: each reading thread has one of its own, bound
// to the same directory and set to the same subbook.
struct Source {
    Book *book;
    Appendix *appendix;  // nullptr: none
    vorn_render::Recorder *recorder;
};

struct Reader {
    Book book;
    Appendix appendix;
    vorn_render::Recorder recorder;
    bool bound = false;   // book (and appendix) bound
    bool usable = false;  // set to the subbook being exported
    bool have_appendix = false;
    Reader() {
        vorn_initialize(&book);
        vorn_initialize_appendix(&appendix);
    }
    ~Reader() {
        vorn_clear_appendix(&appendix);
        vorn_clear(&book);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    Source source() { return {&book, have_appendix ? &appendix : nullptr, &recorder}; }
};

struct Exporter {
    Options options;
    Book book;
    Appendix appendix;
    bool have_appendix = false;
    bool progress = false;
    int status = 0;
    long long next_id = 1;
    std::unique_ptr<Sink> sink;
    MediaDir media;
    vorn_render::Recorder recorder;
    unsigned threads = 1;
    // Kept from subbook to subbook, so that their memory is reused: one
    // being read, the others being written or waiting to be.
    std::array<Batch, 3> batches;
    // Books of the reading threads other than this one's.
    std::vector<std::unique_ptr<Reader>> readers;
    std::size_t readers_usable = 0;  // the first ones, ready for the subbook
    // Held for the media directory, status and standard error, which
    // every reading thread may reach.
    std::mutex shared;

    // The subbook being exported.
    std::string directory, title;
    int font_height = 0;  // 0: no font selected
    KeyCatalogue catalogue;

    bool streamed = false;    // the output is written straight, not renamed into place
    bool incomplete = false;  // a subbook could not be exported
    long long entries = 0;    // entries exported, in every subbook

    int check_output();                       // main.cpp
    int run();                                // main.cpp
    int export_subbook(int code, int index, bool last);  // pipeline.cpp

    // pipeline.cpp: the steps of export_subbook.
    struct Flow;
    bool select_subbook(int code);
    long long queue_entries(Flow &flow, long long first_id, long long total);
    void queue_menu_pages(Flow &flow);

    void report(const std::string &what);
    void report_held(const std::string &what);  // with shared held
    // media.cpp; the last two hold shared
    std::string external_text(Appendix *appendix, int wide, int code);
    std::string external_file(Book *book, int wide, int code);
    std::string media_file(Book *book, Job &job, int kind, const Position &first, const Position &last);
    // With shared held: a file into the output (to_sink) or the media directory.
    bool store_media(const std::string &file, const std::string &bytes, bool to_sink);
    // pipeline.cpp
    Source main_source() { return {&book, have_appendix ? &appendix : nullptr, &recorder}; }
    std::string map_path(Book *b) const;
    int load_map();
    void select_font();
    void prepare_readers(int code);
    void read(Job &job, const Source &source);
    void resolve(const vorn_render::Entry &entry, Job &job, const Source &source);
    void render(Job &job) const;
    void read_and_render(Batch &batch);
    int write_batch(Batch &batch);
    void show_progress(long long done, long long total, bool force);
};

}  // namespace vexport

#endif
