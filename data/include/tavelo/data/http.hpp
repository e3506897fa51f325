// A small blocking HTTP/1.1 client for one GET request: http and https URLs,
// TLS with certificate and host-name verification against the system's
// default trust store, a proxy taken from the environment, redirects, and a
// cap on the response body, every wait bounded. Used by the historical kline
// download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavelo/data/error.hpp"

namespace tavelo::data::http {

// Largest response body accepted, in bytes.
inline constexpr std::size_t MAX_BODY_BYTES = 10u * 1024u * 1024u;
// Redirects followed before the request fails.
inline constexpr int MAX_REDIRECTS = 5;
inline constexpr const char* USER_AGENT = "tavelo/2.0.0";

struct Url {
    bool https = false;
    std::string host;  // lower-cased; an IPv6 literal without its brackets
    std::uint16_t port = 0;
    std::string target;  // path and query, starting with "/"

    bool ipv6_literal() const { return host.find(':') != std::string::npos; }
    // "host" or "host:port" when the port is not the scheme's default.
    std::string authority() const;
    // The URL in its normalised form: scheme://authority/target.
    std::string str() const;
};

// Parses an absolute http or https URL; bytes that may not appear in a request
// line (controls, space, non-ASCII, quotes, angle brackets) are percent-encoded
// in the path and query. The fragment is dropped. Nothing on failure, with the
// reason in `why`.
std::optional<Url> parse_url(std::string_view text, std::string* why = nullptr);

// A proxy for plain HTTP (and for tunnels to https), with the user and
// password of its URL, percent-decoded, for Basic Proxy-Authorization.
struct Proxy {
    Url url;
    bool has_credentials = false;
    std::string user, password;
};

// The proxy from the environment: the first of ALL_PROXY, all_proxy,
// HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set (and not
// empty) decides. It must be "[user[:password]@]host[:port]" or
// "http://[user[:password]@]host[:port][/]"; any other value (a SOCKS or
// https proxy, an address that does not parse) is refused with a text that
// names the variable and never shows the value. Nothing when none is set.
using ProxyResult = std::expected<std::optional<Proxy>, std::string>;
ProxyResult proxy_from_env();

// The UTF-8 sequence that starts at byte `i` of `s` (of `n` bytes): the bytes
// it spans, and whether it is valid. An invalid one spans its maximal invalid
// subpart (at least one byte), which a repair replaces by one U+FFFD.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, bool& valid);

// Invalid UTF-8 sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string repair_utf8(std::string_view bytes);

// Whether `bytes` is valid UTF-8 (checked in place, without a copy).
bool valid_utf8(std::string_view bytes);

#if TAVELO_HAVE_TLS
// One GET request, following redirects (never from https to http); the body
// as (repaired) UTF-8 text. Connecting (resolution, TCP, a proxy tunnel and
// TLS) takes at most the connection time-out, every wait for data at most the
// read time-out, and one request/response exchange at most the exchange
// time-out (net::limits()), also while data keeps arriving. Transport
// failures, time-outs, a URL that does not parse and statuses of 400 and
// above are Http errors; body read failures and an oversized body are Io
// errors; a TLS library that cannot be set up is a Malformed error; a wait
// stopped by the caller's interrupt check (net::InterruptScope) is
// DataError::interrupted().
DataResult<std::string> get(std::string_view url);
#endif

}  // namespace tavelo::data::http
