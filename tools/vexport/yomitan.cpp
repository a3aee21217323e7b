// Yomitan output: one dictionary (a zip archive, format 3) per subbook.
//
//   index.json           title, revision, format 3, sequenced, attribution
//   term_bank_N.json     at most 10 000 rows each:
//                        [term, reading, tags, rules, score, definitions, sequence, ""]
//   tag_bank_1.json      the part-of-speech tags the rows use
//   styles.css           looks of the marks that have no style of their own
//   img/NAME             external characters (GIF) and colour pictures, stored
//
// Each entry gives a row per written form of its heading (split by
// yomitan_heading.h) and one per further key of its word indexes, all with
// the entry's id as sequence and the same definition: the entry's text
// after its heading line as structured content.  A reference becomes an
// internal link that searches the first form of its target's heading;
// targets come later as often as earlier, so links are written with a
// placeholder and filled in when the dictionary is complete.  The archive
// is made in a staging directory and moved into place by finish.
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <set>
#include <thread>

#include "dictionary_lines.h"
#include "exporter.h"
#include "json_text.h"
#include "vexport.h"
#include "yomitan_heading.h"

namespace vexport {

namespace {

using namespace json_text;

// Banks are kept small, as the importer holds one whole in memory.
constexpr std::size_t rows_per_bank = 10000;
constexpr std::size_t bytes_per_bank = 32 << 20;

// A link's target in a row until the dictionary is complete:
// open, entry id, fallback, the query the reference's own text makes, close.
constexpr char target_open = '\x01', target_fallback = '\x03', target_close = '\x02';

// The query of an internal link, percent-encoded where a URL's query needs
// it (and so never needing a JSON escape); characters past ASCII are
// written as they are, bytes that are no UTF-8 encoded.
void append_query(std::string &out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = p[at];
        const int n = c >= 0x80 ? vorn_render::utf8_length(p + at, text.size() - at) : 0;
        if (n > 0) {
            out.append(text.substr(at, std::size_t(n)));
            at += std::size_t(n);
        } else if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
            ++at;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
            ++at;
        }
    }
}

// Structured content written as it is walked: elements are opened and
// closed in JSON straight away; an end that closes an element below others
// closes those and opens them again after it.
class ContentWriter {
public:
    enum Kind { mark, link, plain_reference };
    explicit ContentWriter(std::string &out) : out_(out) { out_ += '['; }

    // Bytes that are no UTF-8 become U+FFFD, control characters escapes.
    void text(std::string_view s) {
        if (s.empty()) return;
        separate();
        append_string(out_, s);
    }
    void element(std::string_view json) {
        separate();
        out_ += json;
    }
    // opening: the element's JSON up to its content, e.g. {"tag":"span".
    // Past max_depth open elements a start opens nothing (its text goes
    // into the innermost), so that hostile text cannot make the closing
    // and reopening grow without bound.
    static constexpr std::size_t max_depth = 32;
    void open(Kind kind, int detail, std::string opening) {
        if (open_.size() >= max_depth) return;
        separate();
        out_ += opening;
        out_ += ",\"content\":[";
        first_ = true;
        open_.push_back({kind, detail, std::move(opening)});
    }
    // Closes the innermost open element of the kinds (and detail, for marks).
    void close(bool references, int detail) {
        std::size_t i = open_.size();
        while (i > 0) {
            const Open &o = open_[i - 1];
            if (references ? o.kind != mark : o.kind == mark && o.detail == detail) break;
            --i;
        }
        if (i == 0) return;
        std::vector<Open> above(open_.begin() + std::ptrdiff_t(i), open_.end());
        for (std::size_t n = open_.size(); n >= i; --n) out_ += "]}";
        open_.resize(i - 1);
        first_ = false;
        for (Open &o : above) open(o.kind, o.detail, std::move(o.opening));
    }
    bool in_link() const {
        for (const Open &o : open_)
            if (o.kind == link) return true;
        return false;
    }
    void finish() {
        for (std::size_t n = open_.size(); n > 0; --n) out_ += "]}";
        open_.clear();
        out_ += ']';
    }

private:
    struct Open {
        Kind kind;
        int detail;
        std::string opening;
    };
    void separate() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    std::string &out_;
    std::vector<Open> open_;
    bool first_ = true;
};

