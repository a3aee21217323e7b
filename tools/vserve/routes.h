// vserve's requests and answers, apart from the HTTP library, so that the
// routing and the handlers can be driven in process (tests, fuzzing).
#ifndef VSERVE_ROUTES_H
#define VSERVE_ROUTES_H

#include <functional>
#include <map>
#include <string>

#include "library.h"

namespace vserve {

struct Request {
    std::string method;  // "GET" or "HEAD"; anything else is refused
    std::string path;    // decoded path, without the query
    std::multimap<std::string, std::string> params;  // decoded query
};

// Streams a large object in pieces: copies up to `count` bytes from
// `offset` on into `buffer`, returns the number copied, -1 on failure.
using PieceReader = std::function<long(long offset, char *buffer, long count)>;

struct Response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    // For media: the whole length and a reader, instead of the body.
    long stream_length = -1;
    PieceReader stream;
    std::string file_name;  // offered as the download name, or empty
};

// Answers one request, on a worker of the library's (library.h) taken for
// it; the stream reader takes one for each piece.  From any thread.
Response handle_request(Library &library, const Request &request);

// Percent-decodes a URL part ("%41" -> "A"); with plus_is_space, '+' is a
// blank as in a form's query.  A '%' not followed by two hex digits stays.
std::string decode_url(const std::string &text, bool plus_is_space);

// The parameters of a raw query string ("a=1&b=x+y&c"), decoded; a name
// without '=' has an empty value; empty pieces are skipped.
std::multimap<std::string, std::string> parse_query(const std::string &query);

// A request from its method and raw target ("/path?query"): the path
// decoded (no '+' rule), the query parsed.
Request parse_request(const std::string &method, const std::string &target);

}  // namespace vserve

#endif
