// The requests vserve refuses from their head, and byte ranges.
#include "request_head.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace vserve {

namespace {

// The sizes are compared first because a view need not end in a NUL: the length then bounds
// strncasecmp on both sides, and "local" cannot match "localhost".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool digits_only(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number of at most 18 digits.
std::optional<long long> decimal(std::string_view text) {
    // Eighteen digits stay below 10^18, which fits a long long, so the loop needs no overflow
    // check. Empty text, a sign or a blank gives nullopt, not zero.
    if (!digits_only(text) || text.size() > 18) return std::nullopt;
    long long n = 0;
    for (char c : text) n = n * 10 + (c - '0');
    return n;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The address an IP literal stands for, if it is one ("::1", "127.0.0.1").
bool parse_address(const std::string &text, in6_addr *v6, in_addr *v4, bool *is_v4) {
    // inet_pton needs a terminated string and takes no brackets, so callers strip those first.
    // Read only the structure that *is_v4 names, and only after true.
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
        *is_v4 = true;
        return true;
    }
    *is_v4 = false;
    return inet_pton(AF_INET6, text.c_str(), v6) == 1;
}

// Splits "name:port" or "[v6]:port"; false when it is neither.
bool split_host(std::string_view host, std::string *name, std::optional<std::string_view> *port) {
    // *port becomes a view into the caller's text and must not outlive it. "localhost:" yields a
    // port that is present but empty, which host_allowed refuses because decimal takes no empty
    // text.
    port->reset();
    if (host.empty()) return false;
    std::string_view rest;
    // An IPv6 literal needs its brackets, as its own colons would pass for the port's: a bare
    // "::1" has its first colon at 0, so the name is empty and the split fails.
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        *name = std::string(host.substr(1, close - 1));
        rest = host.substr(close + 1);
    } else {
        const std::size_t colon = host.find(':');
        *name = std::string(host.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return false;
        *port = rest.substr(1);
    }
    return !name->empty();
}

}  // namespace

// wildcard_ reads the member, not the parameter, which has been moved from by then. This relies on
// listen_host_ being declared before wildcard_.
HostPolicy::HostPolicy(std::string listen_host, int port, std::vector<std::string> allowed)
    : listen_host_(std::move(listen_host)), port_(port), allowed_(std::move(allowed)),
      wildcard_(listen_host_ == "0.0.0.0" || listen_host_ == "::" || listen_host_ == "*") {}

bool HostPolicy::name_allowed(std::string_view name) const {
    if (equal_ignoring_case(name, "localhost")) return true;
    for (const std::string &allowed : allowed_)
        if (equal_ignoring_case(name, allowed)) return true;
    in6_addr v6{}, listen_v6{};
    in_addr v4{}, listen_v4{};
    bool is_v4, listen_is_v4;
    // Host names are not resolved: one that is neither listed nor the listening name itself is
    // refused even on a wildcard address.
    if (!parse_address(std::string(name), &v6, &v4, &is_v4)) return equal_ignoring_case(name, listen_host_);
    // A name is never an address: only address literals are compared as such.
    if (wildcard_) return true;
    if (!parse_address(listen_host_, &listen_v6, &listen_v4, &listen_is_v4))
        // Listening on a name ("localhost"): its addresses are not known
        // here, but a loopback name is reached at loopback addresses only.
        return loopback_address(listen_host_) && loopback_address(std::string(name));
    if (is_v4 != listen_is_v4) return false;
    return is_v4 ? v4.s_addr == listen_v4.s_addr : std::memcmp(&v6, &listen_v6, sizeof v6) == 0;
}

bool HostPolicy::host_allowed(std::string_view host) const {
    std::string name;
    std::optional<std::string_view> port;
    if (!split_host(trim(host), &name, &port)) return false;
    if (port) {
        const std::optional<long long> number = decimal(*port);
        if (!number || *number != port_) return false;
    }
    return name_allowed(name);
}

