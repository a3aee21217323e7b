// Colour pictures and sounds: the tags that entry text shows for them, the
// media command that lists them, and the save command that writes one to
// a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "render.h"
#include "vquery.h"

namespace vquery {

namespace {

// A picture or sound that entry text referred to.
struct MediaTag {
    // One of the VORN_MEDIA_ codes, taken from the hook's arguments or worked out by parse_object;
    // 0 only while no region has been opened.
    int kind;
    Position first;  // a picture's header, a sound's first byte
    // For a picture this repeats first, so both fields are always filled in.
    Position last;   // a sound's last byte
};

// The tags of the text that the last content, menu or copyright command
// read, numbered from 1 in the order the text holds them.
std::vector<MediaTag> last_tags;
// The region being read: its end tag repeats the start's position.
MediaTag open_tag{0, {0, 0}, {0, 0}};

const char *kind_name(int kind) {
    switch (kind) {
    case VORN_MEDIA_BMP: return "bmp";
    case VORN_MEDIA_JPEG: return "jpeg";
    case VORN_MEDIA_WAVE: return "wave";
    case VORN_MEDIA_MIDI: return "midi";
    default: return "unknown";
    }
}

// Decides which library calls serve an object and whether its last position matters. Any other
// kind, an unknown one included, is handled as a picture.
bool is_sound(int kind) { return kind == VORN_MEDIA_WAVE || kind == VORN_MEDIA_MIDI; }

std::string position(const Position &p) { return vorn_render::position_text(p); }
// "first-last": a sound's first and last byte.
std::string extent(const MediaTag &tag) { return position(tag.first) + "-" + position(tag.last); }

// "page:offset" as the content command reads it, inside the book.
bool parse_position(std::string_view text, Position *position) {
    return vorn_render::parse_position(text, position, vorn_render::PositionSyntax::typed) ==
           vorn_render::PositionCheck::ok;
}

// An object argument: a tag number of the last text, page:offset of a
// picture, or first-last of a sound (its kind taken from its first bytes).
bool parse_object(const char *argument, MediaTag *tag) {
    if (std::strchr(argument, ':') == nullptr) {
        int n = leading_number(argument);
        if (n < 1 || std::size_t(n) > last_tags.size()) {
            std::printf("No such tag: %s\n", argument);
            return false;
        }
        *tag = last_tags[std::size_t(n - 1)];
        return true;
    }
    const std::string_view text = argument;
    const std::size_t dash = text.find('-');
    bool ok;
    if (dash == std::string_view::npos) {
        ok = parse_position(text, &tag->first);
        tag->last = tag->first;
        if (ok) {
            // The kind from the picture's first bytes; BMP unless they say JPEG.
            unsigned char head[2] = {0, 0};
            const int n = vorn_read_color_picture(&current_book, &tag->first, 0, head, 2);
            tag->kind = vorn_render::picture_kind(head, n > 0 ? std::size_t(n) : 0) == VORN_MEDIA_JPEG
                            ? VORN_MEDIA_JPEG
                            : VORN_MEDIA_BMP;
        }
    } else {
        ok = parse_position(text.substr(0, dash), &tag->first) && parse_position(text.substr(dash + 1), &tag->last);
        if (ok) {
            // A MIDI file is stored whole, a WAVE file from its first chunk on.
            char head[4] = {0, 0, 0, 0};
            tag->kind = VORN_MEDIA_WAVE;
            if (vorn_read_sound(&current_book, VORN_MEDIA_MIDI, &tag->first, &tag->last, 0, head, 4) == 4 &&
                std::memcmp(head, "MThd", 4) == 0)
                tag->kind = VORN_MEDIA_MIDI;
        }
    }
    if (!ok) std::printf("Invalid object: %s\n", argument);
    return ok;
}

// Returns the number of bytes read from offset on, counted from the object's start; command_save
// takes 0 as the end and a negative value as an error.
int read_object(const MediaTag &tag, int offset, char *buffer, int count) {
    if (is_sound(tag.kind))
        return vorn_read_sound(&current_book, tag.kind, &tag.first, &tag.last, offset, buffer, count);
    return vorn_read_color_picture(&current_book, &tag.first, offset, buffer, count);
}

int object_length(const MediaTag &tag) {
    if (is_sound(tag.kind)) return vorn_sound_length(&current_book, tag.kind, &tag.first, &tag.last);
    return vorn_color_picture_length(&current_book, &tag.first);
}

bool write_all(int descriptor, const char *bytes, int count) {
    while (count > 0) {
        // write may accept only part of the bytes, so the loop goes on from where it stopped: if
        // 4096 of 65536 are taken, 61440 remain. A signal that interrupts it before any byte is
        // written just causes another try.
        ssize_t n = ::write(descriptor, bytes, std::size_t(count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= int(n);
    }
    return true;
}

// Writes the object to a new file (or over one, with force); returns the
// bytes written, or -1 after saying why, with no file left behind.
int save_object(const MediaTag &tag, const char *name, bool force) {
    int descriptor = ::open(name, O_WRONLY | O_CREAT | (force ? O_TRUNC : O_EXCL), 0666);
    if (descriptor < 0) {
        if (errno == EEXIST)
            std::printf("File exists: %s (save -f overwrites it)\n", name);
        else
            std::printf("Cannot write %s: %s\n", name, std::strerror(errno));
        return -1;
    }
    static char buffer[65536];
    int offset = 0;
    bool ok = true;
    for (;;) {
        int n = read_object(tag, offset, buffer, int(sizeof buffer));
        if (n < 0) {
            std::printf("An error occured in command_save: %s\n", vorn_error_message());
            set_error_variables();
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!write_all(descriptor, buffer, n)) {
            std::printf("Cannot write %s: %s\n", name, std::strerror(errno));
            ok = false;
            break;
        }
        offset += n;
    }
    if (::close(descriptor) != 0 && ok) {
        std::printf("Cannot write %s: %s\n", name, std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(name);
        return -1;
    }
    return offset;
}

}  // namespace

void media_content_started() {
    // Without this, the tags of the next text would be numbered after those of the previous one.
    last_tags.clear();
    open_tag = MediaTag{0, {0, 0}, {0, 0}};
}

int hook_media(Book *, Appendix *, char *workspace, HookCode code, int argc, const int *argv) {
    switch (code) {
    case VORN_HOOK_COLOR_PICTURE_START:
    case VORN_HOOK_SOUND_FILE_START: {
        const bool sound = code == VORN_HOOK_SOUND_FILE_START;
        if (argc < (sound ? 5 : 3)) return 0;
        open_tag.kind = argv[0];
        open_tag.first = Position{argv[1], argv[2]};
        open_tag.last = sound ? Position{argv[3], argv[4]} : open_tag.first;
        last_tags.push_back(open_tag);
        std::snprintf(workspace, VORN_WORKSPACE_SIZE, sound ? "<sound=%s>" : "<color-picture=%s>",
                      kind_name(open_tag.kind));
        break;
    }
    case VORN_HOOK_COLOR_PICTURE_END:
        std::snprintf(workspace, VORN_WORKSPACE_SIZE, "</color-picture=%s>", position(open_tag.first).c_str());
        break;
    case VORN_HOOK_SOUND_FILE_END:
        std::snprintf(workspace, VORN_WORKSPACE_SIZE, "</sound=%s>", extent(open_tag).c_str());
        break;
    default: break;
    }
    return 0;
}

void command_media(int argc, char **argv) {
    if (argc > 1) {
        too_many_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    if (vorn_have_color_picture_area(&current_book)) {
        std::printf("Color pictures:\n");
        MediaObject batch[64];
        Position after{0, 0};
        int n = 0;
        for (;;) {
            int count = vorn_color_picture_list(&current_book, n == 0 ? nullptr : &after, batch, 64);
            if (count < 0) {
                std::printf("An error occured in command_media: %s\n", vorn_error_message());
                set_error_variables();
                break;
            }
            if (count == 0) break;
            for (int i = 0; i < count; ++i)
                std::printf("%2d. %s\t%s\t%d\n", ++n, position(batch[i].position).c_str(), kind_name(batch[i].kind),
                            batch[i].length);
            after = batch[count - 1].position;
        }
    } else {
        std::printf("No color picture area\n");
    }
    Position first, last;
    if (vorn_sound_area(&current_book, &first, &last) == 0)
        std::printf("Sound area: %s\n", extent(MediaTag{VORN_MEDIA_WAVE, first, last}).c_str());
    else
        std::printf("No sound area\n");
    if (last_tags.empty()) return;
    std::printf("In the last content:\n");
    for (std::size_t i = 0; i < last_tags.size(); ++i) {
        const MediaTag &t = last_tags[i];
        if (is_sound(t.kind))
            std::printf("%2d. sound=%s\t%s\n", int(i + 1), kind_name(t.kind), extent(t).c_str());
        else
            std::printf("%2d. color-picture=%s\t%s\n", int(i + 1), kind_name(t.kind), position(t.first).c_str());
    }
}

void command_save(int argc, char **argv) {
    bool force = argc >= 2 && std::strcmp(argv[1], "-f") == 0;
    int first = force ? 2 : 1;
    if (argc - first < 2) {
        too_few_arguments(argv[0]);
        return;
    }
    if (argc - first > 2) {
        too_many_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    MediaTag tag;
    if (!parse_object(argv[first], &tag)) return;
    const char *name = argv[first + 1];
    const int length = object_length(tag);
    if (length < 0) {
        std::printf("An error occured in command_save: %s\n", vorn_error_message());
        set_error_variables();
        return;
    }
    const int saved = save_object(tag, name, force);
    if (saved < 0) return;
    std::printf("Saved %s, %d bytes, to %s\n", kind_name(tag.kind), saved, name);
}

}  // namespace vquery
