/*
 * Makes small pictures and sounds in memory and packs them into book areas. bmp_file, jpeg_file,
 * wave_file and midi_file return complete files that depend on their arguments alone.
 * color_picture_area and sound_area join such bytes, pad them to whole pages and report where each
 * item lies; the add_ functions append the area to a text file and register it in the index table.
 * Separately, write_stored_text_book puts one text on disk in the storage a test asks for.
 */
#include "media_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "book_writer.h"
#include "honmon2_writer.h"
#include "vpack_writer.h"

namespace vorn_test {

namespace {

std::string le16(unsigned v) { return {char(v), char(v >> 8)}; }
std::string le32(unsigned v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// Pages count from 1 and offsets from 0, so location 2048 is page 2, offset 0.
Position position_at(std::size_t location) {
    return Position{int(location / 2048) + 1, int(location % 2048)};
}

// The colour of pixel (x, y) of the test pictures: a gradient with a
// seed-dependent tint.
void pixel(int x, int y, int width, int height, unsigned seed, int rgb[3]) {
    // The divisor takes the gradient to 255 at the last column; a width of 1 would otherwise
    // divide by zero.
    rgb[0] = (x * 255) / (width > 1 ? width - 1 : 1);
    rgb[1] = (y * 255) / (height > 1 ? height - 1 : 1);
    rgb[2] = int((seed * 67u) % 256u);
}

// Bits of a JPEG entropy-coded segment, 0xFF bytes stuffed.
struct BitWriter {
    std::string out;
    unsigned buffer = 0;
    int count = 0;
    void put(unsigned bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            buffer = buffer << 1 | ((bits >> i) & 1u);
            if (++count == 8) {
                out += char(buffer);
                // Inside JPEG scan data FF introduces a marker, so a data byte FF must be followed
                // by 00.
                if ((buffer & 0xFF) == 0xFF) out += '\0';
                buffer = 0;
                count = 0;
            }
        }
    }
    // Fills the last byte with one bits, as JPEG asks. Going through put means that a final FF is
    // stuffed too.
    void flush() {
        while (count != 0) put(1, 1);
    }
};

// A canonical Huffman table: code lengths counted per length 1..16.
struct Huffman {
    unsigned code[256] = {};
    int length[256] = {};
    Huffman(const unsigned char bits[16], const unsigned char *values) {
        // Codes count up within a length and shift left by one bit for the next. The DC table of
        // jpeg_file gives category 0 the code 00, categories 1 to 5 the codes 010 to 110, and
        // category 6 the code 1110.
        unsigned c = 0;
        int k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < bits[l - 1]; ++i, ++k) {
                code[values[k]] = c++;
                length[values[k]] = l;
            }
            c <<= 1;
        }
    }
};

}  // namespace

std::string color_picture_area(int first_page, const std::vector<std::string> &pictures,
                               std::vector<Position> *out) {
    std::string area;
    const std::size_t base = std::size_t(first_page - 1) * 2048;
    for (const std::string &p : pictures) {
        out->push_back(position_at(base + area.size()));
        area += "data" + le32(unsigned(p.size())) + p;
    }
    return pad_to_page(area);
}

std::string sound_area(int first_page, const std::vector<SoundFile> &sounds, std::vector<SoundSpan> *out) {
    std::string area;
    const std::size_t base = std::size_t(first_page - 1) * 2048;
    for (const SoundFile &s : sounds) {
        // A wave loses its first 12 bytes (RIFF, size, WAVE) and is stored from its first chunk
        // on.
        const std::string stored = s.kind == VORN_MEDIA_WAVE ? s.bytes.substr(12) : s.bytes;
        // The end is the last byte itself, so a sound needs at least one stored byte. With
        // first_page 3, a first sound of 3000 stored bytes runs from page 3, offset 0 to page 4,
        // offset 951.
        out->push_back(SoundSpan{s.kind, position_at(base + area.size()),
                                 position_at(base + area.size() + stored.size() - 1)});
        area += stored;
    }
    return pad_to_page(area);
}

// Appends a whole-page area and its index-table entry of the given kind.
static void add_area(TextFileBuilder &file, int kind, const std::string &area) {
    IndexEntry entry{kind, unsigned(file.append(area))};
    entry.pages = unsigned(area.size() / 2048);
    file.add_index_entry(entry);
}

