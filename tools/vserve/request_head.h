// What vserve decides from a request's head alone, before any handler: the
// requests it refuses (a foreign Host or Origin, a body, a method other than
// GET and HEAD, a head too large) and the byte range it answers.  No HTTP
// library here: the server gives the head's fields, and the fuzz target and
// the tests drive the same functions.
#ifndef VSERVE_REQUEST_HEAD_H
#define VSERVE_REQUEST_HEAD_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vserve {

// A request head is at most this long, request line and fields together.
constexpr std::size_t head_limit = 16384;

// The names a request may call the server by (its Host) and the origins
// its pages may come from.
class HostPolicy {
public:
    // listen_host: the address listened on ("127.0.0.1", "::1", "0.0.0.0");
    // port: the port bound; allowed: the --allow-host names.
    HostPolicy(std::string listen_host, int port, std::vector<std::string> allowed);

    // A Host field ("127.0.0.1:8237", "localhost", "[::1]:8237"): the
    // listening address, "localhost", or an allowed name, with this port
    // or none.  On a wildcard address any address literal is the server's.
    bool host_allowed(std::string_view host) const;
    // An Origin field: "http://" and an allowed host with this port.
    bool origin_allowed(std::string_view origin) const;

private:
    bool name_allowed(std::string_view name) const;

    std::string listen_host_;
    int port_;
    std::vector<std::string> allowed_;
    bool wildcard_;
};

// The fields of a request's head that decide whether it is answered.
struct HeadFacts {
    std::string method;
    std::string version;  // "HTTP/1.1", "HTTP/1.0"
    std::size_t head_bytes = 0;
    std::optional<std::string> host, origin, sec_fetch_site, content_length, transfer_encoding;
};

struct Refusal {
    int status;
    std::string message;
    const char *allow = nullptr;  // the Allow field of a 405
};

// The refusal of a request from its head, or none when it may be answered.
// Every refusal ends the connection when the request had a body, or may
// have had one; the caller decides that with request_has_body.
std::optional<Refusal> check_head(const HeadFacts &head, const HostPolicy &policy);

// True when the head announces a body (a Content-Length other than 0, or
// any Transfer-Encoding): the connection cannot be read past it.
bool request_has_body(const HeadFacts &head);

// The answer to a Range field over a body of `length` bytes: the whole body
// (no field, several ranges, or one this server does not read), one part
// [first, last], or none that can be given (416).
struct RangeAnswer {
    enum Kind { whole, part, unsatisfiable } kind = whole;
    long long first = 0, last = 0;
};
RangeAnswer parse_range(std::string_view field, long long length);

// True for an address that only this machine reaches: 127.0.0.0/8, ::1,
// ::ffff:127.x.x.x, and "localhost".
bool loopback_address(const std::string &host);

}  // namespace vserve

#endif
