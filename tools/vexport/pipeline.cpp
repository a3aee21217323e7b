// vexport's pipeline: the entries of a subbook taken in batches; each
// batch read and rendered on several threads, each reading with a book of
// its own, and written in order while the next is read; the menu and the
// copyright notice follow as records of their own kind.  A damaged index
// or entry is reported and skipped, and the export goes on; the exit
// status is then 1.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "exporter.h"

namespace vexport {

namespace {

constexpr std::size_t batch_size = 2048;
// Pages reached from the menu are followed up to this many: a book whose
// references make up pages without end is cut there.
constexpr std::size_t max_menu_pages = 100000;

}  // namespace

void Job::reset() {
    Record &r = record;
    r.keys.clear();
    r.gaiji.clear();
    r.media.clear();
    r.heading_position = Position{};
    heading.clear();
    text.clear();
    messages.clear();
    ok = true;
    read = false;
}

void Job::render_reset() {
    Record &r = record;
    r.heading.clear();
    r.text.clear();
    r.html.clear();
    r.references.clear();
    r.line.clear();
    r.gaiji_json.clear();
    r.media_json.clear();
    r.search_heading.clear();
    r.search_text.clear();
}

void Exporter::report(const std::string &what) {
    std::lock_guard<std::mutex> hold(shared);
    report_held(what);
}

void Exporter::report_held(const std::string &what) {
    if (progress) std::fputc('\n', stderr);
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    status = 1;
}

// Reads an entry's text and heading with the source's book, and resolves
// what they refer to, so that the renderer's callbacks then only look
// things up.
void Exporter::read(Job &job, const Source &source) {
    Record &r = job.record;
    job.read = true;
    // Most headings are the first line of their entry's text: then the
    // text is read once, and what the heading refers to is resolved with
    // the text.
    if (vorn_render::read_text(source.book, source.appendix, *source.recorder, r.position, job.text) < 0) {
        job.messages.push_back(directory + ": entry " + position_text(r.position) + ": " + vorn_error_message());
        job.ok = false;
    } else if (same(r.heading_position, r.position) && vorn_render::first_line(job.text, job.heading)) {
        resolve(job.text, job, source);
    } else if (vorn_render::read_heading(source.book, source.appendix, *source.recorder, r.heading_position,
                                         job.heading) < 0) {
        job.messages.push_back(directory + ": entry " + position_text(r.position) + ": heading " +
                               position_text(r.heading_position) + ": " + vorn_error_message());
        job.ok = false;
    } else {
        resolve(job.text, job, source);
        resolve(job.heading, job, source);
    }
}

void Exporter::resolve(const vorn_render::Entry &entry, Job &job, const Source &source) {
    for (const vorn_render::Event &e : entry.events) {
        if (e.kind == vorn_render::EventKind::external) {
            bool seen = false;
            for (const Gaiji &g : job.record.gaiji) seen = seen || (g.code == e.value && g.wide == e.wide);
            if (!seen)
                job.record.gaiji.push_back({e.value, e.wide, external_text(source.appendix, e.wide, e.value),
                                            external_file(source.book, e.wide, e.value)});
            continue;
        }
        const bool picture = e.kind == vorn_render::EventKind::picture_start;
        const bool sound = e.kind == vorn_render::EventKind::sound_start && e.value != vorn_render::media_none;
        if (!picture && !sound) continue;
        bool seen = false;
        for (const Media &m : job.record.media) seen = seen || same(m.position, e.position);
        if (seen) continue;
        if (picture) {
            const char *kind = e.value == vorn_render::media_bmp    ? "bmp"
                               : e.value == vorn_render::media_jpeg ? "jpeg"
                                                                    : "picture";
            job.record.media.push_back(
                {kind, e.position, {}, media_file(source.book, job, e.value, e.position, e.position)});
        } else {
            const char *kind = e.value == vorn_render::media_wave ? "wave" : "midi";
            job.record.media.push_back(
                {kind, e.position, e.last, media_file(source.book, job, e.value, e.position, e.last)});
        }
    }
}

// Renders a job whose entry was read and resolved; safe to run on any
// thread, many at a time.
void Exporter::render(Job &job) const {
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
    // Images the output holds itself are named by their bare names.
    const std::string &image_prefix = sink->holds_media() ? std::string() : media.prefix;
    l.external_url = [&](int wide, int code) {
        const Gaiji *g = gaiji(wide, code);
        return g && !g->file.empty() ? image_prefix + g->file : std::string();
    };
    l.reference_url = [this](const Position &target) {
        const long long id = catalogue.entry_id(target);
        return id ? "#e" + std::to_string(id) : std::string();
    };
    l.picture_url = [&](int, const Position &p) {
        const std::string file = media_of(p);
        return file.empty() ? file : image_prefix + file;
    };
    l.sound_url = [&](int, const Position &first, const Position &) {
        const std::string file = media_of(first);
        return file.empty() ? file : media.prefix + file;
    };
    if (std::strcmp(r.type, "entry") == 0) vorn_render::to_plain(job.heading, l, r.heading);
    vorn_render::to_plain(job.text, l, r.text);
    vorn_render::to_html(job.text, l, r.html);
    for (vorn_render::Reference &ref : vorn_render::references(job.text, l))
        r.references.push_back({std::move(ref.text), ref.target, catalogue.entry_id(ref.target), ref.link});
    r.source = &job.text;
    sink->prepare(r);
    r.source = nullptr;
}

// Writes a rendered batch in order, with what went wrong; runs beside the
// reading of the next.
int Exporter::write_batch(Batch &batch) {
    for (std::size_t i = 0; i < batch.used; ++i) {
        Job &j = batch.jobs[i];
        for (const std::string &m : j.messages) report(m);
        if (!j.ok) sink->skipped(j.record.id);
        if (j.ok && sink->record(j.record) < 0) return -1;
    }
    return sink->end_batch();
}

// Reads and renders the jobs on up to `threads` threads, each reading a
// run of neighbouring entries with a book of its own: this thread's, and
// the readers'.
void Exporter::read_and_render(Batch &batch) {
    std::vector<Job> &jobs = batch.jobs;
    const std::size_t n = batch.used;
    if (n == 0) return;
    const std::size_t count = std::clamp<std::size_t>((n + 63) / 64, 1, 1 + readers_usable);
    const auto work = [&](std::size_t t, const Source &source) {
        for (std::size_t i = n * t / count, end = n * (t + 1) / count; i < end; ++i) {
            Job &job = jobs[i];
            if (!job.read) read(job, source);
            if (job.ok) render(job);
        }
    };
    if (count <= 1) {
        work(0, main_source());
        return;
    }
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < count; ++t)
        pool.emplace_back([&, t] { work(t, readers[t - 1]->source()); });
    work(0, main_source());
    for (std::thread &th : pool) th.join();
}

