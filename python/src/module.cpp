// vorn._vorn: the books from Python.
//
// A thin layer over the library's public interface and the shared
// renderer.  Every call into the library runs with the GIL released and
// the book's lock held (see Library below); what it produces is gathered
// into plain C++ values there, and Python objects are made from them once
// the GIL is back.  Library failures come out as C++ Failure values and
// are raised as the package's exception classes (vorn/__init__.py), which
// it hands over at import.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exporter.h"
#include "lookup.h"
#include "render.h"
#include "vorn.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// ---------------------------------------------------------------------------
// Failures and the exception classes

// A library failure: its code, and what was being done when it happened.
struct Failure {
    // The code picks the Python exception class in class_of() and comes back to the caller as the
    // exception's code attribute. It stays the library's own number, so error_message() can
    // explain it as well.
    int code;
    // Put in front of the library's message with a colon, as in "font 24: ..."; when it is empty
    // the message stands alone.
    std::string context;
};

// This throws a plain C++ value, so it may be used while the GIL is released. Nothing here touches
// Python; the translator registered in the module turns the value into an exception once the call
// has unwound and the GIL is back.
[[noreturn]] void fail(int code, std::string context = {}) { throw Failure{code, std::move(context)}; }
// The failure the library has just reported.
Failure library_failure(std::string context = {}) {
    // A failure must carry a non-zero code. When a call fails without having set vorn_error, the
    // text format error stands in, which class_of() has to be able to sort like the others.
    return Failure{vorn_error != 0 ? vorn_error : VORN_ERR_FORMAT_TEXT, std::move(context)};
}
// vorn_error has to be still that of the failed call when this runs. Code that cleans up first,
// such as open_book() after a failed appendix, saves the code itself and uses fail() instead.
[[noreturn]] void fail_library(std::string context = {}) { throw library_failure(std::move(context)); }

// The classes of vorn/__init__.py, set once at import and kept for the
// life of the process (the interpreter may finalize them after us).
struct ErrorClasses {
    // Raw pointers rather than py::object, because a static py::object would drop its reference
    // when the process ends, possibly after the interpreter is gone. They are null until
    // _set_error_classes() has run.
    PyObject *error = nullptr, *file = nullptr, *argument = nullptr, *memory = nullptr;
};
ErrorClasses error_classes;

// The class of a code: a file that cannot be opened, read, positioned or
// understood is an OSError; running out of memory a MemoryError; the
// rest (words, numbers, states) a ValueError.
PyObject *class_of(int code) {
    // Memory is tested before the range below, so that its class does not depend on where the
    // library has placed the code among the others.
    if (code == VORN_ERR_NO_MEMORY) return error_classes.memory;
    // The range relies on the numeric order of the library's codes: whatever lies between the two
    // ends counts as a file failure. A code added inside the range becomes a file error without
    // any change here, while one outside it has to be named.
    if ((code >= VORN_ERR_NO_CWD && code <= VORN_ERR_FORMAT_APPENDIX) || code == VORN_ERR_NO_START_FILE ||
        code == VORN_ERR_OPEN_MAP)
        return error_classes.file;
    return error_classes.argument;
}

// Runs with the GIL held, from the exception translator. It leaves a Python error set instead of
// throwing, which is what pybind11 expects of a translator that has dealt with an exception.
void raise_failure(const Failure &f) {
    PyObject *cls = class_of(f.code);
    // Before the package has handed over its classes there is nothing to instantiate, so a plain
    // RuntimeError carries the message.
    if (cls == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, vorn_error_message2(f.code));
        return;
    }
    const std::string message = vorn_error_message2(f.code);
    const std::string text = f.context.empty() ? message : f.context + ": " + message;
    // The instance is made first so that code and message can be set on it, and then raised. The
    // text shown to the user has the context in front; the message attribute keeps the library's
    // words alone.
    try {
        py::object instance = py::handle(cls)(text);
        instance.attr("code") = f.code;
        instance.attr("message") = message;
        PyErr_SetObject(cls, instance.ptr());
    } catch (py::error_already_set &e) {
        // Making the instance may itself fail. That Python error is then put back as the one
        // raised, because an exception leaving the translator would be taken for another failure
        // to translate.
        e.restore();
    }
}

// Keeps the library's last error through questions whose failure only
// means "no": restored when it goes.
struct KeptError {
    // Taken when the guard is constructed, so where it is declared matters: after the calls whose
    // error should stay visible, and before the questions whose error should not.
    const int saved = vorn_error;
    KeptError() = default;
    KeptError(const KeptError &) = delete;
    KeptError &operator=(const KeptError &) = delete;
    // Runs on each way out of the scope, early returns and exceptions included. Copying is deleted
    // because a copy would write the same old value back a second time, perhaps over a newer
    // error.
    ~KeptError() { vorn_error = saved; }
};

// ---------------------------------------------------------------------------
// Text and arguments

// A text the library gave, made safe for a Python str.
std::string clean(const char *text) {
    // A null pointer counts as an empty text, so the result of a library call that may give no
    // title or directory can be passed in directly.
    std::string out;
    vorn_render::clean_utf8(text ? text : "", out);
    return out;
}

// The name of an argument's type, for a TypeError.
std::string type_name(const py::handle &value) { return py::str(value.get_type().attr("__name__")); }

// os.fspath of a path argument, as the bytes the library is given.
std::string path_argument(const py::object &path, const char *what) {
    // Two steps: fspath accepts str, bytes and path objects and refuses the rest, then fsencode
    // turns the result into the bytes the operating system uses. File names that are not valid
    // text survive this, which a conversion to UTF-8 would not allow.
    py::object os = py::module_::import("os");
    py::object p;
    try {
        p = os.attr("fspath")(path);
    } catch (py::error_already_set &) {
        throw py::type_error(std::string(what) + " must be a str, bytes or os.PathLike, not " +
                             type_name(path));
    }
    std::string bytes = py::bytes(os.attr("fsencode")(p));
    // The library gets the path through c_str(), which ends at the first NUL. Without this test
    // "book\0x" would quietly open "book".
    if (bytes.find('\0') != std::string::npos) throw py::value_error(std::string(what) + " holds a NUL character");
    return bytes;
}

