// Appendix directories: the catalogue (CATALOG or CATALOGS) and one data
// file per subbook (DIR/APPENDIX for EB, DIR/DATA/FUROKU for EPWING) with
// its header records, alternation areas and stop-code record.
#ifndef VORN_TEST_APPENDIX_WRITER_H
#define VORN_TEST_APPENDIX_WRITER_H

#include <string>
#include <vector>

#include "book_writer.h"
#include "vorn.h"

namespace vorn_test {

// An alternation area: texts of consecutive codes from start (each stored in
// 32 bytes, NUL-padded or cut).  No texts: the subbook has no such area.
struct AltArea {
    unsigned start = 0;
    std::vector<std::string> texts;
    int announced = -1;  // the character count stored; < 0: texts.size()
};

struct AppendixSubbookSpec {
    std::string directory;  // catalogue field, up to 8 bytes, blank-padded
    int character_code = VORN_CHARCODE_JISX0208;
    AltArea narrow;
    AltArea wide;
    // The stop-code record: written on a page of its own when has_stop_page;
    // its bytes 0-1 hold stop_flag (< 0: 1 when stop_code1 is not 0).
    bool has_stop_page = true;
    int stop_flag = -1;
    unsigned stop_code1 = 0;
    unsigned stop_code2 = 0;
};

// The data file of one subbook: page 1 with the four records, then the
// narrow area, the wide area and the stop-code record, each from a page
// boundary.
std::string appendix_data_bytes(const AppendixSubbookSpec &spec);

// Writes the catalogue and every data file into dir in the given name form.
// announced < 0 announces specs.size() subbooks.
void write_appendix(const std::string &dir, int disc, const std::vector<AppendixSubbookSpec> &specs,
                    const NameForm &form = {}, int announced = -1);

// Where the data file of a subbook directory lives, relative to the
// appendix directory, in the format's spelling.
std::string appendix_data_name(int disc, const std::string &directory);

}  // namespace vorn_test

#endif