void Exporter::show_progress(long long done, long long total, bool force) {
    if (!progress) return;
    std::lock_guard<std::mutex> hold(shared);
    static std::time_t last = 0;
    const std::time_t now = std::time(nullptr);
    if (!force && now == last && done != total) return;
    last = now;
    std::fprintf(stderr, "\r%s: %s: %lld of %lld entries", program, directory.c_str(), done, total);
    std::fflush(stderr);
}

// The map for the subbook selected in book: the one given with -g, else
// the subbook's default map; empty when there is none.
std::string Exporter::map_path(Book *b) const {
    if (!options.map.empty()) return options.map;
    char path[VORN_PATH_LIMIT + 64];
    return vorn_find_gaiji_map(b, path, int(sizeof path)) == 0 ? std::string(path) : std::string();
}

// Loads the map of the subbook just selected.  Only a map given with -g
// that cannot be loaded fails the subbook.
int Exporter::load_map() {
    const int saved = vorn_error;
    const std::string path = map_path(&book);
    if (!path.empty() && vorn_load_gaiji_map(&book, path.c_str()) < 0) {
        report("cannot load the map " + path + ": " + vorn_error_message());
        if (!options.map.empty()) return -1;
    }
    vorn_error = saved;
    return 0;
}

// The font external characters are drawn from: 16 dots, else the first.
void Exporter::select_font() {
    font_height = 0;
    const int saved = vorn_error;
    FontCode fonts[VORN_MAX_FONTS];
    const int count = vorn_font_list(&book, fonts);
    FontCode chosen = 0;
    for (int i = 0; i < count; ++i)
        if (fonts[i] == VORN_FONT_16 || chosen == 0) chosen = fonts[i];
    if (chosen != 0 && vorn_set_font(&book, chosen) == 0) font_height = chosen;
    vorn_error = saved;
}