std::vector<Position> add_color_picture_area(TextFileBuilder &file, const std::vector<std::string> &pictures) {
    std::vector<Position> positions;
    // Positions are worked out from next_page(), so the area must be the very next thing appended
    // to file.
    add_area(file, 0xD2, color_picture_area(file.next_page(), pictures, &positions));
    return positions;
}

std::vector<SoundSpan> add_sound_area(TextFileBuilder &file, const std::vector<SoundFile> &sounds) {
    std::vector<SoundSpan> spans;
    add_area(file, 0xD8, sound_area(file.next_page(), sounds, &spans));
    return spans;
}

std::string bmp_file(int width, int height, unsigned seed) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 has 15 bytes of colour and takes
    // 16.
    const int row = (width * 3 + 3) / 4 * 4;
    std::string pixels;
    for (int y = height - 1; y >= 0; --y) {  // bottom row first
        std::string line;
        for (int x = 0; x < width; ++x) {
            int rgb[3];
            pixel(x, y, width, height, seed, rgb);
            line += char(rgb[2]);
            line += char(rgb[1]);
            line += char(rgb[0]);
        }
        pixels += pad(line, std::size_t(row));
    }
    const unsigned offset = 14 + 40;
    return "BM" + le32(offset + unsigned(pixels.size())) + le32(0) + le32(offset) + le32(40) + le32(unsigned(width)) +
           le32(unsigned(height)) + le16(1) + le16(24) + le32(0) + le32(unsigned(pixels.size())) + le32(2835) +
           le32(2835) + le32(0) + le32(0) + pixels;
}

