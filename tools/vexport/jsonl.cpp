// JSON Lines output: one JSON object per line, members in name order (as
// nlohmann-json writes objects), written by json_text.h.
//
//   {"type":"subbook","subbook":0,"directory":"DICT","title":"...","entries":N}
//   {"type":"entry","id":1,"subbook":0,"directory":"DICT","title":"...",
//    "position":"12:0","heading_position":"12:0","heading":"...","text":"...",
//    "keys":[{"key":"...","index":"word"}],
//    "references":[{"text":"...","target":"20:0","target_id":7}],
//    "gaiji":[{"code":"A121","wide":false,"placeholder":"{h:A121}","text":null,"image":"..."}],
//    "media":[{"kind":"jpeg","position":"30:12","file":"..."}],
//    "html":"..."}
//   {"type":"menu",...} {"type":"copyright",...}   (no keys, no heading)
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "vexport.h"

namespace vexport {

namespace {

using nlohmann::json;

class JsonlSink : public Sink {
public:
    ~JsonlSink() override { abandon(); }

    // Standard output and files that are not regular (a FIFO, a device,
    // a symbolic link to one) are written straight, as the lines are made;
    // anything else through a temporary file.
    int open(const std::string &path) override {
        if (path == "-") {
            fd_ = STDOUT_FILENO;
            direct_ = "standard output";
            return 0;
        }
        if (output_kind(path) == OutputKind::other) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) return fail("cannot open " + path, errno);
            direct_ = path;
            return 0;
        }
        fd_ = temporary_.create(path);
        if (fd_ < 0) {
            error = "cannot create " + path + ": " + create_error(errno);
            return -1;
        }
        return 0;
    }

    int subbook(int index, const std::string &directory, const std::string &title, long long entries) override {
        json j = {{"type", "subbook"},
                  {"subbook", index},
                  {"directory", directory},
                  {"title", title},
                  {"entries", entries}};
        return line(j);
    }

    // Written by hand in nlohmann's member order (sorted by name), so
    // that the line is the same as dumping the object would give.
    void prepare(Record &r) const override {
        using namespace json_text;
        const bool entry = std::strcmp(r.type, "entry") == 0;
        std::string &o = r.line;
        o.clear();
        o += '{';
        append_member(o, "directory", *r.directory, true);
        append_name(o, "gaiji");
        append_gaiji_json(r, o);
        if (entry) {
            append_member(o, "heading", r.heading);
            append_member(o, "heading_position", position_text(r.heading_position));
        }
        append_member(o, "html", r.html);
        append_member(o, "id", r.id);
        if (entry) {
            append_name(o, "keys");
            append_array(o, r.keys, [](std::string &out, const Key &k) {
                out += '{';
                append_member(out, "index", k.index, true);
                append_member(out, "key", k.key);
                // main.cpp stores -1 for an index outside a multi-search; such keys get neither of
                // the two members.
                if (k.multi >= 0) {
                    append_member(out, "multi", k.multi);
                    append_member(out, "multi_entry", k.multi_entry);
                }
                out += '}';
            });
        }
        append_name(o, "media");
        append_media_json(r, o);
        append_member(o, "position", position_text(r.position));
        append_name(o, "references");
        append_array(o, r.references, [](std::string &out, const Reference &ref) {
            out += '{';
            // The last argument marks the first member of the object, which has no comma before
            // it. With link set that is link; without it, target comes first, hence !ref.link
            // below.
            if (ref.link) append_name(out, "link", true), out += "true";
            append_member(out, "target", position_text(ref.target), !ref.link);
            append_name(out, "target_id");
            // entry_id() gives 0 when no exported entry is at the target. Ids start at 1, so 0 is
            // free to mean none.
            if (ref.target_id) {
                append_int(out, ref.target_id);
            } else {
                out += "null";
            }
            append_member(out, "text", ref.text);
            out += '}';
        });
        append_member(o, "subbook", r.subbook);
        append_member(o, "text", r.text);
        append_member(o, "title", *r.title);
        append_member(o, "type", r.type);
        o += "}\n";
    }

