// vexport: exports the entries of a book as JSON Lines or an SQLite
// database.
//
// For each selected subbook: every index (word, end-word, keyword, the
// indexes of each multi-search entry) is walked and its keys collected;
// keys are grouped by the text position they lead to, so that each entry is
// exported once, in text-position order, with all its keys.  Entries are
// then read through the renderer's recording hookset and written as
// records; the menu and the copyright notice follow as records of their own
// kind.  A damaged index or entry is reported and skipped, and the export
// goes on; the exit status is then 1.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "render.h"
#include "vexport.h"
#include "vorn.h"

namespace vexport {

// ---------------------------------------------------------------------------
// Temporary output files, removed when a signal ends the program.

namespace {

// Name of the temporary file for the signal handler, kept in plain memory because a std::string
// could be caught in the middle of a change. Empty when there is nothing to remove. There is one
// such buffer, so it covers one TemporaryFile at a time.
char signal_path[VORN_PATH_LIMIT + 64];

// unlink, signal and raise may all be called from a handler. With the default action back in place
// the signal is raised again, so the parent sees a program ended by that signal and not an
// ordinary exit.
void on_signal(int signal_number) {
    if (signal_path[0] != '\0') ::unlink(signal_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

// Hang-up, interrupt, quit and termination remove the temporary output;
// a signal ignored at start stays ignored.  A file size limit must not
// kill the program with its temporary output left behind: with SIGXFSZ
// ignored, the write past the limit fails (EFBIG) and is reported.
void install_cleanup() {
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction old {};
        // With a null new action, sigaction only reads the current setting. Under nohup, for
        // instance, SIGHUP is found ignored and left so.
        sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN) std::signal(s, on_signal);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

// The temporary file lies next to the final one, so that commit() can rename within one directory.
// Returns the open descriptor, or -1 with errno set; on failure path is not set, so a later
// remove() finds nothing to delete.
int TemporaryFile::create(const std::string &final) {
    final_path = final;
    std::string pattern = final + ".XXXXXX";
    if (pattern.size() >= sizeof signal_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The name is made in place where the signal handler looks, so that a
    // signal at any moment after the file exists removes it.
    std::memcpy(signal_path, pattern.c_str(), pattern.size() + 1);
    const int fd = ::mkstemp(signal_path);
    if (fd < 0) {
        signal_path[0] = '\0';
        return -1;
    }
    ::fchmod(fd, 0644 & ~[] {
        // mkstemp makes the file with mode 0600; fchmod gives it the mode that creating it with
        // 0644 would have given, such as 0640 under a umask of 027. The mask can only be read by
        // setting it, so it is zero for a moment; the output is opened before the rendering
        // threads start.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }());
    path = signal_path;
    return fd;
}

// rename replaces an existing output in one step, so a reader finds either the old file or the new
// one. The names are cleared only after success: when the rename fails, remove() and the signal
// handler still know the temporary file.
int TemporaryFile::commit() {
    if (::rename(path.c_str(), final_path.c_str()) < 0) return -1;
    path.clear();
    signal_path[0] = '\0';
    return 0;
}

void TemporaryFile::remove() {
    if (path.empty()) return;
    signal_path[0] = '\0';
    ::unlink(path.c_str());
    path.clear();
}

}  // namespace vexport

namespace {

using namespace vexport;

const char *program = "vexport";

void usage(FILE *out) {
    std::fprintf(out,
                 "Usage: vexport [options] BOOK\n"
                 "Export the entries of a book as JSON Lines or an SQLite database.\n"
                 "\n"
                 "  -a, --appendix APPENDIX   use the appendix for alternation text and stop codes\n"
                 "  -s, --subbook SUBBOOK     export this subbook (directory or number from 1);\n"
                 "                            repeatable; default: every subbook\n"
                 "  -o, --output FILE         write to FILE (default: standard output, JSON Lines only)\n"
                 "      --format FORMAT       jsonl (default) or sqlite\n"
                 "      --media DIR           write external-character images, pictures and sounds\n"
                 "                            into DIR\n"
                 "  -g, --gaiji-map MAP       map external characters to text with the map file MAP\n"
                 "  -q, --quiet               no progress line\n"
                 "  -h, --help                show this help and exit\n"
                 "  -v, --version             show the version and exit\n");
}

struct Options {
    std::string book;
    std::string appendix;
    std::vector<std::string> subbooks;
    std::string output = "-";
    std::string format = "jsonl";
    std::string media;
    std::string map;
    bool quiet = false;
};

// The library's text comes out in UTF-8: set in this one place.
void set_output_mode() { kanji_mode = VORN_KANJI_UTF8; }

// A text the library gave (title, directory, alternation text), checked.
std::string library_text(const char *text) {
    std::string clean;
    vorn_render::clean_utf8(text ? text : "", clean);
    return clean;
}

// ---------------------------------------------------------------------------
// Media directory

struct MediaDir {
    // Stays -1 without --media; no files are then written and the file names in the records stay
    // empty.
    int fd = -1;
    std::string prefix;  // URL prefix of its files: DIR as given, and "/"
    // Failures are kept as false, so a broken picture used by many entries is tried and reported
    // once and not again for each entry.
    std::map<std::string, bool> written;  // name -> written successfully
};

// Keeps book-supplied parts of names to letters, digits, '-' and '_'.
std::string safe_name_part(const std::string &s) {
    // A/B becomes A_B: with slashes and dots replaced, a name cannot lead out of the media
    // directory. An empty name becomes a single underscore.
    std::string out;
    for (unsigned char c : s) out += std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
    return out.empty() ? std::string("_") : out;
}

// Writes a file not yet in dir.written (callers look there first, before
// making its bytes) and records how that went.
bool write_media_file(MediaDir &dir, const std::string &name, const std::string &bytes, int &status) {
    bool ok = false;
    // An existing name is removed first (a symbolic link itself, never what
    // it points to; a hard link only loses this name), then created anew.
    if (::unlinkat(dir.fd, name.c_str(), 0) < 0 && errno != ENOENT) {
        std::fprintf(stderr, "%s: %s%s: %s\n", program, dir.prefix.c_str(), name.c_str(), std::strerror(errno));
    } else {
        // O_EXCL makes the open fail if the name has come back since the unlink, and O_NOFOLLOW
        // keeps it from going through a link. The name is looked up in dir.fd, so renaming the
        // directory meanwhile makes no difference.
        const int fd = ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "%s: %s%s: %s\n", program, dir.prefix.c_str(), name.c_str(), std::strerror(errno));
        } else {
            std::size_t done = 0;
            // write may take fewer bytes than asked, and an interrupted call is simply repeated.
            // Empty contents skip the loop and count as written.
            while (done < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += std::size_t(n);
            }
            const bool closed = ::close(fd) == 0;
            // Errors of earlier writes can show up at close, so its result counts too. A file that
            // is not whole is removed and recorded as false.
            ok = done == bytes.size() && closed;
            if (!ok) {
                std::fprintf(stderr, "%s: %s%s: %s\n", program, dir.prefix.c_str(), name.c_str(),
                             std::strerror(errno ? errno : EIO));
                ::unlinkat(dir.fd, name.c_str(), 0);
            }
        }
    }
    if (!ok) status = 1;
    dir.written[name] = ok;
    return ok;
}

// ---------------------------------------------------------------------------
// Index keys

const char *const index_names[VORN_INDEX_KIND_COUNT] = {
    "alphabet-word", "word", "kana-word", "alphabet-endword", "endword", "kana-endword",
    "keyword", "multi-word", "multi-endword", "multi-keyword",
};

bool endword_index(int index) {
    return index == VORN_INDEX_ALPHABET_ENDWORD || index == VORN_INDEX_GENERAL_ENDWORD ||
           index == VORN_INDEX_KANA_ENDWORD || index == VORN_INDEX_MULTI_ENDWORD;
}

// One key as found in an index. Its text lies in a shared arena; an offset is kept and not a
// pointer, because the arena moves as it grows. Sorting moves just these records and leaves the
// arena alone.
struct KeyRecord {
    Position text;
    Position heading;
    unsigned key_at;      // in the key arena
    unsigned short key_length;
    signed char index;
    // Both numbers are -1 when the index is not part of a multi-search.
    signed char multi;
    signed char multi_entry;
};

// A stored key in UTF-8: padding removed, end-word keys put back in
// reading order.
void append_key_text(Book *book, const IndexKey &k, int index, std::string &out) {
    const bool iso = book->character_code == VORN_CHARCODE_ISO8859_1;
    char raw[VORN_WORD_BUFFER_SIZE + 2];
    // The length is clamped so that raw has room for the key and its ending zero, whatever length
    // the book gives; zeros and blanks at the end then go as padding.
    int n = std::clamp(k.length, 0, VORN_WORD_BUFFER_SIZE - 1);
    while (n > 0 && (k.key[n - 1] == '\0' || k.key[n - 1] == ' ')) --n;
    const int unit = iso ? 1 : 2;  // end-word keys are reversed by characters
    if (!iso && n % 2 != 0) --n;   // a cut pair is no character
    for (int i = 0; i < n; i += unit) {
        // For a six-byte end-word key of pairs AA BB CC, i = 0 reads from 6 - 2 - 0 = 4, i = 2
        // from 2 and i = 4 from 0. raw becomes CC BB AA, with the two bytes of each pair still in
        // their own order.
        const int from = endword_index(index) ? n - unit - i : i;
        for (int j = 0; j < unit; ++j) {
            const char c = k.key[from + j];
            // JIS X 0208 pairs as EUC-JP; a NUL inside would end the text.
            raw[i + j] = iso ? (c == '\0' ? ' ' : c) : char(c | 0x80);
        }
    }
    raw[n] = '\0';
    // Keys are the book's own bytes, whatever the kanji mode.
    char utf8[VORN_WORD_BUFFER_SIZE * 3 + 4];
    const int length = vorn_text_to_utf8(book, raw, utf8, int(sizeof utf8));
    vorn_render::clean_utf8(std::string_view(utf8, std::size_t(length)), out);
}

// ---------------------------------------------------------------------------
// The export of one book

// One record on its way out: read (library thread), rendered (any thread),
// written (one thread at a time, in order).
struct Job {
    Record record;
    vorn_render::Entry heading, text;
    bool ok = true;
    // Ready for the next record, keeping what was allocated.  What only
    // rendering fills is cleared there (render_reset), off the library's
    // thread: references own strings made on the rendering threads.
    void reset() {
        Record &r = record;
        r.keys.clear();
        r.gaiji.clear();
        r.media.clear();
        r.heading_position = Position{};
        heading.clear();
        text.clear();
        ok = true;
    }
    void render_reset() {
        Record &r = record;
        r.heading.clear();
        r.text.clear();
        r.html.clear();
        r.references.clear();
        r.line.clear();
        r.gaiji_json.clear();
        r.media_json.clear();
    }
};

// Jobs kept from batch to batch, so that their memory is reused.
struct Batch {
    std::vector<Job> jobs;
    std::size_t used = 0;
    // The reference holds only until the next call, since emplace_back may move all jobs. Jobs
    // past used are leftovers of earlier batches, and their memory is taken up again.
    Job &next() {
        if (used == jobs.size()) jobs.emplace_back();
        Job &j = jobs[used++];
        j.reset();
        return j;
    }
};

// Memory is bounded by two batches of records: one being read, one being rendered and written.
constexpr std::size_t batch_size = 2048;

// Drives the export. The thread in run() reads the book, fills reading and writes the media files;
// an async task has rendered to itself, renders it with render_all() and then writes it in order.
// Members that rendering looks at, such as entry_positions, font_height, directory and title,
// change only while no such task runs, which is why export_subbook() waits for the task before it
// returns.
struct Exporter {
    Options options;
    Book book;
    Appendix appendix;
    bool have_appendix = false;
    bool progress = false;
    int status = 0;
    // Runs on through all subbooks, so an id is unique in the whole output. 0 is not given out and
    // means no entry.
    long long next_id = 1;
    std::unique_ptr<Sink> sink;
    MediaDir media;
    vorn_render::Recorder recorder;
    unsigned threads = 1;
    Batch reading, rendered;  // read on this thread; being rendered elsewhere

    // The subbook being exported.
    std::string directory, title;
    int font_height = 0;  // 0: no font selected
    std::vector<Position> entry_positions;       // sorted text positions
    long long first_id = 0;                      // id of entry_positions[0]
    std::vector<std::pair<Position, long long>> heading_ids;  // sorted heading positions

    // For problems that do not stop the export: they set status, which becomes the exit code. The
    // line feed first leaves an unfinished progress line.
    void report(const std::string &what) {
        if (progress) std::fputc('\n', stderr);
        std::fprintf(stderr, "%s: %s\n", program, what.c_str());
        status = 1;
    }

    static bool before(const Position &a, const Position &b) {
        return a.page != b.page ? a.page < b.page : a.offset < b.offset;
    }
    static bool same(const Position &a, const Position &b) { return a.page == b.page && a.offset == b.offset; }

    // Looks a target up among the text positions, then among the headings, as a reference may lead
    // to either. The id follows from the place: with first_id 101, the third position is entry
    // 103. When entries share a heading, the stable sort keeps the one earliest in the text in
    // front, and lower_bound finds that one. 0 means that no entry of this subbook is there.
    long long entry_id(const Position &target) const {
        auto it = std::lower_bound(entry_positions.begin(), entry_positions.end(), target, before);
        if (it != entry_positions.end() && same(*it, target)) return first_id + (it - entry_positions.begin());
        auto h = std::lower_bound(heading_ids.begin(), heading_ids.end(), target,
                                  [](const std::pair<Position, long long> &p, const Position &t) {
                                      return before(p.first, t);
                                  });
        if (h != heading_ids.end() && same(h->first, target)) return h->second;
        return 0;
    }

    // Text for an external character that the map does not give (mapped
    // ones come out of the interpreter as text): the appendix's.
    std::string external_text(int wide, int code) {
        if (!have_appendix) return {};
        char text[VORN_WORKSPACE_SIZE] = {};
        // A failed lookup only means there is no text, so vorn_error is put back and an earlier
        // error is not lost.
        const int saved = vorn_error;
        const int r = wide ? vorn_wide_alt_character_text(&appendix, code, text)
                           : vorn_narrow_alt_character_text(&appendix, code, text);
        vorn_error = saved;
        if (r < 0 || text[0] == '\0') return {};
        return library_text(text);
    }

    // Makes each image once and remembers failures in media.written: the wide character A121 at
    // height 16 in DICT becomes DICT-wide16-A121.gif. The height is part of the name because it
    // depends on the font selected for the subbook. An empty result means no image; without a
    // media directory or a font nothing is looked up.
    std::string external_file(int wide, int code) {
        if (media.fd < 0 || font_height == 0) return {};
        char name[64];
        std::snprintf(name, sizeof name, "-%s%d-%04X.gif", wide ? "wide" : "narrow", font_height, unsigned(code));
        const std::string file = safe_name_part(directory) + name;
        auto known = media.written.find(file);
        if (known != media.written.end()) return known->second ? file : std::string();
        const int saved = vorn_error;
        char bitmap[512];
        const int width = wide ? vorn_wide_font_width(&book) : vorn_narrow_font_width(&book);
        const int got = wide ? vorn_wide_font_character_bitmap(&book, code, bitmap)
                             : vorn_narrow_font_character_bitmap(&book, code, bitmap);
        const int size = wide ? vorn_wide_font_gif_size(font_height) : vorn_narrow_font_gif_size(font_height);
        vorn_error = saved;
        if (got < 0 || width <= 0 || size <= 0) {
            // A missing bitmap is noted without a message and leaves the exit status alone, unlike
            // a failed write.
            media.written[file] = false;
            return {};
        }
        std::string gif(std::size_t(size), '\0');
        gif.resize(std::size_t(vorn_bitmap_to_gif(gif.data(), bitmap, width, font_height)));
        return write_media_file(media, file, gif, status) ? file : std::string();
    }

    // Copies one picture or sound out of the book, once for each file name. first says where the
    // data starts; last matters only for sounds, which are given by both ends. An empty result
    // means no file, either because none is wanted or because the copy failed.
    std::string media_file(int kind, const Position &first, const Position &last) {
        if (media.fd < 0) return {};
        const std::string name = vorn_render::media_file_name(kind, first);
        if (name.empty()) return {};
        const std::string file = safe_name_part(directory) + "-" + name;
        auto known = media.written.find(file);
        if (known != media.written.end()) return known->second ? file : std::string();
        const bool picture = kind == VORN_MEDIA_BMP || kind == VORN_MEDIA_JPEG;
        const int length =
            picture ? vorn_color_picture_length(&book, &first) : vorn_sound_length(&book, kind, &first, &last);
        std::string bytes;
        bool ok = length >= 0;
        if (ok) {
            bytes.resize(std::size_t(length));
            int done = 0;
            while (ok && done < length) {
                const int n = picture ? vorn_read_color_picture(&book, &first, done, bytes.data() + done, length - done)
                                      : vorn_read_sound(&book, kind, &first, &last, done, bytes.data() + done,
                                                        length - done);
                // Getting zero bytes before the stated length is reached is a failure too;
                // otherwise the loop would not end.
                if (n <= 0) ok = false;
                else done += n;
            }
        }
        if (!ok) {
            report(directory + ": " + (picture ? "picture " : "sound ") + position_text(first) + ": " +
                   vorn_error_message());
            media.written[file] = false;
            return {};
        }
        return write_media_file(media, file, bytes, status) ? file : std::string();
    }

    // What an entry refers to, resolved on the library's thread before the
    // entry is rendered elsewhere: the renderer's callbacks then only look
    // things up.
    void resolve(const vorn_render::Entry &entry, Job &job) {
        for (const vorn_render::Event &e : entry.events) {
            if (e.kind == vorn_render::EventKind::external) {
                bool seen = false;
                // Width and code together identify a character, and render() looks it up by the
                // same pair.
                for (const Gaiji &g : job.record.gaiji) seen = seen || (g.code == e.value && g.wide == e.wide);
                if (!seen)
                    job.record.gaiji.push_back(
                        {e.value, e.wide, external_text(e.wide, e.value), external_file(e.wide, e.value)});
                continue;
            }
            const bool picture = e.kind == vorn_render::EventKind::picture_start;
            const bool sound = e.kind == vorn_render::EventKind::sound_start && e.value != vorn_render::media_none;
            if (!picture && !sound) continue;
            bool seen = false;
            // The position alone is the key, as in media_of() in render(), so a picture shown
            // twice in an entry is listed once.
            for (const Media &m : job.record.media) seen = seen || same(m.position, e.position);
            if (seen) continue;
            if (picture) {
                const char *kind = e.value == vorn_render::media_bmp    ? "bmp"
                                   : e.value == vorn_render::media_jpeg ? "jpeg"
                                                                        : "picture";
                job.record.media.push_back({kind, e.position, {}, media_file(e.value, e.position, e.position)});
            } else {
                const char *kind = e.value == vorn_render::media_wave ? "wave" : "midi";
                job.record.media.push_back({kind, e.position, e.last, media_file(e.value, e.position, e.last)});
            }
        }
    }

    // Renders a job whose entry was read and resolved; safe to run on any
    // thread, many at a time.
    void render(Job &job) const {
        job.render_reset();
        Record &r = job.record;
        const auto gaiji = [&r](int wide, int code) -> const Gaiji * {
            for (const Gaiji &g : r.gaiji)
                if (g.wide == wide && g.code == code) return &g;
            return nullptr;
        };
        const auto media_of = [&r](const Position &p) -> std::string {
            for (const Media &m : r.media)
                if (same(m.position, p)) return m.file;
            return {};
        };
        vorn_render::Links l;
        l.external_height = font_height ? font_height : 16;
        l.external_text = [&](int wide, int code) {
            const Gaiji *g = gaiji(wide, code);
            return g ? g->text : std::string();
        };
        l.external_url = [&](int wide, int code) {
            const Gaiji *g = gaiji(wide, code);
            return g && !g->file.empty() ? media.prefix + g->file : std::string();
        };
        // A target with id 7 gets #e7; an empty string tells the renderer that the target is no
        // entry of this subbook.
        l.reference_url = [this](const Position &target) {
            const long long id = entry_id(target);
            return id ? "#e" + std::to_string(id) : std::string();
        };
        l.picture_url = [&](int, const Position &p) {
            const std::string file = media_of(p);
            return file.empty() ? file : media.prefix + file;
        };
        l.sound_url = [&](int, const Position &first, const Position &) {
            const std::string file = media_of(first);
            return file.empty() ? file : media.prefix + file;
        };
        if (std::strcmp(r.type, "entry") == 0) vorn_render::to_plain(job.heading, l, r.heading);
        vorn_render::to_plain(job.text, l, r.text);
        vorn_render::to_html(job.text, l, r.html);
        for (vorn_render::Reference &ref : vorn_render::references(job.text, l))
            r.references.push_back({std::move(ref.text), ref.target, entry_id(ref.target), ref.link});
        // Comes last, since the writer turns the finished fields into its own form. Doing so on
        // the rendering thread leaves little more than record() for the stage that must run in
        // order.
        sink->prepare(r);
    }

    // Writes a rendered batch in order; runs beside the reading of the next.
    int write_batch(const Batch &batch) {
        for (std::size_t i = 0; i < batch.used; ++i) {
            const Job &j = batch.jobs[i];
            // Jobs whose reading failed are passed over; their ids stay unused in the output.
            if (j.ok && sink->record(j.record) < 0) return -1;
        }
        return sink->end_batch();
    }

    // Renders the jobs on up to `threads` threads.
    void render_all(Batch &batch) const {
        std::vector<Job> &jobs = batch.jobs;
        const std::size_t n = batch.used;
        // One thread for each 64 jobs or part of them, up to threads: 100 jobs get (100 + 63) / 64
        // = 2, while a full batch of 2048 would get 32 and is held to threads. With 64 jobs or
        // fewer the calling thread does the work itself.
        const std::size_t count = std::min<std::size_t>(threads, (n + 63) / 64);
        if (count <= 1) {
            for (std::size_t i = 0; i < n; ++i)
                if (jobs[i].ok) render(jobs[i]);
            return;
        }
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < count; ++t)
            pool.emplace_back([&, t] {
                // Thread t takes every count-th job: with three threads, thread 0 has jobs 0, 3, 6
                // and thread 1 has 1, 4, 7. No job is shared, so no lock is needed, and long
                // entries lying together are spread over the threads.
                for (std::size_t i = t; i < n; i += count)
                    if (jobs[i].ok) render(jobs[i]);
            });
        for (std::thread &th : pool) th.join();
    }

    void show_progress(long long done, long long total, bool force) {
        if (!progress) return;
        static std::time_t last = 0;
        const std::time_t now = std::time(nullptr);
        // At most one update a second, except for forced ones and when done reaches total.
        if (!force && now == last && done != total) return;
        last = now;
        std::fprintf(stderr, "\r%s: %s: %lld of %lld entries", program, directory.c_str(), done, total);
        std::fflush(stderr);
    }

    // Gathers the keys of all indexes in walk order, which the later stable sort keeps for keys of
    // the same text. When an index breaks off, the keys already listed stay and the next index is
    // walked.
    void collect_keys(std::vector<KeyRecord> &keys, std::string &arena) {
        struct Walk {
            int index, multi, entry;
        };
        std::vector<Walk> walks;
        // The loops run over ranges of index constants, so they and index_names depend on the
        // order of those constants.
        for (int i = VORN_INDEX_ALPHABET_WORD; i <= VORN_INDEX_KEYWORD; ++i) walks.push_back({i, -1, -1});
        const int multis = book.current_subbook->multi_search_count;
        for (int m = 0; m < multis; ++m) {
            const int entries = vorn_multi_entry_count(&book, m);
            for (int e = 0; e < entries; ++e)
                for (int i = VORN_INDEX_MULTI_WORD; i <= VORN_INDEX_MULTI_KEYWORD; ++i) walks.push_back({i, m, e});
        }
        std::vector<IndexKey> batch(256);
        for (const Walk &w : walks) {
            if (vorn_walk_index(&book, w.index, w.multi, w.entry) < 0) {
                // A subbook need not have every index; a missing one is no damage and is passed
                // over without a message.
                if (vorn_error == VORN_ERR_NO_SUCH_SEARCH) continue;
                report(directory + ": " + index_names[w.index] + " index: " + vorn_error_message());
                continue;
            }
            for (;;) {
                const int n = vorn_index_key_list(&book, batch.data(), int(batch.size()));
                if (n < 0) {
                    report(directory + ": " + index_names[w.index] + " index: " + vorn_error_message());
                    break;
                }
                if (n == 0) break;
                for (int i = 0; i < n; ++i) {
                    const IndexKey &k = batch[std::size_t(i)];
                    KeyRecord r;
                    r.text = k.hit.text;
                    r.heading = k.hit.heading;
                    r.key_at = unsigned(arena.size());
                    append_key_text(&book, k, w.index, arena);
                    // append_key_text() adds to the end of the arena, so the growth is the length
                    // of the key in UTF-8 bytes.
                    r.key_length = static_cast<unsigned short>(arena.size() - r.key_at);
                    r.index = static_cast<signed char>(w.index);
                    r.multi = static_cast<signed char>(w.multi);
                    r.multi_entry = static_cast<signed char>(w.entry);
                    keys.push_back(r);
                }
            }
        }
    }

    // The map of the subbook just selected: the one given with -g, else
    // the subbook's default map when there is one.
    int load_map() {
        // A map given with -g that fails to load returns -1, and the subbook is then skipped. A
        // default map that fails is only reported, and the subbook is exported without it.
        const int saved = vorn_error;
        if (!options.map.empty()) {
            if (vorn_load_gaiji_map(&book, options.map.c_str()) < 0) {
                report("cannot load the map " + options.map + ": " + vorn_error_message());
                return -1;
            }
            return 0;
        }
        char path[VORN_PATH_LIMIT + 64];
        if (vorn_find_gaiji_map(&book, path, int(sizeof path)) == 0 && vorn_load_gaiji_map(&book, path) < 0)
            report(std::string("cannot load the map ") + path + ": " + vorn_error_message());
        vorn_error = saved;
        return 0;
    }

    // Exports the subbook with library number code under the output number index. Returns -1 only
    // when the writer failed, with the reason in sink->error; a subbook that cannot be selected or
    // whose -g map fails is reported and gives 0, so that the others still go out.
    int export_subbook(int code, int index) {
        if (vorn_set_subbook(&book, code) < 0) {
            report("cannot select subbook " + library_text(vorn_subbook_directory2(&book, code)) + ": " +
                   vorn_error_message());
            return 0;
        }
        if (load_map() < 0) return 0;
        directory = library_text(vorn_subbook_directory(&book));
        title = library_text(vorn_subbook_title(&book));
        if (have_appendix) {
            const int appendix_code = vorn_appendix_subbook2(&appendix, vorn_subbook_directory(&book));
            // When the appendix has no part for this subbook, the part chosen for the subbook
            // before must not stay in use.
            if (appendix_code < 0 || vorn_set_appendix_subbook(&appendix, appendix_code) < 0)
                vorn_unset_appendix_subbook(&appendix);
        }
        font_height = 0;
        {
            const int saved = vorn_error;
            FontCode fonts[VORN_MAX_FONTS];
            const int count = vorn_font_list(&book, fonts);
            // A 16 font wins wherever it stands in the list; otherwise the first one is kept. The
            // chosen code is then used as the height.
            FontCode chosen = 0;
            for (int i = 0; i < count; ++i)
                if (fonts[i] == VORN_FONT_16 || chosen == 0) chosen = fonts[i];
            if (chosen != 0 && vorn_set_font(&book, chosen) == 0) font_height = chosen;
            vorn_error = saved;
        }

        std::vector<KeyRecord> keys;
        std::string arena;
        collect_keys(keys, arena);
        // Sorting by text position puts the keys of one entry side by side. The sort is stable, so
        // within an entry the keys keep the order of the index walks, and the first of them
        // decides the heading.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const KeyRecord &a, const KeyRecord &b) { return before(a.text, b.text); });

        entry_positions.clear();
        heading_ids.clear();
        first_id = next_id;
        // Each distinct position becomes an entry: keys at 5:0, 5:0 and 7:10 give two, first_id
        // and first_id + 1. The heading goes in before the position is added, while the size is
        // still the place of the new entry.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (i == 0 || !same(keys[i].text, keys[i - 1].text)) {
                heading_ids.push_back({keys[i].heading, first_id + (long long)entry_positions.size()});
                entry_positions.push_back(keys[i].text);
            }
        std::stable_sort(heading_ids.begin(), heading_ids.end(),
                         [](const auto &a, const auto &b) { return before(a.first, b.first); });
        const long long total = (long long)entry_positions.size();
        // All ids are settled before the first entry is read, so a reference to a later entry can
        // already be resolved.
        next_id += total;
        if (sink->subbook(index, directory, title, total) < 0) return -1;

        // Entries are read here, on the library's thread, in batches;
        // each batch is rendered on other threads and written in order
        // while the next is read.
        Appendix *app = have_appendix ? &appendix : nullptr;
        // Declared after arena, so that it is destroyed first; the future of an async task waits
        // in its destructor. The jobs hold views into arena and pointers to directory and title,
        // which must outlast the task.
        std::future<int> rendering;
        int failed = 0;
        // get() waits for the task and leaves the future invalid, so a second drain() does not
        // wait again; the failure itself is kept in failed.
        auto drain = [&]() -> int {
            if (rendering.valid() && rendering.get() < 0) failed = -1;
            return failed;
        };
        // The swap needs the previous batch to be finished, hence drain() first. With one batch at
        // a time in the task, the output also stays in order. reading gets the old jobs back with
        // used at 0, and their memory is filled again.
        auto hand_over = [&]() -> int {
            if (drain() < 0) return -1;
            std::swap(rendered, reading);
            reading.used = 0;
            rendering = std::async(std::launch::async, [this] {
                render_all(rendered);
                return write_batch(rendered);
            });
            return 0;
        };
        auto new_job = [&]() -> Job & {
            Job &j = reading.next();
            j.record.subbook = index;
            j.record.directory = &directory;
            j.record.title = &title;
            return j;
        };

        long long done = 0;
        show_progress(0, total, true);
        // i stands at the first key of an entry and k moves to the first key of the next, so one
        // pass over the sorted keys covers all entries.
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t k = i;
            while (k < keys.size() && same(keys[k].text, keys[i].text)) ++k;
            Job &job = new_job();
            Record &r = job.record;
            r.type = "entry";
            // done counts failed entries too, which keeps the id equal to first_id plus the place
            // in entry_positions.
            r.id = first_id + done;
            ++done;
            r.position = keys[i].text;
            r.heading_position = keys[i].heading;
            for (std::size_t x = i; x < k; ++x)
                r.keys.push_back({std::string_view(arena).substr(keys[x].key_at, keys[x].key_length), index_names[keys[x].index],
                                  keys[x].multi, keys[x].multi_entry});
            i = k;
            // Most headings are the first line of their entry's text: then
            // the text is read once, and what the heading refers to is
            // resolved with the text.
            if (vorn_render::read_text(&book, app, recorder, r.position, job.text) < 0) {
                report(directory + ": entry " + position_text(r.position) + ": " + vorn_error_message());
                job.ok = false;
            } else if (same(r.heading_position, r.position) && vorn_render::first_line(job.text, job.heading)) {
                resolve(job.text, job);
            } else if (vorn_render::read_heading(&book, app, recorder, r.heading_position, job.heading) < 0) {
                report(directory + ": entry " + position_text(r.position) + ": heading " +
                       position_text(r.heading_position) + ": " + vorn_error_message());
                job.ok = false;
            } else {
                // Both go into the same lists of the job; what the heading repeats from the text
                // is not added again.
                resolve(job.text, job);
                resolve(job.heading, job);
            }
            if (reading.used == batch_size && hand_over() < 0) break;
            if ((done & 255) == 0) show_progress(done, total, false);
        }

        // The menu and the copyright notice.
        struct Extra {
            const char *type;
            int (*have)(Book *);
            int (*where)(Book *, Position *);
        };
        const Extra extras[] = {{"menu", vorn_have_menu, vorn_menu}, {"copyright", vorn_have_copyright, vorn_copyright}};
        for (const Extra &x : extras) {
            if (failed < 0) break;
            // Having no menu or notice is an ordinary case, so vorn_error is put back as it was.
            const int saved = vorn_error;
            Position p;
            if (!x.have(&book) || x.where(&book, &p) < 0) {
                vorn_error = saved;
                continue;
            }
            Job &job = new_job();
            job.record.type = x.type;
            job.record.id = next_id++;
            job.record.position = p;
            if (vorn_render::read_text(&book, app, recorder, p, job.text) < 0) {
                report(directory + ": " + x.type + " " + position_text(p) + ": " + vorn_error_message());
                job.ok = false;
            } else {
                resolve(job.text, job);
            }
        }
        // The last, partly filled batch goes out here with the extra records. hand_over() waits
        // for the batch before it and drain() for this one, so nothing is still rendering when
        // arena goes away or the next subbook changes directory and title.
        if (failed == 0) hand_over();
        drain();
        show_progress(done, total, true);
        if (progress && total > 0) std::fputc('\n', stderr);
        return failed;
    }

    int open_media() {
        if (options.media.empty()) return 0;
        // An existing directory is accepted; if the name belongs to something else, O_DIRECTORY
        // makes the open below fail.
        if (::mkdir(options.media.c_str(), 0777) < 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: cannot make %s: %s\n", program, options.media.c_str(), std::strerror(errno));
            return -1;
        }
        media.fd = ::open(options.media.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (media.fd < 0) {
            std::fprintf(stderr, "%s: cannot open %s: %s\n", program, options.media.c_str(), std::strerror(errno));
            return -1;
        }
        media.prefix = options.media;
        if (media.prefix.back() != '/') media.prefix += '/';
        return 0;
    }

    // Returns the exit status: 1 for a failure that stops the export or for damage reported on the
    // way, else 0. Book, appendix, map and subbook names are checked before the sink is opened, so
    // a wrong one leads to no output file being made.
    int run() {
        set_output_mode();
        vorn_initialize(&book);
        vorn_initialize_appendix(&appendix);
        if (vorn_bind(&book, options.book.c_str()) < 0) {
            std::fprintf(stderr, "%s: cannot bind %s: %s\n", program, options.book.c_str(), vorn_error_message());
            return 1;
        }
        if (!options.appendix.empty()) {
            if (vorn_bind_appendix(&appendix, options.appendix.c_str()) < 0) {
                std::fprintf(stderr, "%s: cannot bind the appendix %s: %s\n", program, options.appendix.c_str(),
                             vorn_error_message());
                return 1;
            }
            have_appendix = true;
        }
        if (!options.map.empty()) {
            // A map belongs to a subbook: it is loaded as each one is
            // selected; here only whether it can be read at all.
            if (FILE *probe = std::fopen(options.map.c_str(), "r")) {
                std::fclose(probe);
            } else {
                std::fprintf(stderr, "%s: cannot load the map %s: %s\n", program, options.map.c_str(),
                             vorn_error_message2(VORN_ERR_OPEN_MAP));
                return 1;
            }
        }

        // The subbooks to export, in the order asked for.
        std::vector<int> codes;
        const int count = vorn_subbook_count(&book);
        if (options.subbooks.empty()) {
            for (int i = 0; i < count; ++i) codes.push_back(i);
        }
        for (const std::string &name : options.subbooks) {
            int found = -1;
            // A directory name, in either case of letters, goes before a number. A number counts
            // from 1 and must be the whole argument: 2 gives code 1, while 2x is refused.
            for (int i = 0; i < count && found < 0; ++i)
                if (strcasecmp(vorn_subbook_directory2(&book, i), name.c_str()) == 0) found = i;
            if (found < 0) {
                char *end = nullptr;
                const long n = std::strtol(name.c_str(), &end, 10);
                if (!name.empty() && *end == '\0' && n >= 1 && n <= count) found = int(n - 1);
            }
            if (found < 0) {
                std::fprintf(stderr, "%s: no such subbook: %s\n", program, name.c_str());
                return 1;
            }
            codes.push_back(found);
        }

        sink = options.format == "sqlite" ? make_sqlite_sink() : make_jsonl_sink();
        if (sink->open(options.output) < 0) {
            std::fprintf(stderr, "%s: %s\n", program, sink->error.c_str());
            return 1;
        }
        if (open_media() < 0) {
            sink->abandon();
            return 1;
        }
        progress = !options.quiet && ::isatty(STDERR_FILENO);
        // hardware_concurrency may give 0 when the number is not known; the clamp makes that 1.
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 12u);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // The second argument is the place in the output, not the library's number: with -s 3
            // -s 1 taken as numbers, the codes are 2 and 0 and the indexes 0 and 1.
            if (export_subbook(codes[i], int(i)) < 0) {
                if (progress) std::fputc('\n', stderr);
                std::fprintf(stderr, "%s: %s\n", program, sink->error.c_str());
                sink->abandon();
                return 1;
            }
        }
        // Damage reported earlier does not keep the output from being completed; only the exit
        // status tells of it.
        if (sink->finish() < 0) {
            std::fprintf(stderr, "%s: %s\n", program, sink->error.c_str());
            sink->abandon();
            return 1;
        }
        if (media.fd >= 0) ::close(media.fd);
        vorn_clear_appendix(&appendix);
        vorn_clear(&book);
        return status;
    }
};

}  // namespace

