// JSON Lines output: one JSON object per line, written with nlohmann-json.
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
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "vexport.h"

namespace vexport {

namespace {

using nlohmann::json;

class JsonlSink : public Sink {
public:
    ~JsonlSink() override { abandon(); }

    int open(const std::string &path) override {
        if (path == "-") {
            fd_ = STDOUT_FILENO;
            return 0;
        }
        fd_ = temporary_.create(path);
        if (fd_ < 0) return fail("cannot create " + path, errno);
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

    void prepare(Record &r) const override {
        json j;
        j["type"] = r.type;
        j["id"] = r.id;
        j["subbook"] = r.subbook;
        j["directory"] = *r.directory;
        j["title"] = *r.title;
        j["position"] = position_text(r.position);
        if (std::strcmp(r.type, "entry") == 0) {
            j["heading_position"] = position_text(r.heading_position);
            j["heading"] = std::move(r.heading);
        }
        // The record is not used after this: its long texts are moved.
        j["text"] = std::move(r.text);
        if (std::strcmp(r.type, "entry") == 0) {
            json keys = json::array();
            for (const Key &k : r.keys) {
                json key = {{"key", k.key}, {"index", k.index}};
                if (k.multi >= 0) {
                    key["multi"] = k.multi;
                    key["multi_entry"] = k.multi_entry;
                }
                keys.push_back(std::move(key));
            }
            j["keys"] = std::move(keys);
        }
        json refs = json::array();
        for (const Reference &ref : r.references) {
            json x = {{"text", ref.text}, {"target", position_text(ref.target)}};
            x["target_id"] = ref.target_id ? json(ref.target_id) : json(nullptr);
            if (ref.link) x["link"] = true;
            refs.push_back(std::move(x));
        }
        j["references"] = std::move(refs);
        j["gaiji"] = gaiji_array(r);
        j["media"] = media_array(r);
        j["html"] = std::move(r.html);
        r.line = j.dump(-1, ' ', false, json::error_handler_t::replace);
        r.line += '\n';
    }

    int record(const Record &r) override {
        pending_.push_back({const_cast<char *>(r.line.data()), r.line.size()});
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
                pending_.clear();
                return fail("cannot write " + target(), errno);
            }
            // Step over what was written; a short write leaves part of an iovec.
            while (n > 0 && at < pending_.size()) {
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
                return fail("cannot write " + temporary_.final_path, errno);
            }
            fd_ = -1;
            if (temporary_.commit() < 0) return fail("cannot rename into " + temporary_.final_path, errno);
        }
        return 0;
    }

    void abandon() override {
        if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
        fd_ = -1;
        temporary_.remove();
    }

private:
    int fail(const std::string &what, int error_number) {
        error = what + ": " + std::strerror(error_number);
        return -1;
    }

    int line(const json &j) {
        // Text is cleaned to valid UTF-8 before it gets here; replace keeps
        // a stray byte from ending the export all the same.
        std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
        text += '\n';
        const char *p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("cannot write " + target(), errno);
            }
            p += n;
            left -= std::size_t(n);
        }
        return 0;
    }

    std::string target() const {
        return fd_ == STDOUT_FILENO ? std::string("standard output") : temporary_.final_path;
    }

    int fd_ = -1;
    TemporaryFile temporary_;
    std::vector<iovec> pending_;
};

}  // namespace

nlohmann::json gaiji_array(const Record &r) {
    json gaiji = json::array();
    for (const Gaiji &g : r.gaiji) {
        char code[8];
        std::snprintf(code, sizeof code, "%04X", unsigned(g.code));
        json x = {{"code", code}, {"wide", g.wide != 0}, {"placeholder", g.placeholder}};
        x["text"] = g.text.empty() ? json(nullptr) : json(g.text);
        x["image"] = g.file.empty() ? json(nullptr) : json(g.file);
        gaiji.push_back(std::move(x));
    }
    return gaiji;
}

nlohmann::json media_array(const Record &r) {
    json media = json::array();
    for (const Media &m : r.media) {
        json x = {{"kind", m.kind}, {"position", position_text(m.position)}};
        if (m.last.page != 0) x["last"] = position_text(m.last);
        x["file"] = m.file.empty() ? json(nullptr) : json(m.file);
        media.push_back(std::move(x));
    }
    return media;
}

std::unique_ptr<Sink> make_jsonl_sink() { return std::make_unique<JsonlSink>(); }

}  // namespace vexport
