// Colour pictures and sounds in a subbook's text file, and small media
// files made in code.
//
//   TextFileBuilder file;
//   std::vector<Position> pictures = add_color_picture_area(file, {bmp, jpeg});
//   std::vector<SoundSpan> sounds = add_sound_area(file, {{VORN_MEDIA_WAVE, wave}});
//   EntryText().color_graphic_start(VORN_MEDIA_BMP, pictures[0]).text("図")
//              .color_graphic_end() ...
//
// Colour-picture area: per picture "data", its length (32-bit
// little-endian) and the file; sound area: the sounds back to back, a WAVE
// file without its 12-byte RIFF header, a MIDI file whole.  Both padded with
// zeros to whole pages and announced in the index table (kinds D2, D8) with
// their first page and number of pages.
#ifndef VORN_TEST_MEDIA_WRITER_H
#define VORN_TEST_MEDIA_WRITER_H

#include <string>
#include <vector>

#include "text_file_writer.h"
#include "vorn.h"

namespace vorn_test {

struct SoundFile {
    int kind;           // VORN_MEDIA_WAVE or VORN_MEDIA_MIDI
    std::string bytes;  // the whole file as it is played
};

struct SoundSpan {
    int kind;
    Position first;  // first stored byte
    Position last;   // last stored byte
};

// The area bytes for an area that starts at first_page; the header position
// of each picture, or the extent of each sound, is appended to *out.
std::string color_picture_area(int first_page, const std::vector<std::string> &pictures,
                               std::vector<Position> *out);
std::string sound_area(int first_page, const std::vector<SoundFile> &sounds, std::vector<SoundSpan> *out);

// Append the area to the file and register its index entry.
std::vector<Position> add_color_picture_area(TextFileBuilder &file, const std::vector<std::string> &pictures);
std::vector<SoundSpan> add_sound_area(TextFileBuilder &file, const std::vector<SoundFile> &sounds);

// Media made in code.  A 24-bit BMP of a colour gradient; a baseline JPEG
// (YCbCr, each 8x8 block one flat colour) of the same kind of picture;
// a PCM WAVE of a sine tone (with a LIST chunk before "fmt " when asked);
// a one-track MIDI file playing notes.
std::string bmp_file(int width, int height, unsigned seed = 1);
std::string jpeg_file(int width, int height, unsigned seed = 1);
std::string wave_file(int rate, int channels, int bits, std::size_t frames, bool list_chunk = false);
std::string midi_file(int notes);

// How a book's text file is stored: as it is, in vpack slices, or
// EPWING-compressed (HONMON2).
enum class TextStorage { plain, vpack, honmon2 };
const char *storage_name(TextStorage storage);

// A one-subbook EPWING book (directory "DICT") with the given text file,
// stored as asked (vpack at the given level).
void write_stored_text_book(const std::string &dir, const std::string &text_file, TextStorage storage,
                            int vpack_level = 0);

}  // namespace vorn_test

#endif