    int record(Record &r) override {
        pending_.push_back({r.line.data(), r.line.size()});
        return 0;
    }

    // The lines of a batch go out with one writev each 512 lines.
    int end_batch() override {
        std::size_t at = 0;
        while (at < pending_.size()) {
            const int count = int(std::min<std::size_t>(pending_.size() - at, 512));
            ssize_t n = ::writev(fd_, pending_.data() + at, count);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The queue is dropped on failure too, since the lines it points to are reused for
                // later records.
                pending_.clear();
                return fail("cannot write " + target(), errno);
            }
            // Step over what was written; a short write leaves part of an iovec.
            while (n > 0 && at < pending_.size()) {
                // For example, with two lines of 100 and 50 bytes and n = 120, the first is passed
                // with 20 left over; the second then starts 20 bytes further on with 30 to go, and
                // the next writev resumes there.
                if (std::size_t(n) >= pending_[at].iov_len) {
                    n -= ssize_t(pending_[at].iov_len);
                    ++at;
                } else {
                    pending_[at].iov_base = static_cast<char *>(pending_[at].iov_base) + n;
                    pending_[at].iov_len -= std::size_t(n);
                    n = 0;
                }
            }
        }
        pending_.clear();
        return 0;
    }

    int finish() override {
        if (end_batch() < 0) return -1;
        if (fd_ != STDOUT_FILENO && fd_ >= 0) {
            if (::close(fd_) < 0) {
                fd_ = -1;
                return fail("cannot write " + target(), errno);
            }
            fd_ = -1;
            if (direct_.empty() && temporary_.commit() < 0)
                return fail("cannot rename into " + temporary_.final_path, errno);
        }
        return 0;
    }

    // Can be called more than once: the descriptor is reset, and after a commit the temporary path
    // is empty, so the finished output stays in place although the destructor also comes here.
    void abandon() override {
        if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
        fd_ = -1;
        temporary_.remove();
    }

private:
    int fail(const std::string &what, int error_number) {
        error = what + ": " + create_error(error_number);
        return -1;
    }

    int line(const json &j) {
        // Text is cleaned to valid UTF-8 before it gets here; replace keeps
        // a stray byte from ending the export all the same.
        // Written at once, through the same writer as the records.
        line_ = j.dump(-1, ' ', false, json::error_handler_t::replace);
        line_ += '\n';
        pending_.push_back({line_.data(), line_.size()});
        return end_batch();
    }

    std::string target() const {
        return direct_.empty() ? temporary_.final_path : direct_;
    }

    int fd_ = -1;
    TemporaryFile temporary_;
    std::string direct_;  // written straight: its name; empty: through temporary_
    std::vector<iovec> pending_;
    std::string line_;  // a line written by line()
};

}  // namespace

// Kept outside the unnamed namespace, so that another writer can put the same array into its own
// output. An empty text or file in a Gaiji means there is none.
void append_gaiji_json(const Record &r, std::string &o) {
    using namespace json_text;
    append_array(o, r.gaiji, [](std::string &out, const Gaiji &g) {
        out += '{';
        append_member(out, "code", vorn_render::code_text(g.code), true);
        append_name(out, "image");
        append_string_or_null(out, g.file);
        append_member(out, "placeholder", vorn_render::placeholder(g.wide, g.code));
        append_name(out, "text");
        append_string_or_null(out, g.text);
        append_name(out, "wide");
        out += g.wide != 0 ? "true" : "false";
        out += '}';
    });
}

void append_media_json(const Record &r, std::string &o) {
    using namespace json_text;
    append_array(o, r.media, [](std::string &out, const Media &m) {
        out += '{';
        append_name(out, "file", true);
        append_string_or_null(out, m.file);
        append_member(out, "kind", m.kind);
        // Only sounds have an end position; for pictures main.cpp leaves last empty, so page 0
        // means no such member.
        if (m.last.page != 0) append_member(out, "last", position_text(m.last));
        append_member(out, "position", position_text(m.position));
        out += '}';
    });
}

std::unique_ptr<Sink> make_jsonl_sink() { return std::make_unique<JsonlSink>(); }

}  // namespace vexport
