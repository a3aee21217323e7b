// Colour pictures and sounds from the fuzzer's bytes: an EPWING subbook
// whose text file holds an entry (with picture and sound escapes), a
// colour-picture area and a sound area, announced in the index table with
// page counts that may be wrong, the file possibly cut short, stored plain,
// in vpack slices or EPWING-compressed.  Interprets the entry with hooks
// that record every object it names and reads each of them in pieces;
// lists the picture area and reads what it lists; then reads objects at
// positions, offsets and counts taken from the input.
//
// Input: a flags byte (flags % 3 the storage; 4 cut the file short), the
// parts entry, picture area and sound area, then the signed page-count
// corrections of both areas, the number of 16-byte units cut, and the rest
// as 13-byte queries (kind, page and offset twice, read offset, count).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "media_writer.h"
#include "text_file_writer.h"
#include "vorn.h"

namespace {

struct Named {
    bool sound;
    int kind;
    Position first, last;
};
std::vector<Named> named;

int record(Book *, Appendix *, char *, HookCode code, int argc, const int *argv) {
    if (named.size() >= 16) return 0;
    if (code == VORN_HOOK_COLOR_PICTURE_START && argc >= 3)
        named.push_back({false, argv[0], {argv[1], argv[2]}, {}});
    else if (code == VORN_HOOK_SOUND_FILE_START && argc >= 5)
        named.push_back({true, argv[0], {argv[1], argv[2]}, {argv[3], argv[4]}});
    return 0;
}

// Reads a whole object in pieces of the given size (at most 64 pieces).
void read_object(Book *book, const Named &object, int piece) {
    if (piece < 1) piece = 1;
    std::vector<char> buffer(static_cast<std::size_t>(piece));
    int length = object.sound ? vorn_sound_length(book, object.kind, &object.first, &object.last)
                              : vorn_color_picture_length(book, &object.first);
    if (length < 0) return;
    for (int offset = 0, call = 0; call < 64; ++call) {
        int n = object.sound ? vorn_read_sound(book, object.kind, &object.first, &object.last, offset,
                                               buffer.data(), piece)
                             : vorn_read_color_picture(book, &object.first, offset, buffer.data(), piece);
        if (n <= 0) break;
        if (n > piece || offset + n > length) __builtin_trap();  // more than asked or than the object holds
        offset += n;
    }
}

int pages_of(const std::string &bytes) { return bytes.empty() ? 1 : int((bytes.size() + 2047) / 2048); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const int flags = in.byte();
    const std::string entry = in.part();
    const std::string pictures = in.part();
    const std::string sounds = in.part();
    const int picture_correction = int(int8_t(in.byte()));
    const int sound_correction = int(int8_t(in.byte()));
    const std::size_t cut = std::size_t(in.byte()) * 16;

    vorn_test::TextFileBuilder file;
    file.append(entry);
    const int picture_pages = pages_of(pictures), sound_pages = pages_of(sounds);
    const int picture_page = file.append(pictures);
    const int sound_page = file.append(sounds);
    file.add_index_entry(vorn_test::IndexEntry{0xD2, unsigned(picture_page), 0, {0, 0, 0},
                                               unsigned(picture_pages + picture_correction)});
    file.add_index_entry(vorn_test::IndexEntry{0xD8, unsigned(sound_page), 0, {0, 0, 0},
                                               unsigned(sound_pages + sound_correction)});
    std::string text = file.build();
    if (flags & 4) text.resize(text.size() - std::min(cut, text.size() - 2048));

    const std::string dir = vorn_fuzz::fresh_directory("media");
    vorn_test::write_stored_text_book(dir, text, vorn_test::TextStorage(flags % 3));

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.c_str()) == 1 && vorn_set_subbook(&book, 0) == 0) {
        Hookset hooks;
        vorn_initialize_hookset(&hooks);
        hooks.hooks[VORN_HOOK_COLOR_PICTURE_START].function = record;
        hooks.hooks[VORN_HOOK_SOUND_FILE_START].function = record;
        named.clear();
        const Position start{2, 0};
        char out[512];
        if (vorn_seek(&book, &start) == 0)
            for (int call = 0; call < 32 && vorn_text(&book, nullptr, &hooks, out, 200) > 0; ++call) {
            }
        // The objects are read after the text: the hooks only take note.
        for (const Named &object : std::vector<Named>(named)) read_object(&book, object, 1000);

        vorn_have_color_picture_area(&book);
        vorn_have_sound_area(&book);
        MediaObject list[8];
        const Position *after = nullptr;
        Position last;
        for (int batch = 0; batch < 8; ++batch) {
            int n = vorn_color_picture_list(&book, after, list, 8);
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) {
                if (list[i].length < 0) __builtin_trap();
                read_object(&book, Named{false, list[i].kind, list[i].position, {}}, 777);
            }
            last = list[n - 1].position;
            after = &last;
        }
        Position first, end;
        if (vorn_sound_area(&book, &first, &end) == 0)
            read_object(&book, Named{true, VORN_MEDIA_MIDI, first, end}, 4096);

        while (in.at + 13 <= in.size) {
            Named query;
            const int kind = in.byte();
            query.sound = kind & 0x80;
            query.kind = kind & 0x7F;
            auto number = [&in] { int n = in.byte() << 8; return n | in.byte(); };
            query.first = {number(), number() - 0x400};
            query.last = {number(), number() - 0x400};
            const int offset = (in.byte() << 16 | number()) - 0x100;
            const int count = number() - 0x100;
            std::vector<char> buffer(std::size_t(count > 0 ? count : 0) + 1);
            if (query.sound) {
                vorn_sound_length(&book, query.kind, &query.first, &query.last);
                int n = vorn_read_sound(&book, query.kind, &query.first, &query.last, offset, buffer.data(), count);
                if (n > count && count >= 0) __builtin_trap();
            } else {
                vorn_color_picture_length(&book, &query.first);
                int n = vorn_read_color_picture(&book, &query.first, offset, buffer.data(), count);
                if (n > count && count >= 0) __builtin_trap();
                vorn_color_picture_list(&book, &query.first, list, 3);
            }
        }
    }
    vorn_clear(&book);
    return 0;
}