// Baseline JPEG: three components without subsampling, every block coded
// by its DC coefficient alone (the block's mean colour) with the standard
// luminance DC table, and an AC table whose only code is end-of-block.
std::string jpeg_file(int width, int height, unsigned seed) {
    static const unsigned char dc_bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    static const unsigned char ac_bits[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char ac_values[1] = {0x00};
    const Huffman dc(dc_bits, dc_values), ac(ac_bits, ac_values);
    // A flat 8x8 block has a DC coefficient of 8 times its level, so dividing by 8 lets the level
    // itself be coded.
    constexpr int quant = 8;  // DC coefficient / 8 = the block's mean level - 128

    auto segment = [](int marker, const std::string &body) {
        return std::string{char(0xFF), char(marker)} + be16(unsigned(body.size() + 2)) + body;
    };
    std::string out = {char(0xFF), char(0xD8)};
    out += segment(0xE0, std::string("JFIF\0", 5) + "\x01\x01" + std::string(1, '\0') + be16(1) + be16(1) +
                             std::string(2, '\0'));
    out += segment(0xDB, std::string(1, '\0') + std::string(64, char(quant)));
    std::string frame = std::string(1, char(8)) + be16(unsigned(height)) + be16(unsigned(width)) + char(3);
    for (int c = 1; c <= 3; ++c) frame += std::string{char(c), char(0x11), char(0)};
    out += segment(0xC0, frame);
    out += segment(0xC4, std::string(1, char(0x00)) + std::string((const char *)dc_bits, 16) +
                             std::string((const char *)dc_values, 12));
    out += segment(0xC4, std::string(1, char(0x10)) + std::string((const char *)ac_bits, 16) +
                             std::string((const char *)ac_values, 1));
    std::string scan = std::string(1, char(3));
    for (int c = 1; c <= 3; ++c) scan += std::string{char(c), char(0x00)};
    scan += std::string{char(0), char(63), char(0)};
    out += segment(0xDA, scan);

    BitWriter bits;
    // JPEG codes a DC value as the difference from the previous block of the same component, so
    // each component has its own predictor.
    int predictor[3] = {0, 0, 0};
    for (int by = 0; by < (height + 7) / 8; ++by) {
        for (int bx = 0; bx < (width + 7) / 8; ++bx) {
            int rgb[3];
            // One pixel near the centre gives the colour of the whole block. For width 10 the
            // second block would ask for x = 12 and is held to 9.
            pixel(std::min(bx * 8 + 4, width - 1), std::min(by * 8 + 4, height - 1), width, height, seed, rgb);
            const double r = rgb[0], g = rgb[1], b = rgb[2];
            const double ycc[3] = {0.299 * r + 0.587 * g + 0.114 * b,
                                   -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
                                   0.5 * r - 0.418688 * g - 0.081312 * b + 128};
            for (int c = 0; c < 3; ++c) {
                const int level = int(std::lround(ycc[c])) - 128;  // = DC / quant
                const int diff = level - predictor[c];
                predictor[c] = level;
                // The category is the number of bits in the absolute value of diff; a negative
                // diff is stored as diff + 2^category - 1. A diff of 5 gives category 3 (code 100)
                // and the bits 101, a diff of -3 gives category 2 and the bits 00. Category 0 has
                // no extra bits.
                int category = 0;
                for (int m = diff < 0 ? -diff : diff; m != 0; m >>= 1) ++category;
                bits.put(dc.code[category], dc.length[category]);
                if (category > 0) bits.put(unsigned(diff >= 0 ? diff : diff + (1 << category) - 1), category);
                bits.put(ac.code[0], ac.length[0]);  // end of block
            }
        }
    }
    bits.flush();
    out += bits.out;
    out += std::string{char(0xFF), char(0xD9)};
    return out;
}

std::string wave_file(int rate, int channels, int bits, std::size_t frames, bool list_chunk) {
    std::string data;
    // bits must be 8 or 16: one-byte samples are unsigned around 128, and the other branch writes
    // signed 16-bit samples.
    const int bytes = bits / 8;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = std::sin(double(i) * 2 * 3.14159265358979 * 440.0 / rate);
        for (int c = 0; c < channels; ++c) {
            if (bytes == 1) data += char(int(128 + 100 * v));
            else data += le16(unsigned(int16_t(20000 * v)));
        }
    }
    std::string chunks;
    // Standing before fmt, this chunk shows whether a reader walks the chunks or expects fmt at a
    // fixed offset.
    if (list_chunk) chunks += "LIST" + le32(12) + "INFOISFT" + le32(0);
    chunks += "fmt " + le32(16) + le16(1) + le16(unsigned(channels)) + le32(unsigned(rate)) +
              le32(unsigned(rate * channels * bytes)) + le16(unsigned(channels * bytes)) + le16(unsigned(bits));
    chunks += "data" + le32(unsigned(data.size())) + data;
    // The pad byte counts in the RIFF size but not in the data size: three 8-bit mono frames
    // without LIST give 3 for data and 24 + 12 + 4 = 40 for RIFF.
    if (data.size() % 2) chunks += '\0';
    return "RIFF" + le32(unsigned(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string midi_file(int notes) {
    std::string track;
    for (int i = 0; i < notes; ++i) {
        const char note = char(60 + (i * 2) % 12);
        track += std::string{0x00, char(0x90), note, 0x40};        // note on
        // 83 60 is a variable-length number, 3 * 128 + 96 = 480, which is also the header's ticks
        // per quarter note.
        track += std::string{char(0x83), 0x60, char(0x80), note, 0x40};  // 480 ticks later, note off
    }
    track += std::string{0x00, char(0xFF), 0x2F, 0x00};  // end of track
    return "MThd" + be32(6) + be16(0) + be16(1) + be16(480) + "MTrk" + be32(unsigned(track.size())) + track;
}

const char *storage_name(TextStorage storage) {
    return storage == TextStorage::plain ? "plain" : storage == TextStorage::vpack ? "vpack" : "honmon2";
}

// The catalog is the same for the three storages; the text file's name and coding differ, and
// vpack_level matters for vpack alone.
void write_stored_text_book(const std::string &dir, const std::string &text_file, TextStorage storage,
                            int vpack_level) {
    write_catalog(dir, VORN_DISC_EPWING, {CatalogSubbook{jis("\xBC\xAD\xBD\xF1"), "DICT"}});
    switch (storage) {
    case TextStorage::plain: write_book_file(dir, "DICT/DATA/HONMON", text_file); break;
    case TextStorage::vpack: write_book_file(dir, "DICT/DATA/HONMON.VPK", vpack_bytes(text_file, vpack_level)); break;
    case TextStorage::honmon2: write_book_file(dir, "DICT/DATA/HONMON2", honmon2_bytes(text_file).bytes); break;
    }
}

}  // namespace vorn_test
