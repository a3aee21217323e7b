// vserve's request handling in process, no sockets: raw request targets
// ("/path?query") from the fuzzer's bytes, decoded as the server decodes
// them, answered on the sample book (pictures, sounds, external characters,
// an appendix).  Streamed answers are read out in pieces.  An answer must
// have a status the server may give, a JSON answer must parse, and no
// answer may be a server error.
//
// Input: a method byte (0 GET, 1 HEAD, other a refused method), a piece
// size byte, then the raw target.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "routes.h"
#include "text.h"

namespace {

vserve::Library &library() {
    static vserve::Library *served = [] {
        auto *l = new vserve::Library;
        vserve::use_utf8_output();
        std::string message;
        if (!vserve::open_book(*l, VORN_SAMPLE_BOOK, std::string(VORN_SAMPLE_BOOK) + "-appendix", &message))
            std::abort();
        return l;
    }();
    return *served;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const char *const methods[] = {"GET", "HEAD", "POST"};
    const char *method = methods[data[0] < 2 ? data[0] : 2];
    const long piece = 1 + long(data[1]) * 64;
    const std::string target(reinterpret_cast<const char *>(data + 2), size - 2);
    vserve::Request request = vserve::parse_request(method, target);
    vserve::Response response = vserve::handle_request(library(), request);
    if (response.status < 200 || response.status >= 500) __builtin_trap();
    if (response.content_type == "application/json" && !nlohmann::json::accept(response.body)) __builtin_trap();
    if (response.stream) {
        if (response.stream_length < 0) __builtin_trap();
        std::string buffer(std::size_t(piece), '\0');
        long offset = 0;
        for (int call = 0; call < 64 && offset < response.stream_length; ++call) {
            long got = response.stream(offset, buffer.data(), piece);
            if (got <= 0) break;
            if (got > piece) __builtin_trap();
            offset += got;
        }
        if (offset > response.stream_length) __builtin_trap();
    }
    return 0;
}