const char *mark_opening(vorn_render::Mark m) {
    using vorn_render::Mark;
    switch (m) {
    case Mark::emphasis: return R"({"tag":"span","style":{"fontWeight":"bold"})";
    case Mark::subscript: return R"({"tag":"span","style":{"fontSize":"smaller","verticalAlign":"sub"})";
    case Mark::superscript: return R"({"tag":"span","style":{"fontSize":"smaller","verticalAlign":"super"})";
    case Mark::keyword: return R"({"tag":"span","data":{"mark":"keyword"})";
    case Mark::no_break: return R"({"tag":"span","data":{"mark":"nobreak"})";
    case Mark::narrow: return R"({"tag":"span","data":{"mark":"narrow"})";
    case Mark::link: break;
    }
    return nullptr;
}

// The structured content of an entry's text, as a JSON array; for an entry
// whose text begins with its heading, from the line after it (marks and
// references opened on the heading line are left out with it).
void append_content(const Record &r, std::string &out) {
    using vorn_render::EventKind;
    const vorn_render::Entry &e = *r.source;
    bool skip = false;
    if (std::strcmp(r.type, "entry") == 0 && same(r.position, r.heading_position)) {
        // Only when something follows the heading line.
        for (std::size_t i = 0; i < e.events.size() && !skip; ++i)
            if (e.events[i].kind == EventKind::newline) {
                std::size_t markers = 0, at = 0;
                while (markers <= i && at < e.text.size())
                    if (e.text[at++] == vorn_render::marker) ++markers;
                skip = at < e.text.size();
            }
    }
    ContentWriter w(out);
    std::size_t reference = 0, next_event = 0, at = 0;
    const std::string &s = e.text;
    while (at < s.size()) {
        std::size_t end = s.find(vorn_render::marker, at);
        if (end == std::string::npos) end = s.size();
        if (!skip) w.text(std::string_view(s).substr(at, end - at));
        if (end == s.size() || next_event >= e.events.size()) break;
        at = end + 1;
        const vorn_render::Event &ev = e.events[next_event++];
        switch (ev.kind) {
        case EventKind::newline:
            if (skip) skip = false;
            else w.element(R"({"tag":"br"})");
            break;
        case EventKind::indent:
            if (!skip && ev.value > 1)
                w.element(R"({"tag":"span","style":{"marginLeft":)" + std::to_string(ev.value - 1) + "}}");
            break;
        case EventKind::mark_start:
            if (skip) break;
            if (const char *opening = mark_opening(ev.mark)) w.open(ContentWriter::mark, int(ev.mark), opening);
            break;
        case EventKind::mark_end: w.close(false, int(ev.mark)); break;
        case EventKind::reference_start: {
            const Reference *ref = reference < r.references.size() ? &r.references[reference] : nullptr;
            ++reference;
            if (skip) break;
            if (ref && ref->target_id != 0 && !w.in_link()) {
                std::string a = R"({"tag":"a","href":"?query=)";
                a += target_open;
                a += std::to_string(ref->target_id);
                a += target_fallback;
                append_query(a, ref->text);
                a += target_close;
                a += R"(&wildcards=off")";
                w.open(ContentWriter::link, 0, std::move(a));
            } else {
                w.open(ContentWriter::plain_reference, 0, R"({"tag":"span")");
            }
            break;
        }
        case EventKind::reference_end: w.close(true, 0); break;
        case EventKind::external: {
            if (skip) break;
            const Gaiji *g = nullptr;
            for (const Gaiji &x : r.gaiji)
                if (x.code == ev.value && x.wide == ev.wide) g = &x;
            if (g && !g->text.empty()) {
                w.text(g->text);
            } else if (g && !g->file.empty()) {
                std::string img = R"({"tag":"img","path":)";
                append_string(img, "img/" + g->file);
                img += R"(,"height":1,"sizeUnits":"em","appearance":"monochrome","verticalAlign":"middle",)"
                       R"("collapsible":false,"background":false,"alt":)";
                append_string(img, vorn_render::placeholder(ev.wide, ev.value));
                img += '}';
                w.element(img);
            } else {
                w.text(vorn_render::placeholder(ev.wide, ev.value));
            }
            break;
        }
        case EventKind::picture_start: {
            if (skip || ev.value == vorn_render::media_none) break;
            for (const Media &m : r.media)
                if (same(m.position, ev.position) && !m.file.empty()) {
                    std::string img = R"({"tag":"img","path":)";
                    append_string(img, "img/" + m.file);
                    img += '}';
                    w.element(img);
                    break;
                }
            break;
        }
        // Sounds are left out (their captions stay as text).
        case EventKind::picture_end:
        case EventKind::sound_start:
        case EventKind::sound_end: break;
        }
    }
    w.finish();
}

