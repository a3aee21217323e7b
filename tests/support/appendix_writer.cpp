/*
 * Builds appendix data files in memory and writes them under one directory together with a
 * catalogue. The page layout is worked out first, because the header page holds the page numbers
 * of the parts behind it; the parts are then appended in that same order, so numbering and output
 * must change together. The catalogue is written before the data files, and both go through the
 * book writer's name forms.
 */
#include "appendix_writer.h"

namespace vorn_test {

namespace {

std::string area_bytes(const AltArea &area) {
    std::string out;
    for (const std::string &text : area.texts) out += pad(text, 32);
    return out;
}

std::string area_record(const AltArea &area, unsigned page) {
    const unsigned count = area.announced < 0 ? unsigned(area.texts.size()) : unsigned(area.announced);
    // Without texts the page is 0, but start and an explicit announced count are still stored.
    return be32(area.texts.empty() ? 0 : page) + std::string(6, '\0') + be16(area.start) + be16(count) +
           std::string(2, '\0');
}

}  // namespace

std::string appendix_data_bytes(const AppendixSubbookSpec &spec) {
    std::string narrow = area_bytes(spec.narrow);
    std::string wide = area_bytes(spec.wide);
    unsigned page = 2;
    const unsigned narrow_page = page;
    // pad_to_page makes a full page even of empty input, so an absent area must be skipped here
    // and again when appending. With 65 narrow texts, 2080 bytes take two pages and the wide area
    // starts on page 4.
    if (!narrow.empty()) page += unsigned(pad_to_page(narrow).size() / 2048);
    const unsigned wide_page = page;
    if (!wide.empty()) page += unsigned(pad_to_page(wide).size() / 2048);
    const unsigned stop_page = spec.has_stop_page ? page : 0;

    std::string first = pad(std::string(2, '\0') + be16(unsigned(spec.character_code)), 16) +
                        area_record(spec.narrow, narrow_page) + area_record(spec.wide, wide_page) +
                        pad(be32(stop_page), 16);
    std::string out = pad_to_page(first);
    if (!narrow.empty()) out += pad_to_page(narrow);
    if (!wide.empty()) out += pad_to_page(wide);
    if (spec.has_stop_page) {
        const unsigned flag = spec.stop_flag < 0 ? (spec.stop_code1 != 0 ? 1 : 0) : unsigned(spec.stop_flag);
        out += pad_to_page(be16(flag) + be16(spec.stop_code1) + be16(spec.stop_code2));
    }
    return out;
}

std::string appendix_data_name(int disc, const std::string &directory) {
    return directory + (disc == VORN_DISC_EPWING ? "/DATA/FUROKU" : "/APPENDIX");
}

void write_appendix(const std::string &dir, int disc, const std::vector<AppendixSubbookSpec> &specs,
                    const NameForm &form, int announced) {
    std::vector<CatalogSubbook> entries;
    for (const AppendixSubbookSpec &spec : specs) {
        CatalogSubbook entry;
        entry.directory = spec.directory;
        entries.push_back(entry);
    }
    write_catalog(dir, disc, entries, form, announced);
    for (const AppendixSubbookSpec &spec : specs) {
        std::string name = spec.directory;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // A subbook skipped here keeps its catalogue entry.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
        write_book_file(dir, appendix_data_name(disc, name), appendix_data_bytes(spec), form);
    }
}

}  // namespace vorn_test