// The readers' books, bound on first use and set to the subbook, the map,
// the appendix's subbook and the font this thread's book has.  A reader
// whose book cannot be made ready is left out of this subbook.
void Exporter::prepare_readers(int code) {
    const unsigned wanted = threads > 1 ? threads - 1 : 0;
    while (readers.size() < wanted) readers.push_back(std::make_unique<Reader>());
    const int saved = vorn_error;
    std::size_t usable = 0;
    for (std::unique_ptr<Reader> &slot : readers) {
        Reader &r = *slot;
        if (!r.bound) {
            r.bound = vorn_bind(&r.book, options.book.c_str()) >= 0 &&
                      (!have_appendix || vorn_bind_appendix(&r.appendix, options.appendix.c_str()) >= 0);
            r.have_appendix = r.bound && have_appendix;
        }
        r.usable = r.bound && vorn_set_subbook(&r.book, code) >= 0;
        if (r.usable) {
            const std::string path = map_path(&r.book);
            if (!path.empty()) r.usable = vorn_load_gaiji_map(&r.book, path.c_str()) >= 0;
        }
        if (r.usable && r.have_appendix) {
            const int appendix_code = vorn_appendix_subbook2(&r.appendix, vorn_subbook_directory(&r.book));
            if (appendix_code < 0 || vorn_set_appendix_subbook(&r.appendix, appendix_code) < 0)
                vorn_unset_appendix_subbook(&r.appendix);
        }
        if (r.usable && font_height != 0) r.usable = vorn_set_font(&r.book, font_height) >= 0;
        if (r.usable) std::swap(slot, readers[usable++]);
    }
    readers_usable = usable;
    vorn_error = saved;
}

// The batches of one subbook: jobs are queued into the batch being filled;
// a full batch is read and rendered on several threads, then handed to the
// writing thread, which writes the batches in order while the next ones
// fill.  Two batches may wait to be written, so that a batch slow to write
// does not hold up the reading.
struct Exporter::Flow {
    Exporter &x;
    int index;  // of the subbook among the exported ones
    std::atomic<int> failed{0};  // -1 once a write has failed

    Flow(Exporter &exporter, int subbook) : x(exporter), index(subbook) {
        reading = &x.batches[0];
        reading->used = 0;
        for (std::size_t i = 1; i < x.batches.size(); ++i) free.push_back(&x.batches[i]);
    }
    ~Flow() { drain(); }

    bool full() const { return reading->used == batch_size; }
    // Waits for every batch handed over to be written; -1 once a write
    // has failed.
    int drain() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            closing = true;
            changed.notify_all();
        }
        if (writer.joinable()) writer.join();
        return failed;
    }
    int hand_over() {
        x.read_and_render(*reading);
        if (!writer.joinable()) writer = std::thread([this] { write_all(); });
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [this] { return !free.empty() || failed < 0; });
        if (failed < 0) return -1;
        queue.push_back(reading);
        reading = free.back();
        free.pop_back();
        reading->used = 0;
        changed.notify_all();
        return 0;
    }
    Job &new_job() {
        Job &j = reading->next();
        j.record.subbook = index;
        j.record.directory = &x.directory;
        j.record.title = &x.title;
        return j;
    }

private:
    // The writing thread: what is handed over, in order, until the flow
    // closes; after a failure the rest is not written.
    void write_all() {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            changed.wait(hold, [this] { return !queue.empty() || closing; });
            if (queue.empty()) return;
            Batch *batch = queue.front();
            hold.unlock();
            const int written = failed < 0 ? -1 : x.write_batch(*batch);
            hold.lock();
            queue.pop_front();
            free.push_back(batch);
            if (written < 0) failed = -1;
            changed.notify_all();
        }
    }

    Batch *reading;            // being filled, read and rendered
    std::deque<Batch *> queue;  // handed over, to be written in order
    std::vector<Batch *> free;
    bool closing = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread writer;
};

// Selects the subbook with its map, appendix subbook and font; false (and
// the subbook left out) when it cannot be selected.
bool Exporter::select_subbook(int code) {
    if (vorn_set_subbook(&book, code) < 0) {
        report("cannot select subbook " + library_text(vorn_subbook_directory2(&book, code)) + ": " +
               vorn_error_message());
        return false;
    }
    if (load_map() < 0) return false;
    directory = library_text(vorn_subbook_directory(&book));
    title = library_text(vorn_subbook_title(&book));
    if (have_appendix) {
        const int appendix_code = vorn_appendix_subbook2(&appendix, vorn_subbook_directory(&book));
        if (appendix_code < 0 || vorn_set_appendix_subbook(&appendix, appendix_code) < 0)
            vorn_unset_appendix_subbook(&appendix);
    }
    select_font();
    return true;
}

