// The compressed-file readers: the fuzzer's bytes are stored as a vpack file
// and as an EPWING HONMON2 file, opened with vorn_zopen2 and read at offsets
// taken from the input.
#include <cstdint>

#include "fuzz_support.h"
#include "vorn.h"

namespace {

void exercise(const std::string &path, vorn_fuzz::InputCutter &offsets) {
    BookFile file{};
    int fd = vorn_zopen2(&file, path.c_str());
    if (fd < 0) return;
    char buffer[40000];
    for (int i = 0; i < 8; ++i) {
        int offset = (offsets.byte() << 16) | (offsets.byte() << 8) | offsets.byte();
        int count = (offsets.byte() << 8) | offsets.byte();
        if (vorn_zlseek(&file, fd, offset, offsets.byte() % 3) < 0) break;
        if (vorn_zread(&file, fd, buffer, count % int(sizeof buffer)) < 0) break;
    }
    vorn_zclose(&file, fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const std::string offsets = in.part();
    const std::string body = in.rest();
    const std::string dir = vorn_fuzz::fresh_directory("reader");
    vorn_test::write_file(dir + "/START.VPK", body);
    vorn_test::write_file(dir + "/SUB/DATA/HONMON2", body);
    for (const char *name : {"/START.VPK", "/SUB/DATA/HONMON2"}) {
        vorn_fuzz::InputCutter cursor{reinterpret_cast<const uint8_t *>(offsets.data()), offsets.size()};
        exercise(dir + name, cursor);
    }
    vorn_zclear();
    return 0;
}
