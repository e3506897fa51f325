// The host of an http(s) or ws(s) URL, parsed as the URL Standard does for
// special schemes: a bracketed IPv6 literal, an IPv4 address in any of its
// legacy forms (a host that ends in a number must be one), or a domain
// percent-decoded and converted to its ASCII form (international names by
// UTS #46 processing through libidn2).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavelo::data {

struct Host {
    // The serialised host: a lower-case ASCII domain, a dotted IPv4 address,
    // or a compressed IPv6 address without its brackets.
    std::string text;
    bool ipv6 = false;
};

// "%XX" sequences decoded to their bytes; a "%" not followed by two hex
// digits stays as it is.
std::string percent_decode(std::string_view s);

// Nothing on failure, with the parser's message in `why`: "empty host",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character"
// or "invalid international domain name".
std::optional<Host> parse_host(std::string_view input, std::string* why = nullptr);

}  // namespace tavelo::data
