// vexport's media directory: the images of external characters, the
// colour pictures and the sounds, each written once, only ever inside the
// directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exporter.h"

namespace vexport {

// Makes the files that entries refer to: glyph images as GIF, pictures and sounds as read from the
// book. external_file and media_file build a name, look it up in media.written, and on a miss
// fetch the bytes and pass them to store_media, which gives them to the sink or to
// MediaDir::write. They return the bare file name, or an empty string when there is no file. The
// reader threads come here through resolve, so both hold the mutex shared from the lookup until
// the outcome is recorded.
int MediaDir::open(const std::string &path) {
    if (::mkdir(path.c_str(), 0777) < 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", program, path.c_str(), std::strerror(errno));
        return -1;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", program, path.c_str(), std::strerror(errno));
        return -1;
    }
    prefix = path;
    // The prefix is joined directly to file names in messages and URLs, so it must end in a slash.
    // back() needs a non-empty path; Exporter::run opens the directory only when one was named.
    if (prefix.back() != '/') prefix += '/';
    return 0;
}

void MediaDir::close() {
    if (fd >= 0) ::close(fd);
    // The value -1 also tells external_file and media_file that there is no directory.
    fd = -1;
}

// Works byte by byte: "A.B/C" becomes "A_B_C", so no slash or dot from a book's directory name
// reaches a file name.
std::string safe_name_part(const std::string &s) {
    std::string out;
    for (unsigned char c : s) out += std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
    return out.empty() ? std::string("_") : out;
}

bool MediaDir::write(const std::string &name, const std::string &bytes, int &status) {
    bool ok = false;
    // An existing name is removed first (a symbolic link itself, never what
    // it points to; a hard link only loses this name), then created anew.
    if (::unlinkat(fd, name.c_str(), 0) < 0 && errno != ENOENT) {
        std::fprintf(stderr, "%s: %s%s: %s\n", program, prefix.c_str(), name.c_str(), std::strerror(errno));
    } else {
        const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file < 0) {
            std::fprintf(stderr, "%s: %s%s: %s\n", program, prefix.c_str(), name.c_str(), std::strerror(errno));
        } else {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(file, bytes.data() + done, bytes.size() - done);
                // An interrupted write is tried again and a short one goes on from done; a return
                // of 0 ends the loop, and the size check below makes it a failure.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += std::size_t(n);
            }
            // Closed even after a failed write; an error that shows up only at close also counts
            // as failure.
            const bool closed = ::close(file) == 0;
            ok = done == bytes.size() && closed;
            if (!ok) {
                std::fprintf(stderr, "%s: %s%s: %s\n", program, prefix.c_str(), name.c_str(),
                             std::strerror(errno ? errno : EIO));
                ::unlinkat(fd, name.c_str(), 0);
            }
        }
    }
    if (!ok) status = 1;
    // Failures are recorded too, so that later entries with the same name do not try again.
    written[name] = ok;
    return ok;
}

// Text for an external character that the map does not give (mapped
// ones come out of the interpreter as text): the appendix's.
std::string Exporter::external_text(Appendix *appendix, int wide, int code) {
    if (appendix == nullptr) return {};
    char text[VORN_WORKSPACE_SIZE] = {};
    // vorn_error is put back after the lookup, so a character the appendix lacks leaves no error
    // behind.
    const int saved = vorn_error;
    const int r = wide ? vorn_wide_alt_character_text(appendix, code, text)
                       : vorn_narrow_alt_character_text(appendix, code, text);
    vorn_error = saved;
    if (r < 0 || text[0] == '\0') return {};
    return library_text(text);
}

// A file goes to the output itself when the format holds such files, else
// into the media directory.
bool Exporter::store_media(const std::string &file, const std::string &bytes, bool to_sink) {
    if (!to_sink) return media.write(file, bytes, status);
    const bool ok = sink->media(file, bytes) == 0;
    // The callers already hold shared, so report, which locks it, would deadlock here.
    if (!ok) report_held(sink->error);
    media.written[file] = ok;
    return ok;
}

std::string Exporter::external_file(Book *book, int wide, int code) {
    if ((media.fd < 0 && !sink->holds_media()) || font_height == 0) return {};
    std::lock_guard<std::mutex> hold(shared);
    char name[64];
    // For example, directory "abc", a wide character 0xA121 and a 16-dot font give
    // "abc-wide16-A121.gif".
    std::snprintf(name, sizeof name, "-%s%d-%04X.gif", wide ? "wide" : "narrow", font_height, unsigned(code));
    const std::string file = safe_name_part(directory) + name;
    auto known = media.written.find(file);
    if (known != media.written.end()) return known->second ? file : std::string();
    const int saved = vorn_error;
    char bitmap[512];
    const int width = wide ? vorn_wide_font_width(book) : vorn_narrow_font_width(book);
    const int got = wide ? vorn_wide_font_character_bitmap(book, code, bitmap)
                         : vorn_narrow_font_character_bitmap(book, code, bitmap);
    const int size = wide ? vorn_wide_font_gif_size(font_height) : vorn_narrow_font_gif_size(font_height);
    vorn_error = saved;
    if (got < 0 || width <= 0 || size <= 0) {
        media.written[file] = false;
        return {};
    }
    std::string gif(std::size_t(size), '\0');
    // The string is first as large as the library's size for this font height, then cut to the
    // length actually written.
    gif.resize(std::size_t(vorn_bitmap_to_gif(gif.data(), bitmap, width, font_height)));
    return store_media(file, gif, sink->holds_media()) ? file : std::string();
}

std::string Exporter::media_file(Book *book, Job &job, int kind, const Position &first, const Position &last) {
    const bool picture = kind == VORN_MEDIA_BMP || kind == VORN_MEDIA_JPEG;
    const bool to_sink = picture && sink->holds_media();  // sounds only ever to the media directory
    if (media.fd < 0 && !to_sink) return {};
    std::lock_guard<std::mutex> hold(shared);
    const std::string name = vorn_render::media_file_name(kind, first);
    if (name.empty()) return {};
    const std::string file = safe_name_part(directory) + "-" + name;
    auto known = media.written.find(file);
    if (known != media.written.end()) return known->second ? file : std::string();
    const int length =
        picture ? vorn_color_picture_length(book, &first) : vorn_sound_length(book, kind, &first, &last);
    std::string bytes;
    bool ok = length >= 0;
    if (ok) {
        bytes.resize(std::size_t(length));
        int done = 0;
        while (ok && done < length) {
            const int n = picture ? vorn_read_color_picture(book, &first, done, bytes.data() + done, length - done)
                                  : vorn_read_sound(book, kind, &first, &last, done, bytes.data() + done,
                                                    length - done);
            // A read of 0 before length is reached is a failure too; otherwise the loop would
            // never end. With length 5000 and a first read of 2048, the next asks for 2952 bytes
            // at offset 2048.
            if (n <= 0) ok = false;
            else done += n;
        }
    }
    if (!ok) {
        // Queued on the job, since shared is held; write_batch reports it later. job.ok stays as
        // it is, so the entry is still exported, with an empty file name.
        job.messages.push_back(directory + ": " + (picture ? "picture " : "sound ") + position_text(first) + ": " +
                               vorn_error_message());
        media.written[file] = false;
        return {};
    }
    return store_media(file, bytes, to_sink) ? file : std::string();
}

}  // namespace vexport