// The start of a term row, up to its definitions: [term,reading,tags,rules,score,
void append_row_start(std::string &out, std::string_view term, std::string_view reading, const TermRules &rules) {
    out += '[';
    append_string(out, term);
    out += ',';
    append_string(out, reading == term ? std::string_view() : reading);
    out += ',';
    append_string(out, rules.rules);  // the rules are their own part-of-speech tags
    out += ',';
    append_string(out, rules.rules);
    out += ',';
    append_int(out, rules.score);
    out += ',';
}

const char *rule_notes(std::string_view rule) {
    if (rule == "v1") return "ichidan verb";
    if (rule == "v5") return "godan verb";
    if (rule == "vs") return "suru verb";
    if (rule == "vk") return "kuru verb";
    if (rule == "vz") return "zuru verb";
    if (rule == "adj-i") return "i-adjective";
    return "";
}

const char styles_css[] =
    "[data-sc-mark=\"keyword\"] { font-weight: bold; }\n"
    "[data-sc-mark=\"nobreak\"] { white-space: nowrap; }\n";

// A member of the archive, deflated here (on any thread) or stored, and
// handed to libzip as it is: libzip copies deflated data that comes with
// its sizes and CRC rather than compressing it again.
struct Member {
    explicit Member(std::string member_name) : name(std::move(member_name)) {}
    std::string name;
    std::string data;  // deflated, or the bytes themselves
    zip_uint64_t size = 0;
    uLong crc = 0;
    bool deflated = false;
    zip_uint64_t at = 0;  // read so far
    zip_error_t error{};

    // Every member has one time, so that the same export makes the same bytes.
    static constexpr time_t time = 978307200;  // 2001-01-01