int Exporter::export_subbook(int code, int index, bool last) {
    if (!select_subbook(code)) {
        incomplete = true;
        return 0;
    }
    catalogue.clear();
    catalogue.collect(&book, [this](int kind) {
        report(directory + ": " + index_names[kind] + " index: " + vorn_error_message());
    });
    const long long first_id = next_id;
    const long long total = catalogue.number(first_id);
    next_id += total;
    entries += total;
    if (total == 0)
        report(directory + (book.current_subbook->text_descriptor < 0 ? ": no text file: no entry exported"
                            : catalogue.indexes == 0                  ? ": the subbook has no index: no entry exported"
                                                                      : ": no entry found in the subbook's indexes"));
    if (sink->subbook(index, directory, title, total) < 0) return -1;
    if (sink->takes_keys()) {
        SubbookKeys keys;
        catalogue.take_entry_keys(keys);  // the records come without keys
        if (sink->keys(std::move(keys), last) < 0) return -1;
    }

    prepare_readers(code);
    Flow flow(*this, index);
    show_progress(0, total, true);
    const long long done = queue_entries(flow, first_id, total);
    if (flow.failed == 0) queue_menu_pages(flow);
    if (flow.failed == 0) flow.hand_over();
    flow.drain();
    show_progress(done, total, true);
    if (progress && total > 0) std::fputc('\n', stderr);
    return flow.failed;
}

// Every entry of the catalogue once, with its keys, numbered from first_id
// in text order; returns how many were queued.
long long Exporter::queue_entries(Flow &flow, long long first_id, long long total) {
    const std::vector<KeyRecord> &keys = catalogue.keys;
    const bool with_keys = !sink->takes_keys();
    long long done = 0;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t k = i;
        while (k < keys.size() && same(keys[k].text, keys[i].text)) ++k;
        Record &r = flow.new_job().record;
        r.type = "entry";
        r.id = first_id + done;
        ++done;
        r.position = keys[i].text;
        r.heading_position = keys[i].heading;
        for (std::size_t x = i; x < k && with_keys; ++x)
            r.keys.push_back({catalogue.key(keys[x]), index_names[keys[x].index], keys[x].multi, keys[x].multi_entry});
        i = k;
        if (flow.full()) {
            if (flow.hand_over() < 0) break;
            show_progress(done, total, false);
        }
    }
    return done;
}

// The menu, every page reached from it or from the copyright notice
// through references that is no entry (an "About this book" page), and the
// copyright notice, each once: the menu's pages in the order they are
// reached, breadth first, then the notice and what it alone reaches.
void Exporter::queue_menu_pages(Flow &flow) {
    struct Page {
        const char *type;
        Position position;
    };
    std::vector<Page> starts;
    struct Extra {
        const char *type;
        int (*have)(Book *);
        int (*where)(Book *, Position *);
    };
    const Extra extras[] = {{"menu", vorn_have_menu, vorn_menu}, {"copyright", vorn_have_copyright, vorn_copyright}};
    for (const Extra &x : extras) {
        const int saved = vorn_error;
        Position p;
        if (x.have(&book) && x.where(&book, &p) == 0) starts.push_back({x.type, p});
        vorn_error = saved;
    }
    std::vector<Position> seen;  // sorted
    const auto first_time = [&seen](const Position &p) {
        auto at = std::lower_bound(seen.begin(), seen.end(), p, before);
        if (at != seen.end() && same(*at, p)) return false;
        seen.insert(at, p);
        return true;
    };
    for (const Page &start : starts) first_time(start.position);
    Appendix *app = have_appendix ? &appendix : nullptr;
    std::size_t pages = 0;
    bool cut = false;
    for (const Page &start : starts) {
        std::vector<Page> queue{start};
        for (std::size_t q = 0; q < queue.size() && flow.failed == 0; ++q) {
            const Page page = queue[q];
            const bool reached = q > 0;
            Job &job = flow.new_job();
            job.record.type = page.type;
            job.record.id = next_id++;
            job.record.position = page.position;
            job.read = true;
            if (vorn_render::read_text(&book, app, recorder, page.position, job.text) < 0) {
                job.messages.push_back(directory + ": " + page.type + (reached ? " page " : " ") +
                                       position_text(page.position) + ": " + vorn_error_message());
                job.ok = false;
            } else {
                resolve(job.text, job, main_source());
                for (const vorn_render::Event &e : job.text.events) {
                    if (e.kind != vorn_render::EventKind::reference_end || e.position.page <= 0) continue;
                    if (catalogue.entry_id(e.position) != 0 || !first_time(e.position)) continue;
                    if (pages == max_menu_pages) {
                        if (!cut)
                            report(directory + ": more than " + std::to_string(max_menu_pages) +
                                   " menu pages; the rest are left out");
                        cut = true;
                        continue;
                    }
                    ++pages;
                    queue.push_back({"menu", e.position});
                }
            }
            if (flow.full() && flow.hand_over() < 0) break;
        }
    }
}

}  // namespace vexport