bool HostPolicy::origin_allowed(std::string_view origin) const {
    origin = trim(origin);
    constexpr std::string_view scheme = "http://";
    if (origin.size() <= scheme.size() || !equal_ignoring_case(origin.substr(0, scheme.size()), scheme)) return false;
    const std::string_view host = origin.substr(scheme.size());
    if (host.find('/') != std::string_view::npos) return false;
    // The port of an origin is always written unless it is 80.
    std::string name;
    std::optional<std::string_view> port;
    if (!split_host(host, &name, &port)) return false;
    if (!port && port_ != 80) return false;
    return host_allowed(host);
}

bool request_has_body(const HeadFacts &head) {
    if (head.transfer_encoding) return true;
    if (!head.content_length) return false;
    const std::string_view length = trim(*head.content_length);
    // A length that is not plain digits counts as a body, not as zero: "0" and "000" mean none,
    // while "12", "+0" and an empty field mean one.
    return !digits_only(length) || length.find_first_not_of('0') != std::string_view::npos;
}

// The first test that fails decides the status, so a POST with a body gets 405, not 400.
std::optional<Refusal> check_head(const HeadFacts &head, const HostPolicy &policy) {
    if (head.head_bytes > head_limit) return Refusal{431, "the request head is larger than 16 KiB"};
    if (head.method != "GET" && head.method != "HEAD") return Refusal{405, "only GET and HEAD", "GET, HEAD"};
    if (request_has_body(head)) return Refusal{400, "a request may not have a body"};
    if (!head.host) {
        // HTTP/1.0 does not require a Host field, so only that version may leave it out.
        if (head.version != "HTTP/1.0") return Refusal{400, "no Host field"};
    } else if (!policy.host_allowed(*head.host)) {
        return Refusal{421, "this server is not known by that name"};
    }
    if (head.origin && !policy.origin_allowed(*head.origin)) return Refusal{403, "cross-origin request"};
    if (head.sec_fetch_site && equal_ignoring_case(trim(*head.sec_fetch_site), "cross-site"))
        return Refusal{403, "cross-site request"};
    return std::nullopt;
}

RangeAnswer parse_range(std::string_view field, long long length) {
    RangeAnswer whole;
    field = trim(field);
    constexpr std::string_view unit = "bytes=";
    if (field.size() < unit.size() || !equal_ignoring_case(field.substr(0, unit.size()), unit)) return whole;
    const std::string_view ranges = trim(field.substr(unit.size()));
    // Several ranges are answered with the whole body, never in parts.
    if (ranges.find(',') != std::string_view::npos) return whole;
    const std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = trim(ranges.substr(0, dash)), to = trim(ranges.substr(dash + 1));
    RangeAnswer answer;
    answer.kind = RangeAnswer::part;
    if (from.empty()) {  // the last n bytes
        const std::optional<long long> n = decimal(to);
        if (!n) return whole;
        if (*n == 0 || length == 0) return RangeAnswer{RangeAnswer::unsatisfiable};
        // Of 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to 0 to 999.
        answer.first = std::max(0LL, length - *n);
        answer.last = length - 1;
        return answer;
    }
    const std::optional<long long> first = decimal(from);
    if (!first) return whole;
    std::optional<long long> last;
    if (!to.empty()) {
        last = decimal(to);
        if (!last || *last < *first) return whole;
    }
    if (*first >= length) return RangeAnswer{RangeAnswer::unsatisfiable};
    answer.first = *first;
    // The last byte is inclusive and cut to the body: of 1000 bytes, "900-2000" gives 900 to 999,
    // as does "900-".
    answer.last = last ? std::min(*last, length - 1) : length - 1;
    return answer;
}

bool loopback_address(const std::string &host) {
    if (equal_ignoring_case(host, "localhost")) return true;
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in6_addr v6{};
    in_addr v4{};
    bool is_v4;
    if (!parse_address(text, &v6, &v4, &is_v4)) return false;
    if (is_v4) return (ntohl(v4.s_addr) >> 24) == 127;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address carries its four IPv4 octets in bytes 12 to 15, so byte 12 is the first of
    // them.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace vserve