    // Deflated when zlib can (it cannot without memory), else stored: the
    // archive is valid either way.
    void deflate(std::string_view bytes) {
        z_stream z{};
        if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            store(bytes);
            return;
        }
        data.resize(deflateBound(&z, uLong(bytes.size())));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
        z.avail_in = uInt(bytes.size());
        z.next_out = reinterpret_cast<Bytef *>(data.data());
        z.avail_out = uInt(data.size());
        const int result = ::deflate(&z, Z_FINISH);
        data.resize(data.size() - z.avail_out);
        deflateEnd(&z);
        if (result != Z_STREAM_END) {
            store(bytes);
            return;
        }
        size = bytes.size();
        crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size()));
        deflated = true;
    }
    void store(std::string_view bytes) {
        data = bytes;
        size = bytes.size();
        crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size()));
    }

    static zip_int64_t source(void *state, void *out, zip_uint64_t length, zip_source_cmd_t command) {
        Member &m = *static_cast<Member *>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN: m.at = 0; return 0;
        case ZIP_SOURCE_READ: {
            const zip_uint64_t n = std::min<zip_uint64_t>(length, m.data.size() - m.at);
            std::memcpy(out, m.data.data() + m.at, n);
            m.at += n;
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(out);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
            st->size = m.size;
            st->comp_size = m.data.size();
            st->comp_method = m.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
            st->crc = zip_uint32_t(m.crc);
            st->mtime = time;
            return sizeof *st;
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&m.error, out, length);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&m.error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

struct YomitanDictionary : SubbookLines {
    std::string directory, title;
    std::string file, final_path;  // in the staging directory, and where it goes
    // Read from the lines by finish:
    struct Row {
        std::string_view start, definitions;
        long long sequence;
    };
    std::vector<Row> rows;
    std::vector<std::pair<long long, std::string_view>> queries;  // by entry id
    std::set<std::string> tags;
};

class YomitanSink : public DictionarySink<YomitanDictionary> {
public:
    ~YomitanSink() override { abandon(); }

    int open(const std::string &path) override {
        if (path == "-") return fail("the yomitan format needs an output file or directory (-o FILE.zip or -o DIR)");
        struct stat st {};
        directory_output_ = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        path_ = path;
        std::string parent = ".";
        if (directory_output_) {
            parent = path;
        } else if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) {
            parent = slash == 0 ? "/" : path.substr(0, slash);
        }
        return staging_.create(parent, error);
    }

    int subbook(int, const std::string &directory, const std::string &title, long long) override {
        if (!directory_output_ && !dictionaries_.empty())
            return fail("several subbooks make several dictionaries: give -o a directory, or one -s");
        YomitanDictionary &d = dictionaries_.emplace_back();
        d.directory = directory;
        d.title = title.empty() ? directory : title;
        d.file = safe_name_part(directory) + ".zip";
        d.final_path = directory_output_ ? path_ + (path_.back() == '/' ? "" : "/") + d.file : path_;
        return 0;
    }

    // The line is fields separated by NUL bytes: the entry's query
    // (percent-encoded), the rules its rows use, the definitions (JSON),
    // then the start of each row (made whole by finish).
    void prepare(Record &r) const override {
        if (!SubbookLines::entry_to_prepare(r)) return;
        std::string &o = r.line;
        const HeadingTerms h = split_heading(r.heading, heading_rule());
        std::vector<std::pair<std::string, std::string>> rows;  // term, reading
        std::set<std::string> seen;
        for (const std::string &t : h.terms)
            if (seen.insert(t).second) rows.push_back({t, h.reading});
        if (!h.reading.empty()) seen.insert(h.reading);
        for (const Key &k : r.keys) {
            if (!word_index(k.index)) continue;
            std::string key;
            vorn_render::clean_utf8(k.key, key);
            if (key.empty() || !seen.insert(key).second) continue;
            rows.push_back({key, has_kanji(key) ? h.reading : std::string()});
        }
        if (rows.empty()) return;
        append_query(o, rows[0].first);
        o += '\0';
        std::set<std::string> rules_used;
        std::string starts;
        for (const auto &[term, reading] : rows) {
            const TermRules rules = term_rules(term);
            if (!rules.rules.empty()) rules_used.insert(rules.rules);
            starts += '\0';
            append_row_start(starts, term, reading, rules);
        }
        for (const std::string &rule : rules_used) o += rule + ' ';
        o += '\0';
        o += R"([{"type":"structured-content","content":)";
        append_content(r, o);
        o += "}]";
        o += starts;
        o.shrink_to_fit();  // kept to the end: no room to spare
    }

    int finish() override {
        // Yomitan keeps dictionaries by title: two of one export never share one.
        for (YomitanDictionary &d : dictionaries_)
            for (const YomitanDictionary &other : dictionaries_)
                if (&other != &d && other.title == d.title) d.title += " (" + d.directory + ")";
        for (YomitanDictionary &d : dictionaries_)
            if (write_archive(d) < 0) return -1;
        for (const YomitanDictionary &d : dictionaries_)
            if (staging_.commit(d.file, d.final_path, error) < 0) return -1;
        staging_.remove();
        dictionaries_.clear();
        return 0;
    }

private:

    // The row with its links' targets filled in.
    static void resolve(const YomitanDictionary &d, std::string_view row, std::string &out) {
        std::size_t at = 0;
        for (;;) {
            const std::size_t open = row.find(target_open, at);
            if (open == std::string::npos) break;
            const std::size_t fallback = row.find(target_fallback, open);
            const std::size_t close = fallback == std::string::npos ? fallback : row.find(target_close, fallback);
            if (close == std::string::npos) break;  // none but whole placeholders are made
            out.append(row.substr(at, open - at));
            const long long id = std::atoll(std::string(row.substr(open + 1, fallback - open - 1)).c_str());
            const auto found = std::lower_bound(d.queries.begin(), d.queries.end(), id,
                                                [](const auto &q, long long i) { return q.first < i; });
            if (found != d.queries.end() && found->first == id && !found->second.empty()) out += found->second;
            else out.append(row.substr(fallback + 1, close - fallback - 1));
            at = close + 1;
        }
        out.append(row.substr(at));
    }

    std::string index_json(const YomitanDictionary &d) const {
        std::string j = "{";
        append_member(j, "title", d.title, true);
        append_member(j, "revision", "vexport " VORN_VERSION);
        append_member(j, "format", 3);
        append_name(j, "sequenced");
        j += "true";
        append_member(j, "description", d.title + " (" + d.directory + "), exported by vexport " VORN_VERSION);
        if (!d.copyright.empty()) append_member(j, "attribution", d.copyright);
        j += "}";
        return j;
    }

    // The queries, tags and rows of the lines.
    static void read_lines(YomitanDictionary &d) {
        for (const auto &[id, line_text] : d.lines) {
            std::string_view line = line_text;
            std::size_t cut = line.find('\0');
            d.queries.push_back({id, line.substr(0, cut)});
            line.remove_prefix(cut + 1);
            cut = line.find('\0');
            for (std::string_view rules = line.substr(0, cut); !rules.empty();) {
                const std::size_t space = rules.find(' ');
                if (space == std::string_view::npos) break;
                d.tags.insert(std::string(rules.substr(0, space)));
                rules.remove_prefix(space + 1);
            }
            line.remove_prefix(cut + 1);
            cut = line.find('\0');
            const std::string_view definitions = line.substr(0, cut);
            while (cut != std::string_view::npos) {
                line.remove_prefix(cut + 1);
                cut = line.find('\0');
                d.rows.push_back({line.substr(0, cut), definitions, id});
            }
        }
    }

    // The bank of rows [first, last) as JSON, deflated.
    static void make_bank(const YomitanDictionary &d, std::size_t first, std::size_t last, Member &m) {
        std::string bank = "[";
        for (std::size_t i = first; i < last; ++i) {
            if (i > first) bank += ',';
            const YomitanDictionary::Row &row = d.rows[i];
            bank += row.start;
            resolve(d, row.definitions, bank);
            bank += ',';
            append_int(bank, row.sequence);
            bank += R"(,""])";
        }
        bank += ']';
        m.deflate(bank);
    }

    int write_archive(YomitanDictionary &d) {
        read_lines(d);
        std::vector<Member> members;  // kept until the archive is closed
        members.emplace_back("index.json");
        members.back().deflate(index_json(d));
        // The term banks, made and deflated on several threads: at most
        // rows_per_bank rows each, and fewer where the rows are long.
        std::vector<std::size_t> bounds{0};
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < d.rows.size(); ++i) {
            if (i - bounds.back() == rows_per_bank || (bytes >= bytes_per_bank && i > bounds.back())) {
                bounds.push_back(i);
                bytes = 0;
            }
            bytes += d.rows[i].start.size() + d.rows[i].definitions.size();
        }
        bounds.push_back(d.rows.size());
        const std::size_t banks = bounds.size() - 1;
        for (std::size_t b = 0; b < banks; ++b) members.emplace_back("term_bank_" + std::to_string(b + 1) + ".json");
        {
            std::atomic<std::size_t> next{0};
            auto work = [&] {
                for (std::size_t b; (b = next++) < banks;) make_bank(d, bounds[b], bounds[b + 1], members[1 + b]);
            };
            std::vector<std::thread> pool;
            const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 12);
            for (std::size_t t = 1; t < threads && t < banks; ++t) pool.emplace_back(work);
            work();
            for (std::thread &t : pool) t.join();
        }
        if (!d.tags.empty()) {
            std::string tags = "[";
            for (const std::string &t : d.tags) {
                if (tags.size() > 1) tags += ',';
                tags += '[';
                append_string(tags, t);
                tags += R"(,"partOfSpeech",0,)";
                append_string(tags, rule_notes(t));
                tags += ",0]";
            }
            tags += ']';
            members.emplace_back("tag_bank_1.json");
            members.back().deflate(tags);
        }
        members.emplace_back("styles.css");
        members.back().deflate(styles_css);
        for (const auto &[name, bytes] : d.media) {
            members.emplace_back("img/" + name);
            members.back().store(bytes);
        }

        int zip_error = 0;
        const std::string path = staging_.path() + "/" + d.file;
        zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &zip_error);
        if (archive == nullptr) {
            zip_error_t e;
            zip_error_init_with_code(&e, zip_error);
            error = "cannot create " + d.final_path + ": " + zip_error_strerror(&e);
            zip_error_fini(&e);
            return -1;
        }
        for (Member &m : members) {
            zip_source_t *source = zip_source_function(archive, Member::source, &m);
            const zip_int64_t at = source ? zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
            if (at < 0 && source) zip_source_free(source);
            // Stored members stay stored (libzip deflates them by default).
            if (at < 0 || (!m.deflated && zip_set_file_compression(archive, zip_uint64_t(at), ZIP_CM_STORE, 0) < 0)) {
                error = "cannot write " + d.final_path + ": " + zip_strerror(archive);
                zip_discard(archive);
                return -1;
            }
        }
        if (zip_close(archive) < 0) {
            error = "cannot write " + d.final_path + ": " + zip_strerror(archive);
            zip_discard(archive);
            return -1;
        }
        return 0;
    }

    std::string path_;
    bool directory_output_ = false;
};

}  // namespace

std::unique_ptr<Sink> make_yomitan_sink() { return std::make_unique<YomitanSink>(); }

}  // namespace vexport