int main(int argc, char **argv) {
    // Values from 256 up cannot clash with the one-character options in the same switch.
    enum { format_option = 256, media_option };
    static const option long_options[] = {
        {"appendix", required_argument, nullptr, 'a'},
        {"subbook", required_argument, nullptr, 's'},
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, format_option},
        {"media", required_argument, nullptr, media_option},
        {"gaiji-map", required_argument, nullptr, 'g'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    static Exporter exporter;  // large: the recorder's hookset and the book
    Options &o = exporter.options;
    int c;
    while ((c = getopt_long(argc, argv, "a:s:o:g:qhv", long_options, nullptr)) != -1) {
        switch (c) {
        case 'a': o.appendix = optarg; break;
        case 's': o.subbooks.push_back(optarg); break;
        case 'o': o.output = optarg; break;
        case 'g': o.map = optarg; break;
        case 'q': o.quiet = true; break;
        case format_option:
            o.format = optarg;
            if (o.format != "jsonl" && o.format != "sqlite") {
                std::fprintf(stderr, "%s: unknown format: %s (jsonl or sqlite)\n", program, optarg);
                return 1;
            }
            break;
        case media_option: o.media = optarg; break;
        case 'h': usage(stdout); return 0;
        case 'v': std::printf("vexport (Vorn) %s\n", VORN_VERSION); return 0;
        default:
            std::fprintf(stderr, "Try `%s --help' for more information.\n", program);
            return 1;
        }
    }
    if (optind + 1 != argc) {
        usage(stderr);
        return 1;
    }
    o.book = argv[optind];
    if (o.media.empty() == false && o.media.size() > VORN_PATH_LIMIT) {
        std::fprintf(stderr, "%s: too long a media directory name\n", program);
        return 1;
    }
    // Comes before run(), so that the handlers are in place when the temporary file is made.
    install_cleanup();
    return exporter.run();
}
