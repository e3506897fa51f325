// A small blocking HTTP/1.1 client for one GET request: http and https URLs,
// TLS with certificate and host-name verification against the system's
// default trust store, a proxy taken from the environment, redirects, and a
// cap on the response body. Used by the historical kline download.
#pragma once

#include <cstddef>
#include <cstdint>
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
// Time allowed for each TCP connection to be established.
inline constexpr int CONNECT_TIMEOUT_MS = 30'000;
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

// The proxy from the environment: the first of ALL_PROXY, all_proxy,
// HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set and parses as a
// plain-HTTP proxy address ("host:port" or "http://host[:port][/]"); SOCKS and
// other schemes do not qualify.
std::optional<Url> proxy_from_env();

// Invalid UTF-8 sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string repair_utf8(std::string_view bytes);

#if TAVELO_HAVE_TLS
// One GET request, following redirects; the body as (repaired) UTF-8 text.
// Transport failures, a URL that does not parse and statuses of 400 and above
// are Http errors; body read failures and an oversized body are Io errors; a
// TLS library that cannot be set up is a Malformed error.
DataResult<std::string> get(std::string_view url);

// One TCP connection (with TLS on top once started) in blocking mode, shared
// with the WebSocket client. Failure texts are the socket's and TLS library's.
class Transport {
public:
    ~Transport();
    // TCP connection to host:port within the connection time-out.
    static DataResult<std::unique_ptr<Transport>> connect(const std::string& host,
                                                          std::uint16_t port);
    // TLS towards `u.host`, certificate chain and name verified.
    DataResult<void> start_tls(const Url& u);
    bool write_all(std::string_view data, std::string& err);
    // Bytes read, 0 at the end of the stream, -1 on failure (text in `err`).
    long read_some(char* buf, std::size_t cap, std::string& err);
    int fd() const;
    // Decrypted bytes already buffered by TLS, readable without waiting.
    bool pending() const;

private:
    struct Impl;
    explicit Transport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
#endif

}  // namespace tavelo::data::http