// A search word: a str, in UTF-8.  A NUL would end the word early, so it
// is refused as a character no index holds.
std::string word_argument(const py::handle &word) {
    if (!PyUnicode_Check(word.ptr()))
        throw py::type_error("a search word must be a str, not " +
                             type_name(word));
    // The pointer belongs to the str object, so the bytes are copied into a std::string. The copy
    // can then be used with the GIL released, when the Python object must not be touched.
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(word.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();  // lone surrogates
    std::string s(data, std::size_t(size));
    // The search functions take C strings: a word "ab\0c" would be searched as "ab" and give hits
    // for a word nobody asked for.
    if (s.find('\0') != std::string::npos) fail(VORN_ERR_BAD_WORD_CHAR, "a search word holds a NUL character");
    return s;
}

using vexport::before;
using vexport::same;

// ---------------------------------------------------------------------------
// Books

// What one subbook of an open book needs beyond the library's record.
struct SubbookState {
    // Cleaned copies of the library's texts, made once in open_book(). Being copies they outlast
    // close(), so a hit can still name its subbook afterwards.
    std::string title, directory;
    // Set by select() once the map question is settled, also when there is no default map, so that
    // the search for one is not repeated. It stays false when a map given to open() cannot be
    // loaded, and the next select() tries again.
    bool map_loaded = false;
    std::string map;       // map file given to open(); empty: the default map
    int font_height = -1;  // chosen font for external characters; -1: not yet, 0: none
};

// Held through BookPtr by the Python objects that may go back to the book: subbooks, hits,
// entries, external characters, media, fonts and iterators. Whichever goes last destroys it, so
// none of them can be left with a dangling Book. The mutex makes it impossible to copy or move,
// which keeps the address of book and recorder fixed.
struct OpenBook {
    std::mutex mutex;  // held by the thread that reads the book
    Book book;
    Appendix appendix;
    bool have_appendix = false;
    // True between a successful vorn_bind() and close(). select() tests it under the lock, which
    // is how objects that outlive close() come to raise an error instead of reading a cleared
    // record.
    bool open = false;
    std::string path;
    vorn_render::Recorder recorder;  // the text context points into it while text is read
    std::vector<SubbookState> subbooks;

    OpenBook() {
        // Both records are initialized before anything can fail, because the destructor clears
        // both even when nothing was ever bound.
        vorn_initialize(&book);
        vorn_initialize_appendix(&appendix);
    }
    ~OpenBook();
    // The book's lock held.
    void close() {
        // The destructor calls this again after an explicit close(), so clearing must be harmless
        // on records that are already clear. The subbooks vector is left alone: titles and
        // directories remain readable, and only reading from the book ends.
        vorn_clear_appendix(&appendix);
        vorn_clear(&book);
        open = false;
    }
};
using BookPtr = std::shared_ptr<OpenBook>;

// The library keeps the state of a book's texts, searches and walks in
// its Book, so different books may be read on different threads at once,
// and one book by one thread at a time: each book has its lock.  Library
// releases the GIL first and then takes the book's lock, so that a thread
// waiting for a lock never holds the GIL; no code holding a book's lock
// takes the GIL.
class Library {
public:
    // The caller must hold the GIL and must not already hold this book's lock. The mutex is not
    // recursive, so a second Library for the same book in one thread would wait for itself;
    // helpers that need the lock therefore say so and leave taking it to their caller.
    explicit Library(OpenBook &s) : lock_(s.mutex) {}

private:
    // Members are destroyed in the reverse order, so on the way out the book's lock is dropped
    // first and the GIL is taken back after that. Swapping the two declarations would make a
    // thread wait for the GIL while holding the book, and a thread waiting for that book with the
    // GIL held would then block for good.
    py::gil_scoped_release release_;  // declared first: released before the lock is taken
    std::lock_guard<std::mutex> lock_;
};

// The last reference to a book is gone: nothing else can be reading it.
OpenBook::~OpenBook() { close(); }

// A null result stands for reading without an appendix, so that callers can pass it straight on to
// the renderer.
Appendix *appendix_of(OpenBook &s) { return s.have_appendix ? &s.appendix : nullptr; }

// Makes subbook code current, with its map, its appendix subbook and
// nothing else changed.  The book's lock held.
void select(OpenBook &s, int code) {
    // Callers go through select() at the start of each stretch of work under the lock, because
    // another thread may have closed the book or made a different subbook current since the last
    // one.
    if (!s.open) fail(VORN_ERR_BOOK_UNBOUND, "the book is closed");
    if (code < 0 || code >= int(s.subbooks.size())) fail(VORN_ERR_NO_SUCH_SUBBOOK);
    // Taken before vorn_set_subbook() moves current_subbook; afterwards the comparison would find
    // no difference and the appendix would not follow the book.
    const bool changed = s.book.current_subbook != &s.book.subbooks[code];
    if (vorn_set_subbook(&s.book, code) < 0)
        fail_library("subbook " + clean(vorn_subbook_directory2(&s.book, code)));
    SubbookState &sub = s.subbooks[std::size_t(code)];
    // Maps are loaded at the first selection of a subbook, so opening a book with many subbooks
    // reads no default map that is not needed. open_book() selects those with a given map at once,
    // which loads them early.
    if (!sub.map_loaded) {
        if (!sub.map.empty()) {
            // A map the user named must load, or the call fails with its path. A default map is a
            // convenience, and its absence is no error.
            if (vorn_load_gaiji_map(&s.book, sub.map.c_str()) < 0) fail_library(sub.map);
        } else {
            char path[VORN_PATH_LIMIT + 64];
            // Restores vorn_error after the search for a default map, so that finding none does
            // not look like a failure of the call that happened to select the subbook.
            const KeptError kept;
            // A default map that cannot be read leaves the characters unmapped.
            if (vorn_find_gaiji_map(&s.book, path, int(sizeof path)) == 0) vorn_load_gaiji_map(&s.book, path);
        }
        sub.map_loaded = true;
    }
    if (changed && s.have_appendix) {
        // The appendix has subbooks of its own, matched to the book's by directory name. When none
        // matches, the appendix is left without a current subbook, so that the texts of the
        // subbook selected before are not used for this one.
        const KeptError kept;
        const int a = vorn_appendix_subbook2(&s.appendix, vorn_subbook_directory(&s.book));
        if (a < 0 || vorn_set_appendix_subbook(&s.appendix, a) < 0) vorn_unset_appendix_subbook(&s.appendix);
    }
}

// The font external characters are drawn in: 16 dots when the subbook has
// it, else its first; selected.  0 when it has none.  Subbook selected.
int select_default_font(OpenBook &s, int code) {
    SubbookState &sub = s.subbooks[std::size_t(code)];
    const KeptError kept;
    // The choice is made once per subbook and remembered. With fonts listed as 24, 16, 30, the
    // first round takes 24 because nothing is chosen yet, the second replaces it by 16, and the
    // third changes nothing. With 24, 30 the result stays 24. A failed or empty list leaves 0,
    // which means no font.
    if (sub.font_height < 0) {
        FontCode fonts[VORN_MAX_FONTS];
        const int count = vorn_font_list(&s.book, fonts);
        sub.font_height = 0;
        for (int i = 0; i < count; ++i)
            if (fonts[i] == VORN_FONT_16 || sub.font_height == 0) sub.font_height = fonts[i];
    }
    // glyph() and font_bitmap() select other heights on the same book, so the remembered font may
    // no longer be the current one and is selected again when it differs. If that fails the height
    // becomes 0, and later calls report no font without trying again.
    if (sub.font_height > 0 && vorn_font(&s.book) != sub.font_height && vorn_set_font(&s.book, sub.font_height) < 0)
        sub.font_height = 0;
    return sub.font_height;
}

// ---------------------------------------------------------------------------
// Entries

struct KeyData {
    // The key in the form the catalogue gives it, copied because the catalogue is thrown away once
    // the iterator has gone through it.
    std::string text;
    // index is a place in vexport::index_names and is turned into a name when Entry.keys is asked
    // for. A negative multi or multi_entry means that the key is not from a multi search, and
    // appears as None in Python.
    signed char index = 0, multi = -1, multi_entry = -1;
};

// Code and width together identify an external character: a narrow 0xA121 and a wide 0xA121 are
// two characters with separate texts and bitmaps.
struct GaijiData {
    int code = 0;
    int wide = 0;
    std::string text;  // the appendix's alternation text; empty: none
};

struct MediaData {
    int kind = 0;      // a VORN_MEDIA_ kind, 0: monochrome picture or positionless sound
    bool picture = true;
    // A picture is found by position alone; last matters for sounds, whose data runs from position
    // to last.
    Position position{}, last{};
};

// An entry as read: its events, and what they refer to, resolved while the
// book's lock was held; rendered on demand.
struct EntryData {
    // Complete once read_entry() returns: rendering needs nothing more from the book, takes no
    // lock and works after the book is closed. Heading and text share the lists of external
    // characters and media.
    Position position{}, heading_position{};
    bool has_heading = true;  // menus and copyright notices have none
    vorn_render::Entry text, heading;
    std::vector<GaijiData> gaiji;
    std::vector<MediaData> media;
    std::vector<KeyData> keys;
};

// The appendix's text for an external character the map does not give.
std::string alternation_text(OpenBook &s, int wide, int code) {
    if (!s.have_appendix) return {};
    // The library writes into this buffer without being told its size, so it has to be as large as
    // the library's own workspace constant. A character without an alternation gives a negative
    // result, which becomes an empty text here and not an error.
    char text[VORN_WORKSPACE_SIZE] = {};
    const KeptError kept;
    const int r = wide ? vorn_wide_alt_character_text(&s.appendix, code, text)
                       : vorn_narrow_alt_character_text(&s.appendix, code, text);
    return r < 0 ? std::string() : clean(text);
}

// Appends to the lists in d without clearing them. read_entry() calls it for the heading and then
// for the text, so a character found in both is listed once, at the place of its first appearance.
// The book's lock must be held, since the appendix is asked for texts.
void resolve(OpenBook &s, const vorn_render::Entry &entry, EntryData &d) {
    for (const vorn_render::Event &e : entry.events) {
        if (e.kind == vorn_render::EventKind::external) {
            const bool seen = std::any_of(d.gaiji.begin(), d.gaiji.end(),
                                          [&](const GaijiData &g) { return g.code == e.value && g.wide == e.wide; });
            // The appendix is asked once per distinct character, however often the entry uses it,
            // and the answer is kept for the renderings made later.
            if (!seen) d.gaiji.push_back({e.value, e.wide, alternation_text(s, e.wide, e.value)});
            continue;
        }
        const bool picture = e.kind == vorn_render::EventKind::picture_start;
        // Events other than external characters and the starts of pictures and sounds refer to
        // nothing that has to be resolved.
        if (!picture && e.kind != vorn_render::EventKind::sound_start) continue;
        const bool seen = std::any_of(d.media.begin(), d.media.end(), [&](const MediaData &m) {
            return m.picture == picture && m.kind == e.value && same(m.position, e.position);
        });
        // Two events are the same medium when sort, kind and start position agree. An icon
        // repeated ten times in an entry is therefore listed once.
        if (!seen) d.media.push_back({e.value, picture, e.position, e.last});
    }
}

// Reads the entry whose text is at d.position and heading at
// d.heading_position.  Subbook selected, the book's lock held.
void read_entry(OpenBook &s, EntryData &d) {
    // The text is read before the heading, because the heading is usually cut from it. If either
    // read fails the call throws and the entry is not to be used, as its lists may be incomplete.
    Appendix *app = appendix_of(s);
    if (vorn_render::read_text(&s.book, app, s.recorder, d.position, d.text) < 0)
        fail_library("entry " + vorn_render::position_text(d.position));
    if (d.has_heading) {
        // Most headings are the first line of their entry's text.
        if (!same(d.heading_position, d.position) || !vorn_render::first_line(d.text, d.heading)) {
            // Reached when the heading lies somewhere else than the text, or when first_line()
            // cannot produce one from the text. It costs a second read of the book.
            if (vorn_render::read_heading(&s.book, app, s.recorder, d.heading_position, d.heading) < 0)
                fail_library("heading " + vorn_render::position_text(d.heading_position));
        }
        resolve(s, d.heading, d);
    }
    resolve(s, d.text, d);
}

// Every key of every index of the current subbook, grouped by entry in
// text order: vexport's catalogue.  An index that cannot be read fails.
void collect_keys(OpenBook &s, vexport::KeyCatalogue &catalogue) {
    // Holds the first damaged index. The failure is built inside the callback because it takes its
    // code from vorn_error, which reading the next index may overwrite; it is thrown after
    // collect() has returned, so that no exception passes through the collecting code.
    std::optional<Failure> damaged;
    catalogue.clear();
    catalogue.collect(&s.book, [&damaged](int index) {
        if (!damaged)
            damaged = library_failure(std::string(vexport::index_names[index]) + " index");
    });
    // A catalogue with an index missing would silently leave out entries, so one damaged index
    // fails the whole collection.
    if (damaged) throw *damaged;
    catalogue.number(1);
}

// ---------------------------------------------------------------------------
// Python classes

struct PySubbook {
    // Carries its own copies of title and directory, so both can be read without the book's lock
    // and after close().
    BookPtr state;
    int code = 0;
    std::string title, directory;
};

// Made by search() with rank 0 and by lookup() with a rank from 1. The rank is what tells the two
// apart: while it is 0, match, reason and preview come out as None in Python.
struct PyHit {
    BookPtr state;
    int code = 0;
    Hit hit{};
    std::string heading;
    std::optional<Failure> heading_failure;  // raised when the heading is asked for
    // Hits of the look-up layer: rank from 1 (0: a search's hit), how the
    // entry was reached, and its first lines.
    int rank = 0;
    vorn_lookup::Match match = vorn_lookup::Match::exact;
    std::string reason, preview;
};

// The entry's data is shared rather than copied, since callbacks and copies of the entry refer to
// the same lists. An empty optional means not rendered yet, which is different from a rendering
// that is an empty string.
struct PyEntry {
    BookPtr state;
    int code = 0;
    std::shared_ptr<EntryData> data;
    // Rendered once, on first use.
    std::optional<std::string> text, heading, html;
};

// Holds values alone and no BookPtr, so keys that are kept do not keep the book in memory.
struct PyKey {
    std::string text;
    std::string index;
    int multi = -1, multi_entry = -1;
};

struct PyReference {
    std::string text;
    Position target{};
    bool link = false;
};

// Keeps the book and the subbook number beside the character, because image() has to select that
// subbook again before it can reach the font.
struct PyGaiji {
    BookPtr state;
    int subbook = 0;
    GaijiData data;
};

// What was learned from the entry's event is enough to describe the medium; the book is needed
// again when read() fetches its bytes.
struct PyMedia {
    BookPtr state;
    int subbook = 0;
    MediaData data;
};

// A height and a subbook, not an open font: the font is selected again under the lock for each
// glyph, so several Font objects of one book can be used in turn.
struct PyFont {
    BookPtr state;
    int subbook = 0;
    int height = 0;
};

// The Python objects of an entry's external characters or media.
template <class Out, class In>
std::vector<Out> objects_of(const PyEntry &e, const std::vector<In> &items) {
    // The braces fill the result by position, so a type used as Out must declare the book, the
    // subbook number and the data in this order, as PyGaiji and PyMedia do.
    std::vector<Out> out;
    out.reserve(items.size());
    for (const In &x : items) out.push_back({e.state, e.code, x});
    return out;
}

std::string placeholder_of(const GaijiData &g) { return vorn_render::placeholder(g.wide, g.code); }

// Links of the plain and HTML renderings: external characters as the
// appendix gives them; the rest through the optional Python callables.
vorn_render::Links links_for(const EntryData &d) {
    vorn_render::Links l;
    // The function keeps a reference to d, so the links must not outlive the entry they were made
    // for. The texts were fetched when the entry was read; rendering looks them up here without
    // going to the appendix.
    l.external_text = [&d](int wide, int code) {
        for (const GaijiData &g : d.gaiji)
            if (g.wide == wide && g.code == code) return g.text;
        return std::string();
    };
    return l;
}

// The plain rendering of one of an entry's texts, made once into cache.
const std::string &plain(const EntryData &d, const vorn_render::Entry &entry, std::optional<std::string> &cache) {
    // Needs no lock, because the events and the appendix texts are already in d. Later calls
    // return the cached string, by a reference that lasts as long as the cache it was given.
    if (!cache) {
        cache.emplace();
        vorn_render::to_plain(entry, links_for(d), *cache);
    }
    return *cache;
}

const std::string &entry_text(PyEntry &e) { return plain(*e.data, e.data->text, e.text); }
const std::string &entry_heading(PyEntry &e) { return plain(*e.data, e.data->heading, e.heading); }

const char *media_kind_name(const MediaData &m) {
    // A picture whose kind is 0 falls through both tests to "picture", the name of monochrome
    // pictures. read() on Media knows the same kinds and refuses the ones without bytes.
    if (m.picture) return m.kind == VORN_MEDIA_BMP ? "bmp" : m.kind == VORN_MEDIA_JPEG ? "jpeg" : "picture";
    return m.kind == VORN_MEDIA_WAVE ? "wave" : m.kind == VORN_MEDIA_MIDI ? "midi" : "sound";
}

// A Python callable as a link function of the renderer; its exceptions
// come out of the rendering.
std::function<std::string(const py::object &)> url_caller(const py::object &f) {
    // The callable is held by value, so the link function owns a reference to it. The GIL must be
    // held when the function runs, which is why HTML is rendered outside of any Library scope.
    return [f](const py::object &arg) -> std::string {
        py::object r = f(arg);
        // None means no link and becomes an empty URL. Other results go through str(), so a path
        // or URL object works as well as a str.
        if (r.is_none()) return {};
        return py::cast<std::string>(py::str(r));
    };
}

std::string render_html(PyEntry &e, const py::object &gaiji_url, const py::object &reference_url,
                        const py::object &media_url) {
    // Runs with the GIL held and without the book's lock. The callables may therefore read from
    // the same book, for example call image() or read() on the object they are given; with the
    // lock held that would block for good.
    vorn_render::Links l = links_for(*e.data);
    const int subbook = e.code;
    BookPtr state = e.state;
    auto data = e.data;
    if (!gaiji_url.is_none()) {
        auto call = url_caller(gaiji_url);
        // Hands the callable the stored character, with its appendix text. A character that is not
        // in the list is still passed on, built from width and code with an empty text.
        l.external_url = [call, data, state, subbook](int wide, int code) {
            for (const GaijiData &g : data->gaiji)
                if (g.wide == wide && g.code == code) return call(py::cast(PyGaiji{state, subbook, g}));
            return call(py::cast(PyGaiji{state, subbook, {code, wide, {}}}));
        };
    }
    if (!reference_url.is_none()) {
        auto call = url_caller(reference_url);
        l.reference_url = [call](const Position &target) { return call(py::cast(target)); };
    }
    if (!media_url.is_none()) {
        auto call = url_caller(media_url);
        // One function serves pictures and sounds. The callable gets the Media found by sort, kind
        // and start position, or one made on the spot from the arguments when the list has none.
        auto find = [call, data, state, subbook](bool picture, int kind, const Position &p, const Position &last) {
            for (const MediaData &m : data->media)
                if (m.picture == picture && m.kind == kind && same(m.position, p))
                    return call(py::cast(PyMedia{state, subbook, m}));
            return call(py::cast(PyMedia{state, subbook, {kind, picture, p, last}}));
        };
        // The renderer gives a picture a single position, which is passed as start and end alike;
        // Media.last is None for pictures, so the second value does not show in Python.
        l.picture_url = [find](int kind, const Position &p) { return find(true, kind, p, p); };
        l.sound_url = [find](int kind, const Position &first, const Position &last) {
            return find(false, kind, first, last);
        };
    }
    std::string out;
    vorn_render::to_html(e.data->text, l, out);
    return out;
}

py::object make_entry(const BookPtr &state, int code, std::shared_ptr<EntryData> data) {
    // Creates a Python object and so needs the GIL: call it after the Library scope has closed.
    // The three empty braces are the renderings not made yet.
    return py::cast(PyEntry{state, code, std::move(data), {}, {}, {}});
}

// An entry read at position (heading at heading, or at position itself).
py::object read_entry_at(const BookPtr &state, int code, const Position &position,
                         std::optional<Position> heading_position, bool has_heading = true) {
    auto data = std::make_shared<EntryData>();
    data->position = position;
    // Without a heading position the text's own is used, and read_entry() then takes the first
    // line of the text as the heading.
    data->heading_position = heading_position.value_or(position);
    data->has_heading = has_heading;
    {
        // The scope ends before make_entry(), which gives the GIL back for the Python object. A
        // failure inside it leaves nothing behind but the data object, which goes with its shared
        // pointer.
        Library lock(*state);
        select(*state, code);
        read_entry(*state, *data);
    }
    return make_entry(state, code, std::move(data));
}

// ---------------------------------------------------------------------------
// Searches

std::vector<PyHit> collect_hits(const BookPtr &state, int code) {
    // The book's lock held; the search has been set up.
    std::vector<PyHit> hits;
    // Hits are fetched 64 at a time until a call gives none. With 130 hits that can be 64, 64, 2
    // and then 0; a short batch does not end the loop, only an empty one does.
    Hit buffer[64];
    for (;;) {
        const int n = vorn_hit_list(&state->book, buffer, 64);
        // A hit list that breaks off fails the whole search, since a partial list would look like
        // a complete one.
        if (n < 0) fail_library("hit list");
        if (n == 0) break;
        for (int i = 0; i < n; ++i) {
            PyHit h;
            h.state = state;
            h.code = code;
            h.hit = buffer[i];
            hits.push_back(std::move(h));
        }
    }
    // Headings are read and rendered now, while the lock is held. Hits can then be listed and
    // printed in Python without going back to the book.
    vorn_render::Entry heading;
    EntryData d;
    for (PyHit &h : hits) {
        if (vorn_render::read_heading(&state->book, appendix_of(*state), state->recorder, h.hit.heading, heading) < 0) {
            // The hit stands; its heading raises when asked for.
            h.heading_failure = library_failure("heading " + vorn_render::position_text(h.hit.heading));
            continue;
        }
        // The list belongs to one heading at a time. Clearing it keeps links_for() from searching
        // through the characters of all the hits before.
        d.gaiji.clear();
        resolve(*state, heading, d);
        vorn_render::to_plain(heading, links_for(d), h.heading);
    }
    return hits;
}

std::vector<PyHit> search(PySubbook &sub, const py::object &query, const std::string &method) {
    // The arguments are checked and copied into C++ strings first, with the GIL held. From the
    // Library line on no Python object may be touched.
    enum { exact, word, endword, keyword } kind;
    std::vector<std::string> words;
    if (method == "keyword") {
        kind = keyword;
        if (PyUnicode_Check(query.ptr())) {
            // split() without an argument splits at runs of white space and drops empty pieces, so
            // "  red   wine " gives two words. A blank string gives none and is refused below.
            for (py::handle w : query.attr("split")()) words.push_back(word_argument(w));
        } else if (py::isinstance<py::list>(query) || py::isinstance<py::tuple>(query)) {
            for (py::handle w : query) words.push_back(word_argument(w));
        } else {
            throw py::type_error("keywords must be a str or a list of str, not " +
                                 type_name(query));
        }
        if (words.empty()) fail(VORN_ERR_NO_WORDS);
        // The library takes a limited number of keywords, so a longer list is refused here before
        // the book is touched.
        if (words.size() > VORN_MAX_MULTI_ENTRIES) fail(VORN_ERR_TOO_MANY_WORDS);
    } else {
        std::string w = word_argument(query);
        if (method == "exact") {
            kind = exact;
        } else if (method == "word") {
            kind = word;
        } else if (method == "endword") {
            kind = endword;
        } else if (method == "glob") {
            // "abc*": a word search, "*abc" an end-word search (also with
            // both), otherwise an exact one.
            kind = exact;
            // "ca*" becomes a word search for "ca". "*ness" becomes an end-word search for "ness".
            // "*abc*" passes both tests, and the second one wins: an end-word search for "abc".
            // For "*" alone the first test leaves an empty word, which is why the second asks
            // again whether there is a first character.
            if (!w.empty() && w.back() == '*') {
                w.pop_back();
                kind = word;
            }
            if (!w.empty() && w.front() == '*') {
                w.erase(0, 1);
                kind = endword;
            }
        } else {
            throw py::value_error("unknown search method '" + method +
                                  "' (exact, word, endword, keyword or glob)");
        }
        words.push_back(std::move(w));
    }
    Library lock(*sub.state);
    OpenBook &s = *sub.state;
    select(s, sub.code);
    int r;
    if (kind == keyword) {
        // An array of C strings ended by a null pointer, which is how the library knows where the
        // words stop. The pointers lead into words, which must not change until the search call
        // has returned.
        std::vector<const char *> list;
        for (const std::string &w : words) list.push_back(w.c_str());
        list.push_back(nullptr);
        r = vorn_search_keyword(&s.book, list.data());
    } else {
        const char *w = words[0].c_str();
        r = kind == exact ? vorn_search_exactword(&s.book, w)
            : kind == word ? vorn_search_word(&s.book, w)
                           : vorn_search_endword(&s.book, w);
    }
    // The search and the collecting of its hits happen under one lock. The state of a search lives
    // in the Book, so letting go of the lock in between would let another thread's search replace
    // it.
    if (r < 0) fail_library();
    return collect_hits(sub.state, sub.code);
}

// ---------------------------------------------------------------------------
// The iterator of sub.entries()

struct EntryIterator {
    BookPtr state;
    int code = 0;
    // done means that fill() has nothing more to read. Entries in ready and a failure in pending
    // may still be waiting to be handed out, so next() looks at those first.
    bool started = false, done = false;
    vexport::KeyCatalogue catalogue;
    // The index of the first key whose entry has not been read yet.
    std::size_t next_key = 0;
    std::vector<std::shared_ptr<EntryData>> ready;
    // The index of the next entry to hand out; when it equals the size of ready, the batch is used
    // up.
    std::size_t next_ready = 0;
    // An entry that could not be read: raised once the entries before it
    // have been handed out.
    std::optional<Failure> pending;

    // The lock is taken once per batch and not per entry. Between two batches other threads can
    // read the book, and at most this many entries wait in memory.
    static constexpr std::size_t batch = 512;

    // Reads the next batch of entries, up to one that cannot be read.  The
    // book's lock held.
    void fill() {
        OpenBook &s = *state;
        if (!started) {
            // A subbook or indexes that cannot be read end the iteration
            // after raising.
            started = true;
            // done is set before the two calls that may throw and cleared after them. If either
            // throws, the step raises, and the following step finds done set and stops the
            // iteration.
            done = true;
            select(s, code);
            collect_keys(s, catalogue);
            done = false;
        } else {
            // The lock was free between batches, so the subbook has to be selected again. If the
            // book has been closed meanwhile this raises, and it does so again at the next step,
            // since done is still false.
            select(s, code);
        }
        ready.clear();
        next_ready = 0;
        const std::vector<vexport::KeyRecord> &keys = catalogue.keys;
        while (next_key < keys.size() && ready.size() < batch && !pending) {
            // Keys of one entry stand next to each other, so k runs to the end of their group.
            // With texts at 5:10, 5:10 and 5:20, the first round has next_key 0 and k 2 and makes
            // one entry with two keys; the second starts at 2. The heading comes from the first
            // key of the group.
            std::size_t k = next_key;
            while (k < keys.size() && same(keys[k].text, keys[next_key].text)) ++k;
            auto d = std::make_shared<EntryData>();
            d->position = keys[next_key].text;
            d->heading_position = keys[next_key].heading;
            for (std::size_t x = next_key; x < k; ++x)
                d->keys.push_back({std::string(catalogue.key(keys[x])), keys[x].index, keys[x].multi, keys[x].multi_entry});
            // Moved on before the entry is read. If reading fails, the damaged entry is already
            // behind, and the next batch starts after it instead of failing on it again.
            next_key = k;
            try {
                read_entry(s, *d);
                ready.push_back(std::move(d));
            } catch (Failure &f) {
                // Kept rather than thrown, so that the good entries already in ready are handed
                // out first. It also ends the loop, which keeps the failure in its place in the
                // text order.
                pending = std::move(f);
            }
        }
        // The last key has been used, possibly by an entry that failed. A subbook without keys
        // arrives here at once, with both numbers 0, and the iteration ends without an entry.
        if (next_key == keys.size()) {
            catalogue = vexport::KeyCatalogue();  // its memory goes
            next_key = 0;
            done = true;
        }
    }

    py::object next() {
        // The order of the tests gives the order of events: entries that are ready, then the
        // failure that came after them, then the end, and a new batch when none of these applies.
        if (next_ready == ready.size()) {
            if (pending) {
                // Taken out before it is thrown, so that the failure is raised once and the next
                // step goes on with the entry after it.
                Failure f = std::move(*pending);
                pending.reset();
                throw f;
            }
            if (done) throw py::stop_iteration();
            {
                Library lock(*state);
                fill();
            }
            // An empty batch means that its first entry failed or that there were no keys. pending
            // or done is then set, so the repeated call throws and goes no deeper.
            if (next_ready == ready.size()) return next();  // a failure first, or the end
        }
        return make_entry(state, code, std::move(ready[next_ready++]));
    }
};

// ---------------------------------------------------------------------------
// Fonts

// Makes the font of the given height of the subbook current.  The book's
// lock held.
void select_font(OpenBook &s, int subbook, int height) {
    select(s, subbook);
    // The font is switched when it is not the current one already. select() comes first because
    // the font belongs to the current subbook.
    if (vorn_font(&s.book) != height && vorn_set_font(&s.book, height) < 0) fail_library();
}

// The bitmap of one character of a font, selected.  The book's lock held.
std::string font_bitmap(OpenBook &s, int subbook, int height, int code, int wide, int &width) {
    select_font(s, subbook, height);
    // The chosen default must be selected again when it is next used.
    width = wide ? vorn_wide_font_width(&s.book) : vorn_narrow_font_width(&s.book);
    if (width < 0) fail_library();
    // Rows are padded to whole bytes. A character 12 dots wide needs (12 + 7) / 8 = 2 bytes a row,
    // so 32 bytes at height 16. The library writes into the buffer without being told its size, so
    // width and height must be those of the font selected above.
    std::string bitmap(std::size_t((width + 7) / 8 * height), '\0');
    const int r = wide ? vorn_wide_font_character_bitmap(&s.book, code, bitmap.data())
                       : vorn_narrow_font_character_bitmap(&s.book, code, bitmap.data());
    if (r < 0) fail_library(vorn_render::placeholder(wide, code));
    return bitmap;
}

py::object glyph(BookPtr state, int subbook, int height, int code, int wide, const std::string &format) {
    // The format is checked before the lock is taken, so a misspelt one costs no read. The last
    // branch of the conversion below relies on this list, as it takes what is left to be XPM.
    if (format != "gif" && format != "xbm" && format != "xpm" && format != "bitmap" && format != "rows")
        throw py::value_error("unknown image format '" + format + "' (gif, xbm, xpm, bitmap or rows)");
    // Character codes are two bytes; a larger number from Python is refused here as a missing
    // bitmap.
    if (code < 0 || code > 0xFFFF) fail(VORN_ERR_NO_SUCH_BITMAP, "character code out of range");
    int width = 0;
    std::string bitmap;
    {
        // The bitmap is copied out under the lock. Turning it into an image or into rows needs no
        // book, and the rows need the GIL.
        Library lock(*state);
        bitmap = font_bitmap(*state, subbook, height, code, wide, width);
    }
    if (format == "bitmap") return py::bytes(bitmap);
    if (format == "rows") {
        // Bytes per row, as in font_bitmap(). The leftmost dot is the highest bit: for a width of
        // 16, the dot x = 9, y = 1 is in byte 1 * 2 + 9 / 8 = 3, shifted right by 7 - 9 % 8 = 6.
        const int stride = (width + 7) / 8;
        py::list rows;
        for (int y = 0; y < height; ++y) {
            py::list row;
            for (int x = 0; x < width; ++x)
                row.append(py::bool_((static_cast<unsigned char>(bitmap[std::size_t(y * stride + x / 8)]) >>
                                      (7 - x % 8)) & 1));
            rows.append(row);
        }
        return rows;
    }
    // Images of one character are small: a buffer of a few kilobytes holds
    // the largest (48 dots, XPM).
    std::string out(std::size_t(8 + 64 * 49 * 4), '\0');
    int n = format == "gif"   ? vorn_bitmap_to_gif(out.data(), bitmap.data(), width, height)
            : format == "xbm" ? vorn_bitmap_to_xbm(out.data(), bitmap.data(), width, height)
                              : vorn_bitmap_to_xpm(out.data(), bitmap.data(), width, height);
    // n is the length of the image, and the buffer is cut to it. A negative result gives empty
    // bytes.
    out.resize(std::size_t(std::max(n, 0)));
    return py::bytes(out);
}

// ---------------------------------------------------------------------------
// Reprs

std::string py_repr_str(const std::string &s) { return py::cast<std::string>(py::repr(py::str(s))); }

std::string position_repr(const Position &p) {
    // The longest result has eight hexadecimal digits for both numbers: 11 + 8 + 4 + 8 + 1 = 32
    // characters and the ending NUL, well inside the buffer. The form can be typed back into
    // Python as it is.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Position(0x%x, 0x%x)", unsigned(p.page), unsigned(p.offset));
    return buffer;
}

Position parse_position(const std::string &text) {
    // "page:offset" in hexadecimal, as vquery shows positions.
    const auto colon = text.find(':');
    // Gives -1 for a part that is not hexadecimal or is over its limit, so one test below covers
    // both. "5b:23e" gives page 91 and offset 574. "5b:800" is refused, as 0x800 = 2048 is one
    // more than the last offset in a page.
    auto number = [&](std::string_view part, long long limit) -> long long {
        long long v = -1;
        return vorn_render::parse_hex(part, 8, &v) && v <= limit ? v : -1;
    };
    // Both stay -1 when there is no colon, so a lone number is refused as well.
    long long page = -1, offset = -1;
    if (colon != std::string::npos) {
        page = number(std::string_view(text).substr(0, colon), 0x7FFFFFFF);
        offset = number(std::string_view(text).substr(colon + 1), VORN_PAGE_SIZE - 1);
    }
    if (page < 0 || offset < 0)
        throw py::value_error("not a position: " + py_repr_str(text) + " (page:offset in hexadecimal, as 5b:23e)");
    return Position{int(page), int(offset)};
}

Position make_position(long long page, long long offset) {
    // The arguments are long long so that a number too large for an int is seen and reported here;
    // narrowed earlier it could have turned into a different, valid-looking page. Unpickling goes
    // through the same checks.
    if (page < 0 || page > 0x7FFFFFFF) throw py::value_error("page out of range: " + std::to_string(page));
    if (offset < 0 || offset >= VORN_PAGE_SIZE)
        throw py::value_error("offset out of range (0 to 2047): " + std::to_string(offset));
    return Position{int(page), int(offset)};
}

// ---------------------------------------------------------------------------
// open()

struct PyBook {
    BookPtr state;
    std::vector<PySubbook> subbooks;

    void check_open() const {
        if (!state->open) fail(VORN_ERR_BOOK_UNBOUND, "the book is closed");
    }
    void close() {
        // Waits until a thread that is reading the book has finished, with the GIL released
        // meanwhile. The OpenBook itself stays as long as hits, entries or other objects refer to
        // it.
        Library lock(*state);
        state->close();
    }
};

// Works in four steps: the arguments become C++ values with the GIL held, the book is bound under
// the lock, the keys of maps are matched to subbooks with the GIL back, and the given maps are
// loaded under the lock again. The matching cannot come earlier, because it needs the list of
// subbooks.
PyBook *open_book(const py::object &path, const py::object &appendix, const py::object &maps) {
    auto state = std::make_shared<OpenBook>();
    state->path = path_argument(path, "path");
    std::string appendix_path;
    if (!appendix.is_none()) appendix_path = path_argument(appendix, "appendix");
    // maps: one file for every subbook, or a dict from subbook directory
    // (or number from 0) to file.
    std::string every_map;
    // The keys stay Python objects until the subbooks are known; the paths are converted at once,
    // so a bad path fails before the book is opened.
    std::vector<std::pair<py::object, std::string>> named_maps;
    if (!maps.is_none()) {
        if (py::isinstance<py::dict>(maps)) {
            for (auto item : py::reinterpret_borrow<py::dict>(maps))
                named_maps.emplace_back(py::reinterpret_borrow<py::object>(item.first),
                                        path_argument(py::reinterpret_borrow<py::object>(item.second), "map"));
        } else {
            every_map = path_argument(maps, "maps");
        }
    }
    // Owned here until release() at the end, so that an exception from any step in between frees
    // the book and, with the last BookPtr, the library's records.
    auto book = std::make_unique<PyBook>();
    {
        Library lock(*state);
        OpenBook &s = *state;
        // When binding fails, open is still false. The shared state goes as the exception unwinds,
        // after the lock in this block has been let go.
        if (vorn_bind(&s.book, s.path.c_str()) < 0) fail_library(clean(s.path.c_str()));
        s.open = true;
        if (!appendix_path.empty()) {
            if (vorn_bind_appendix(&s.appendix, appendix_path.c_str()) < 0) {
                // Saved before close(), whose library calls may change vorn_error; the user should
                // see why the appendix failed.
                const int code = vorn_error;
                s.close();
                fail(code, clean(appendix_path.c_str()));
            }
            s.have_appendix = true;
        }
        const int count = vorn_subbook_count(&s.book);
        // Sized once and not changed afterwards, so a valid subbook number stays a valid index. A
        // negative count becomes an empty book.
        s.subbooks.resize(std::size_t(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            SubbookState &sub = s.subbooks[std::size_t(i)];
            // A single map is given to each subbook. Entries of a dict are filled in further down,
            // and subbooks not named there keep an empty string, which makes select() look for a
            // default map.
            sub.map = every_map;
            sub.title = clean(vorn_subbook_title2(&s.book, i));
            sub.directory = clean(vorn_subbook_directory2(&s.book, i));
            book->subbooks.push_back({state, i, sub.title, sub.directory});
        }
    }
    for (auto &[key, file] : named_maps) {
        int found = -1;
        if (PyUnicode_Check(key.ptr())) {
            // Directories are compared without regard to case, so "honmon" finds a subbook stored
            // as "HONMON". A number counts from 0, as Subbook.index does. Keys of other types find
            // nothing and are reported below.
            const std::string name = py::cast<std::string>(key);
            for (const PySubbook &sub : book->subbooks)
                if (strcasecmp(sub.directory.c_str(), name.c_str()) == 0) found = sub.code;
        } else if (py::isinstance<py::int_>(key)) {
            const long long n = py::cast<long long>(key);
            if (n >= 0 && n < (long long)book->subbooks.size()) found = int(n);
        }
        if (found < 0) {
            // Built while the GIL is held, since repr() runs Python code; the block below releases
            // the GIL in order to close the book.
            const std::string message = "maps: no such subbook: " + py::cast<std::string>(py::repr(key));
            {
                Library lock(*state);
                state->close();
            }
            throw py::value_error(message);
        }
        state->subbooks[std::size_t(found)].map = file;
    }
    {
        // Maps given are loaded now, so that a map that cannot be read
        // fails here rather than at the first entry.
        Library lock(*state);
        OpenBook &s = *state;
        try {
            // Selecting is what loads a map. Subbooks without a given map are skipped, and their
            // default maps wait until they are first used.
            for (std::size_t i = 0; i < s.subbooks.size(); ++i)
                if (!s.subbooks[i].map.empty()) select(s, int(i));
        } catch (...) {
            // Closed explicitly while the lock is held, then the same exception goes on to the
            // caller.
            s.close();
            throw;
        }
    }
    book->state = std::move(state);
    // The pointer passes to Python, which deletes the object later; the take_ownership policy in
    // the definition of open() is the other half of this.
    return book.release();
}

// A subbook's availability of something: presence tests of the current
// subbook, 0 also for "cannot tell".
int presence(PySubbook &sub, int (*test)(Book *)) {
    // select() runs before the guard is made, so a closed or unreadable subbook still raises. A
    // failing test does not: its error is put back, and callers compare the result with 0.
    Library lock(*sub.state);
    select(*sub.state, sub.code);
    const KeptError kept;
    const int r = test(&sub.state->book);
    return r;
}

// The look-up layer, one for the process: its tagger and transliterators
// are made once.  It is used by one thread at a time (layer_mutex, taken
// after the book's lock).
std::mutex &layer_mutex() {
    static std::mutex *m = new std::mutex;  // lives past interpreter finalization
    // The order is the book's lock first and this one second. Code that took them the other way
    // round could block against a look-up in another thread.
    return *m;
}

vorn_lookup::Lookup &layer(std::vector<std::string> &notices) {
    static vorn_lookup::Lookup *lookup = new vorn_lookup::Lookup;  // lives past interpreter finalization
    // The layer is shared, but notices belongs to one call of lookup(), so the function is
    // replaced on each use. layer_mutex must be held, as both the options and the first
    // construction are shared. Notices are gathered as text because warnings cannot be issued
    // without the GIL.
    lookup->options().warn = [&notices](const std::string &why) { notices.push_back(why); };
    return *lookup;
}

// The ranked look-up of query in the given subbooks of one book.
std::vector<PyHit> lookup(const BookPtr &state, const std::vector<int> &codes, const py::object &query, long long limit) {
    if (!PyUnicode_Check(query.ptr()))
        throw py::type_error("a query must be a str, not " + type_name(query));
    // Tested as a signed number, before the conversion to size_t below would turn -1 into a huge
    // limit.
    if (limit < 1) throw py::value_error("limit must be at least 1");
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(query.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    // Copied, because the characters belong to the Python str and are used after the GIL has been
    // released.
    const std::string q(data, std::size_t(size));
    std::vector<PyHit> out;
    std::vector<std::string> notices;
    std::string error;
    bool refused = false;
    int damage = 0;
    {
        Library lock(*state);
        OpenBook &s = *state;
        std::vector<vorn_lookup::Source> sources;
        // Selecting each subbook once loads its map, which the layer's
        // headings and previews use.
        for (int code : codes) {
            select(s, code);
            // The order of codes is the order in which the layer sees the subbooks. The sources
            // point into the open book, so they are valid only within this block.
            sources.push_back({&s.book, code, s.subbooks[std::size_t(code)].directory});
        }
        std::lock_guard<std::mutex> layer_lock(layer_mutex());
        vorn_lookup::Lookup &l = layer(notices);
        // Limits above 1048576 are cut to that number, so that any value Python passes fits the
        // layer's option.
        l.options().limit = std::size_t(std::min<long long>(limit, 1 << 20));
        std::vector<vorn_lookup::Hit> hits;
        // Refusal and damage are kept apart and noted here, then raised after the GIL is back: a
        // refused query is the caller's mistake, a damage code is a failure of the book.
        refused = l.run(q, sources, hits, &error) < 0;
        damage = l.damage_code();
        // The function refers to the local notices, which are gone once this call returns, while
        // the layer lives on.
        l.options().warn = nullptr;
        for (vorn_lookup::Hit &h : hits) {
            PyHit p{state, h.subbook, Hit{h.heading, h.text}, {}, {}, h.rank, h.match, std::move(h.reason), {}};
            // The layer's texts are cleaned before they become Python strings, since bytes that
            // are not valid UTF-8 would make the conversion fail.
            vorn_render::clean_utf8(h.heading_text, p.heading);
            vorn_render::clean_utf8(h.preview, p.preview);
            out.push_back(std::move(p));
        }
    }
    if (!notices.empty()) {
        // Issued after both locks are released, since a warning runs Python code. A program that
        // turns warnings into errors gets its exception from here, before the result is looked at.
        py::object warn = py::module_::import("warnings").attr("warn");
        for (const std::string &n : notices) warn("vorn: " + n, py::handle(PyExc_RuntimeWarning), 2);
    }
    // Ranked hits are returned only when neither test applies. A damaged index raises even if hits
    // were found, so an incomplete ranking is not mistaken for a full one.
    if (refused) throw py::value_error(error);
    // A damaged index is the book's failure, as a search's would be.
    if (damage != 0) fail(damage, "lookup");
    return out;
}

// The (first, last) codes of a font's narrow or wide characters, or None.
py::object font_range(const PyFont &f, bool wide) {
    // Both stay -1 unless the font has characters of the asked width, and a negative value on
    // either side gives None.
    int start = -1, end = -1;
    {
        Library lock(*f.state);
        // select_font() raises when the font cannot be selected; the questions after the guard
        // only lead to None.
        select_font(*f.state, f.subbook, f.height);
        Book *b = &f.state->book;
        const KeptError kept;
        if (wide ? vorn_have_wide_font(b) : vorn_have_narrow_font(b)) {
            start = wide ? vorn_wide_font_start(b) : vorn_narrow_font_start(b);
            end = wide ? vorn_wide_font_end(b) : vorn_narrow_font_end(b);
        }
    }
    if (start < 0 || end < 0) return py::none();
    return py::make_tuple(start, end);
}

// The menu or the copyright notice as an entry without a heading, or None.
py::object special_entry(PySubbook &sub, int (*have)(Book *), int (*where)(Book *, Position *), const char *what) {
    // Asks for the position in one locked stretch and reads the entry in another, because
    // read_entry_at() takes the lock itself. If another thread closes the book in between, the
    // second stretch raises as usual.
    Position p{};
    bool present = false;
    {
        Library lock(*sub.state);
        select(*sub.state, sub.code);
        {
            const KeptError kept;
            present = have(&sub.state->book) != 0;
        }
        // A notice that is said to be present but has no position is an error, unlike one that is
        // absent, which gives None.
        if (present && where(&sub.state->book, &p) < 0) fail_library(what);
    }
    if (!present) return py::none();
    // No heading position and has_heading false: nothing is read as a heading, and
    // heading_position is None in Python.
    return read_entry_at(sub.state, sub.code, p, std::nullopt, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// The module

PYBIND11_MODULE(_vorn, m) {
    m.doc() = "The extension behind the vorn package; use vorn itself.";
    m.attr("__version__") = std::to_string(VORN_VERSION_MAJOR) + "." + std::to_string(VORN_VERSION_MINOR) + "." +
                            std::to_string(VORN_VERSION_PATCH);
    // Set once at import for the whole library. Search words are handed over as UTF-8 and texts
    // are taken as UTF-8, so changing it later would break both directions.
    kanji_mode = VORN_KANJI_UTF8;

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Exceptions other than Failure leave this function again, and pybind11 offers them to
            // its next translator. Python errors, TypeError and ValueError raised above therefore
            // arrive unchanged.
            if (p) std::rethrow_exception(p);
        } catch (const Failure &f) {
            raise_failure(f);
        }
    });

    m.def(
        "_set_error_classes",
        [](py::object error, py::object file, py::object argument, py::object memory) {
            // release() keeps one reference to each class for good, as the pointers have no owner
            // that could drop it. The order here has to follow the fields of ErrorClasses.
            error_classes = {error.release().ptr(), file.release().ptr(), argument.release().ptr(),
                             memory.release().ptr()};
        },
        "For the package: the exception classes the extension raises.");
    m.def(
        "error_message", [](int code) { return std::string(vorn_error_message2(code)); }, "code"_a,
        "The library's message for an error code.");

    py::class_<Position>(m, "Position",
                         "A place in a subbook's text: a 2048-byte page (from 1) and an offset in it.\n\n"
                         "Printed as page:offset in hexadecimal (``5b:23e``) and parsed from that form:\n"
                         "``Position(0x5b, 0x23e) == Position('5b:23e')``.  Immutable, hashable, ordered\n"
                         "by place in the text.")
        .def(py::init(&make_position), "page"_a, "offset"_a)
        .def(py::init(&parse_position), "text"_a)
        .def_static("parse", &parse_position, "text"_a, "A position from its page:offset form, as 5b:23e.")
        .def_property_readonly("page", [](const Position &p) { return p.page; }, "The page, from 1.")
        .def_property_readonly("offset", [](const Position &p) { return p.offset; }, "The offset in the page, 0 to 2047.")
        .def("__str__", &vorn_render::position_text)
        .def("__repr__", &position_repr)
        .def("__eq__", [](const Position &a, const Position &b) { return same(a, b); }, py::is_operator())
        .def("__ne__", [](const Position &a, const Position &b) { return !same(a, b); }, py::is_operator())
        .def("__lt__", [](const Position &a, const Position &b) { return before(a, b); }, py::is_operator())
        .def("__le__", [](const Position &a, const Position &b) { return !before(b, a); }, py::is_operator())
        .def("__gt__", [](const Position &a, const Position &b) { return before(b, a); }, py::is_operator())
        .def("__ge__", [](const Position &a, const Position &b) { return !before(a, b); }, py::is_operator())
        .def("__hash__", [](const Position &p) { return py::hash(py::make_tuple(p.page, p.offset)); })
        .def(py::pickle([](const Position &p) { return py::make_tuple(p.page, p.offset); },
                        [](const py::tuple &t) {
                            // The size is checked before the items are used, and make_position()
                            // checks the ranges, so a damaged pickle cannot produce a position
                            // outside the limits.
                            if (t.size() != 2) throw py::value_error("bad Position state");
                            return make_position(t[0].cast<long long>(), t[1].cast<long long>());
                        }));

    py::class_<PyKey>(m, "Key", "An index key that leads to an entry.")
        .def_readonly("text", &PyKey::text, "The key as text, in reading order.")
        .def_readonly("index", &PyKey::index,
                      "The index it is in: 'word', 'alphabet-word', 'kana-word', 'endword', 'alphabet-endword',\n"
                      "'kana-endword', 'keyword', 'multi-word', 'multi-endword' or 'multi-keyword'.")
        .def_property_readonly(
            "multi", [](const PyKey &k) -> py::object { return k.multi < 0 ? py::object(py::none()) : py::object(py::int_(k.multi)); },
            "The multi search's number (multi indexes), else None.")
        .def_property_readonly(
            "multi_entry",
            [](const PyKey &k) -> py::object { return k.multi_entry < 0 ? py::object(py::none()) : py::object(py::int_(k.multi_entry)); },
            "The multi search entry's number (multi indexes), else None.")
        .def("__str__", [](const PyKey &k) { return k.text; })
        .def("__eq__", [](const PyKey &a, const PyKey &b) {
            // The same four fields go into the hash below. A field added to one must be added to
            // the other, or equal keys could land in different places of a set.
            return a.text == b.text && a.index == b.index && a.multi == b.multi && a.multi_entry == b.multi_entry;
        }, py::is_operator())
        .def("__hash__", [](const PyKey &k) { return py::hash(py::make_tuple(k.text, k.index, k.multi, k.multi_entry)); })
        .def("__repr__", [](const PyKey &k) { return "Key(" + py_repr_str(k.text) + ", " + py_repr_str(k.index) + ")"; });

    py::class_<PyReference>(m, "Reference", "A reference of an entry to another place of its subbook.")
        .def_readonly("text", &PyReference::text, "The text the reference is written on.")
        .def_readonly("target", &PyReference::target, "The Position it leads to.")
        .def_readonly("link", &PyReference::link, "True for a link region rather than a reference.")
        .def("__repr__", [](const PyReference &r) {
            return "Reference(" + py_repr_str(r.text) + ", " + position_repr(r.target) + ")";
        });

    py::class_<PyGaiji>(m, "Gaiji", "An external character of an entry: one the book draws with its own font.")
        .def_property_readonly("code", [](const PyGaiji &g) { return g.data.code; }, "Its code, as 0xA121.")
        .def_property_readonly("wide", [](const PyGaiji &g) { return g.data.wide != 0; }, "True for a wide character.")
        .def_property_readonly(
            "text", [](const PyGaiji &g) -> py::object { return g.data.text.empty() ? py::object(py::none()) : py::object(py::str(g.data.text)); },
            "The appendix's text for it, or None.")
        .def_property_readonly("placeholder", [](const PyGaiji &g) { return placeholder_of(g.data); },
                               "How the plain text shows it without a text: {h:A121} narrow, {z:B121} wide.")
        .def(
            "image",
            [](const PyGaiji &g, std::optional<int> size, const std::string &format) -> py::object {
                // None and 0 both ask for the default font. Its height is found in a locked
                // stretch of its own, because glyph() takes the same lock again.
                int height = size.value_or(0);
                if (height == 0) {
                    Library lock(*g.state);
                    select(*g.state, g.subbook);
                    height = select_default_font(*g.state, g.subbook);
                    // Fails here with a clear message; a height of 0 passed on to glyph() would
                    // ask the library for a font that cannot exist.
                    if (height == 0) fail(VORN_ERR_NO_SUCH_FONT, "the subbook has no font");
                }
                return glyph(g.state, g.subbook, height, g.data.code, g.data.wide, format);
            },
            "size"_a = py::none(), "format"_a = "gif",
            "Its picture from the subbook's font of the given height (16 by default, else the\n"
            "first the subbook has): format 'gif', 'xbm' or 'xpm' (bytes of an image file),\n"
            "'bitmap' (bytes, rows from the top) or 'rows' (a list of rows of bools).")
        .def("__repr__", [](const PyGaiji &g) { return "<Gaiji " + placeholder_of(g.data) + ">"; });

    py::class_<PyMedia>(m, "Media", "A picture or a sound of an entry.")
        .def_property_readonly("kind", [](const PyMedia &x) { return std::string(media_kind_name(x.data)); },
                               "'bmp', 'jpeg', 'wave' or 'midi'; 'picture' for a monochrome picture and\n"
                               "'sound' for a sound without a place, which have no bytes to read.")
        .def_property_readonly("position", [](const PyMedia &x) { return x.data.position; }, "Where it is stored.")
        .def_property_readonly(
            "last", [](const PyMedia &x) -> py::object { return x.data.picture ? py::none() : py::cast(x.data.last); },
            "The position of a sound's last byte; None for pictures.")
        .def(
            "read",
            [](const PyMedia &x) -> py::bytes {
                // Refused before the lock is taken: monochrome pictures and sounds without a place
                // have a kind outside these four, and there is no stored file to fetch.
                const int kind = x.data.kind;
                const bool readable = x.data.picture ? (kind == VORN_MEDIA_BMP || kind == VORN_MEDIA_JPEG)
                                                     : (kind == VORN_MEDIA_WAVE || kind == VORN_MEDIA_MIDI);
                if (!readable) throw py::value_error(std::string("a ") + media_kind_name(x.data) + " has no bytes to read");
                std::string bytes;
                {
                    Library lock(*x.state);
                    OpenBook &s = *x.state;
                    select(s, x.subbook);
                    const Position first = x.data.position, last = x.data.last;
                    const int length = x.data.picture ? vorn_color_picture_length(&s.book, &first)
                                                      : vorn_sound_length(&s.book, kind, &first, &last);
                    if (length < 0) fail_library(std::string(media_kind_name(x.data)) + " " + vorn_render::position_text(first));
                    // The length is asked first and the buffer sized once; the loop then fills it
                    // from the front.
                    bytes.resize(std::size_t(length));
                    int done = 0;
                    while (done < length) {
                        // A call may give fewer bytes than asked for. done is both the offset to
                        // read from and the place to write to: for 5000 bytes read in pieces of
                        // 2048 it goes 0, 2048, 4096, 5000.
                        const int n = x.data.picture
                                          ? vorn_read_color_picture(&s.book, &first, done, bytes.data() + done, length - done)
                                          : vorn_read_sound(&s.book, kind, &first, &last, done, bytes.data() + done,
                                                            length - done);
                        if (n < 0) fail_library(std::string(media_kind_name(x.data)) + " " + vorn_render::position_text(first));
                        // The data ended before its stated length. Without this test the loop
                        // would ask for the same bytes for ever.
                        if (n == 0) fail(VORN_ERR_READ_TEXT, vorn_render::position_text(first));
                        done += n;
                    }
                }
                return py::bytes(bytes);
            },
            "Its file (a BMP, JPEG, WAVE or MIDI file) as bytes.")
        .def("__repr__", [](const PyMedia &x) {
            return std::string("<Media ") + media_kind_name(x.data) + " at " + vorn_render::position_text(x.data.position) + ">";
        });

    py::class_<PyEntry>(m, "Entry", "An entry of a subbook, read; its renderings are made when first asked for.")
        .def_property_readonly("position", [](const PyEntry &e) { return e.data->position; }, "Where its text begins.")
        .def_property_readonly(
            "heading_position",
            [](const PyEntry &e) -> py::object { return e.data->has_heading ? py::cast(e.data->heading_position) : py::none(); },
            "Where its heading begins; None for a menu or copyright notice.")
        .def_property_readonly("heading", [](PyEntry &e) { return entry_heading(e); },
                               "The heading as plain text (empty for a menu or copyright notice).")
        .def_property_readonly("text", [](PyEntry &e) { return entry_text(e); },
                               "The text as plain UTF-8: line breaks as newlines, external characters as\n"
                               "their mapped or appendix text, else as {h:A121} / {z:B121}.")
        .def_property_readonly(
            "html",
            [](PyEntry &e) {
                // Cached, because without callables the result is always the same. to_html()
                // renders anew on each call, since its result depends on the functions it is
                // given.
                if (!e.html) e.html = render_html(e, py::none(), py::none(), py::none());
                return *e.html;
            },
            "The text as a self-contained HTML fragment (no links to files).")
        .def("to_html", &render_html, "gaiji_url"_a = py::none(), "reference_url"_a = py::none(),
             "media_url"_a = py::none(),
             "The HTML fragment with URLs: each argument a callable given a Gaiji, a Position or\n"
             "a Media that returns the URL as a str (None: no link).")
        .def_property_readonly(
            "references",
            [](PyEntry &e) {
                // Worked out from the events on each access and not cached. The texts of the
                // references use the same appendix texts as the plain rendering.
                std::vector<PyReference> out;
                for (vorn_render::Reference &r : vorn_render::references(e.data->text, links_for(*e.data)))
                    out.push_back({std::move(r.text), r.target, r.link});
                return out;
            },
            "The references and links of the text, in order.")
        .def_property_readonly(
            "gaiji",
            [](PyEntry &e) { return objects_of<PyGaiji>(e, e.data->gaiji); },
            "The external characters of heading and text that no map gives, once each.")
        .def_property_readonly(
            "media",
            [](PyEntry &e) { return objects_of<PyMedia>(e, e.data->media); },
            "The pictures and sounds of the text, once each.")
        .def_property_readonly(
            "keys",
            [](PyEntry &e) {
                // Filled for entries that came from the iterator, which knows the catalogue. An
                // entry read by position has no keys here, even if an index leads to it.
                std::vector<PyKey> out;
                for (const KeyData &k : e.data->keys)
                    out.push_back({k.text, vexport::index_names[k.index], k.multi, k.multi_entry});
                return out;
            },
            "The index keys that lead to it (entries of Subbook.entries()); else empty.")
        .def("__repr__", [](PyEntry &e) {
            return "<Entry " + vorn_render::position_text(e.data->position) + " " + py_repr_str(entry_heading(e)) + ">";
        });

    py::class_<PyHit>(m, "Hit", "One hit of a search: an entry and its heading.")
        .def_property_readonly("position", [](const PyHit &h) { return h.hit.text; }, "Where the entry's text begins.")
        .def_property_readonly("heading_position", [](const PyHit &h) { return h.hit.heading; }, "Where its heading begins.")
        .def_property_readonly(
            "heading",
            [](const PyHit &h) {
                // A copy is thrown and the stored failure stays, so asking again raises again. The
                // other properties of the hit and entry() can still be used.
                if (h.heading_failure) throw *h.heading_failure;
                return h.heading;
            },
            "The heading as plain text; raises vorn.Error when it could not be read.")
        .def("entry", [](const PyHit &h) { return read_entry_at(h.state, h.code, h.hit.text, h.hit.heading); },
             "Reads the entry.")
        .def_property_readonly(
            "subbook",
            [](const PyHit &h) {
                // Read from the shared state, whose list of subbooks survives close(). The number
                // was valid when the hit was made, and the list does not change after opening.
                const SubbookState &sub = h.state->subbooks[std::size_t(h.code)];
                return PySubbook{h.state, h.code, sub.title, sub.directory};
            },
            "The Subbook the entry is in.")
        .def_property_readonly(
            "rank", [](const PyHit &h) -> py::object { return h.rank ? py::object(py::int_(h.rank)) : py::object(py::none()); },
            "Its place in a look-up's ranking, from 1; None for a search's hit.")
        .def_property_readonly(
            "match",
            [](const PyHit &h) -> py::object {
                return h.rank ? py::object(py::str(vorn_lookup::match_name(h.match))) : py::object(py::none());
            },
            "How a look-up reached it: 'exact', 'folded', 'inflected', 'romaji', 'prefix', 'keyword'\n"
            "or 'endword' (best first); None for a search's hit.")
        .def_property_readonly(
            "reason", [](const PyHit &h) -> py::object { return h.rank ? py::object(py::str(h.reason)) : py::object(py::none()); },
            "Why a look-up found it, as '食べた → 食べる (past)' or 'inu → いぬ'; None for a search's hit.")
        .def_property_readonly(
            "preview",
            [](const PyHit &h) -> py::object { return h.rank ? py::object(py::str(h.preview)) : py::object(py::none()); },
            "The entry's first lines after the heading, on one line (look-ups); None for a search's hit.")
        .def("__repr__", [](const PyHit &h) {
            std::string r = "<Hit ";
            // An unreadable heading is shown as a remark instead of raising, so that a list of
            // hits can be printed even when one of them is damaged.
            if (h.rank) r += std::to_string(h.rank) + " " + vorn_lookup::match_name(h.match) + " ";
            return r + vorn_render::position_text(h.hit.text) + " " +
                   (h.heading_failure ? std::string("(unreadable heading)") : py_repr_str(h.heading)) + ">";
        });

    py::class_<EntryIterator>(m, "EntryIterator", "The entries of a subbook in text order, each once.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &EntryIterator::next);

    py::class_<PyFont>(m, "Font", "A font of a subbook: the bitmaps of its external characters at one height.")
        .def_readonly("height", &PyFont::height, "Its height in dots: 16, 24, 30 or 48.")
        .def_property_readonly(
            "narrow", [](const PyFont &f) { return font_range(f, false); },
            "The (first, last) codes of its narrow characters, or None.")
        .def_property_readonly(
            "wide", [](const PyFont &f) { return font_range(f, true); },
            "The (first, last) codes of its wide characters, or None.")
        .def(
            "glyph",
            [](const PyFont &f, int code, bool wide, const std::string &format) {
                return glyph(f.state, f.subbook, f.height, code, wide ? 1 : 0, format);
            },
            "code"_a, "wide"_a = false, "format"_a = "gif",
            "The picture of one character: format 'gif', 'xbm' or 'xpm' (bytes of an image\n"
            "file), 'bitmap' (bytes, rows from the top, most significant bit leftmost) or\n"
            "'rows' (a list of rows of bools).")
        .def("__repr__", [](const PyFont &f) { return "<Font " + std::to_string(f.height) + ">"; });

    py::class_<PySubbook>(m, "Subbook", "A subbook of a book: one dictionary on the disc.")
        .def_readonly("index", &PySubbook::code, "Its number in the book, from 0.")
        .def_readonly("title", &PySubbook::title, "Its title.")
        .def_readonly("directory", &PySubbook::directory, "Its directory on the disc.")
        .def_property_readonly(
            "methods",
            [](PySubbook &sub) {
                // Gathered as C++ strings, because the GIL is released until lock goes; pybind11
                // makes the Python list after the function has returned.
                std::vector<std::string> out;
                Library lock(*sub.state);
                select(*sub.state, sub.code);
                Book *b = &sub.state->book;
                const KeptError kept;
                const bool word = vorn_have_word_search(b), endword = vorn_have_endword_search(b);
                if (vorn_have_exactword_search(b)) out.push_back("exact");
                if (word) out.push_back("word");
                if (endword) out.push_back("endword");
                if (vorn_have_keyword_search(b)) out.push_back("keyword");
                // A glob is turned into a word or end-word search, so it is offered as soon as one
                // of the two exists. A pattern that needs the missing one still fails in the
                // library.
                if (word || endword) out.push_back("glob");
                return out;
            },
            "The search methods search() can use here.")
        .def_property_readonly("has_menu", [](PySubbook &s) { return presence(s, vorn_have_menu) != 0; },
                               "Whether it has a menu.")
        .def_property_readonly("has_copyright", [](PySubbook &s) { return presence(s, vorn_have_copyright) != 0; },
                               "Whether it has a copyright notice.")
        .def_property_readonly(
            "fonts",
            [](PySubbook &sub) {
                Library lock(*sub.state);
                select(*sub.state, sub.code);
                FontCode fonts[VORN_MAX_FONTS];
                const KeptError kept;
                const int n = vorn_font_list(&sub.state->book, fonts);
                // A failed list gives a negative count, which is taken as no fonts, so the
                // property returns an empty list.
                std::vector<int> out(fonts, fonts + std::max(n, 0));
                std::sort(out.begin(), out.end());
                return out;
            },
            "The heights of its fonts, as [16, 24].")
        .def("search", &search, "word"_a, "method"_a = "exact",
             "Searches an index: method 'exact' (the word itself), 'word' (keys beginning with it),\n"
             "'endword' (keys ending with it), 'glob' (abc* a word search, *abc an end-word search,\n"
             "else exact) or 'keyword' (entries with every word: a list of str, or a str split at\n"
             "blanks).  Returns the hits in index order.")
        .def(
            "lookup",
            [](PySubbook &sub, const py::object &query, long long limit) {
                return lookup(sub.state, {sub.code}, query, limit);
            },
            "query"_a, "limit"_a = 20,
            "Looks up what a person would type: a headword or reading, a folded form of one (width,\n"
            "case, kana, accents), an inflected Japanese word, romaji, English words, or a pattern\n"
            "(ca*, *ness).  Returns at most limit hits, best first, each with its rank, match,\n"
            "reason and preview; an entry reached several ways comes once.")
        .def(
            "entry",
            [](PySubbook &sub, const Position &p, std::optional<Position> heading) {
                return read_entry_at(sub.state, sub.code, p, heading);
            },
            "position"_a, "heading"_a = py::none(),
            "Reads the entry whose text is at position (and heading at heading: by default the\n"
            "text's first line).")
        .def(
            "entries", [](PySubbook &sub) { EntryIterator it;
                // Nothing is read here. A closed book or a damaged index shows at the first step
                // and not when entries() is called.
                it.state = sub.state;
                it.code = sub.code;
                return it; },
            "An iterator over every entry an index leads to, in text order, each once with all its\n"
            "keys (Entry.keys).  Indexes are read at the first step: if the subbook or its indexes\n"
            "cannot be read, that step raises and the iteration ends.  An entry that cannot be read raises vorn.Error from\n"
            "its step; the next step goes on after it.")
        .def(
            "menu", [](PySubbook &sub) { return special_entry(sub, vorn_have_menu, vorn_menu, "menu"); },
            "The menu as an Entry, or None without one.")
        .def(
            "copyright",
            [](PySubbook &sub) { return special_entry(sub, vorn_have_copyright, vorn_copyright, "copyright notice"); },
            "The copyright notice as an Entry, or None without one.")
        .def(
            "font",
            [](PySubbook &sub, int size) {
                {
                    Library lock(*sub.state);
                    select(*sub.state, sub.code);
                    // Checked now, so that a height the subbook does not have fails here and not
                    // at the first glyph. The font is not selected yet.
                    if (vorn_have_font(&sub.state->book, size) == 0) fail(VORN_ERR_NO_SUCH_FONT, "font " + std::to_string(size));
                }
                return PyFont{sub.state, sub.code, size};
            },
            "size"_a = 16, "The font of the given height (16, 24, 30 or 48).")
        .def("__repr__", [](const PySubbook &s) {
            return "<Subbook " + std::to_string(s.code) + " " + py_repr_str(s.directory) + " " + py_repr_str(s.title) + ">";
        });

    py::class_<PyBook>(m, "Book", "An open book.  Use it in a with statement, or close() it.")
        .def_property_readonly(
            "path", [](const PyBook &b) { return clean(b.state->path.c_str()); }, "The path it was opened from.")
        .def_property_readonly(
            "kind",
            [](const PyBook &b) {
                // The disc code is read straight from the Book record, which close() has cleared,
                // so a closed book must be refused first.
                b.check_open();
                return std::string(b.state->book.disc_code == VORN_DISC_EPWING ? "EPWING" : "EB");
            },
            "'EB' (EB, EBG, EBXA) or 'EPWING'.")
        .def_property_readonly(
            "character_code",
            [](const PyBook &b) {
                b.check_open();
                const int c = b.state->book.character_code;
                return std::string(c == VORN_CHARCODE_ISO8859_1 ? "ISO 8859-1" : "JIS X 0208");
            },
            "The character code of its text: 'ISO 8859-1' or 'JIS X 0208'.")
        .def_property_readonly(
            "subbooks",
            [](const PyBook &b) {
                b.check_open();
                return b.subbooks;
            },
            "Its subbooks, in catalogue order.")
        .def_property_readonly("closed", [](const PyBook &b) { return !b.state->open; }, "True once closed.")
        .def(
            "lookup",
            [](PyBook &b, const py::object &query, long long limit) {
                b.check_open();
                std::vector<int> codes;
                // All subbooks go into one call, which lets the layer rank their hits against each
                // other. The limit applies to the merged list and not to each subbook.
                for (const PySubbook &sub : b.subbooks) codes.push_back(sub.code);
                return lookup(b.state, codes, query, limit);
            },
            "query"_a, "limit"_a = 20,
            "Subbook.lookup() over every subbook, merged into one ranking (Hit.subbook says where).")
        .def("close", &PyBook::close, "Closes the book; what was read from it stays usable, further reads raise.")
        .def("__enter__", [](py::object self) {
            // A closed book cannot be entered again, so the error comes at the with statement and
            // not at the first read inside it.
            self.cast<const PyBook &>().check_open();
            return self;
        })
        .def("__exit__", [](PyBook &b, py::args) {
            b.close();
            // False lets an exception from the body of the with statement go on after the book has
            // been closed.
            return false;
        })
        .def("__repr__", [](const PyBook &b) {
            return std::string("<Book ") + py_repr_str(clean(b.state->path.c_str())) + (b.state->open ? "" : " closed") + ">";
        });

    m.def("open", &open_book, "path"_a, "appendix"_a = py::none(), "maps"_a = py::none(),
          py::return_value_policy::take_ownership,
          "Opens the book in the directory path (its catalogue file is there).\n\n"
          "appendix: the directory of an appendix for the book (alternation text of external\n"
          "characters).  maps: a map file of external characters for every subbook, or a dict\n"
          "from subbook directory (or number) to map file; by default each subbook's own map\n"
          "(<DIRECTORY>.map beside the book, or in ~/.local/share/vorn/gaiji/) when there is one.");
}
