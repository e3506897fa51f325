/*
 * Turns the host part of a URL into one normal text form, or refuses it with a reason. Input in
 * brackets goes to the IPv6 parser. Anything else is percent-decoded, brought to ASCII, checked
 * for forbidden characters and, when its last label reads as a number, parsed as IPv4. That order
 * matters, because decoding and name mapping can produce dots, digits and delimiters which the
 * later checks have to see. The helpers keep no state between calls and report failure as an empty
 * optional, which parse_host turns into a message.
 */
#include "tavelo/data/host.hpp"
#include "tavelo/data/tls_library.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if TAVELO_HAVE_IDN2
#include <idn2.h>
#endif

namespace tavelo::data {

namespace {

constexpr const char* BAD_IPV4 = "invalid IPv4 address";
constexpr const char* BAD_IPV6 = "invalid IPv6 address";
constexpr const char* BAD_IDN = "invalid international domain name";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives one piece more than there are dots, so the result has at least one element and back() can
// be used unchecked: "" gives one empty piece, "a." gives "a" and "". The pieces are views into
// `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                    : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, octal after a leading "0", or hex
// after "0x". Values past 2^32 saturate (they fail the range checks anyway).
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    // With the prefix gone, a bare "0x" leaves no digits and counts as 0. A lone "0" takes neither
    // branch and stays decimal.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t v = 0;
    for (char c : s) {
        const int d = hex_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        v = v * radix + static_cast<unsigned>(d);
        // Capping at 2^40 in each step keeps the next multiplication by at most 16 far inside 64
        // bits, however many digits follow, and 2^40 is still above the largest limit parse_ipv4
        // tests.
        if (v > (std::uint64_t{1} << 40)) v = std::uint64_t{1} << 40;
    }
    return v;
}

// Decides whether a host is to be treated as IPv4 at all. A last label of digits counts even when
// it is no valid number: "a.08" is sent to parse_ipv4 and refused there instead of passing as a
// name. One trailing dot is ignored.
bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> n;
    for (auto p : parts) {
        auto v = ipv4_number(p);
        if (!v) return std::nullopt;
        n.push_back(*v);
    }
    for (std::size_t i = 0; i + 1 < n.size(); ++i)
        if (n[i] > 255) return std::nullopt;
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - n.size()));
    if (n.back() >= limit) return std::nullopt;
    std::uint64_t addr = n.back();
    for (std::size_t i = 0; i + 1 < n.size(); ++i) addr += n[i] << (8 * (3 - i));
    return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

// Fills eight 16-bit pieces from left to right, remembers where "::" stood in `compress`, moves
// the pieces after it to the end and writes the result in its shortest lower-case form. `piece` is
// the index of the next free slot and must be below 8 whenever `a` is written.
std::optional<std::string> parse_ipv6(std::string_view s) {
    std::array<std::uint16_t, 8> a{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Past the end this gives -1, which no byte value equals, so the look-ahead below needs no
    // length checks and a NUL byte in the input is not taken for the end.
    auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex were the first decimal part, so step back and read them
            // again as decimal.
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != -1) {
                int v4 = -1;
                if (seen > 0) {
                    // A fifth part is stopped here, before the write below could use index 8.
                    if (at(p) == '.' && seen < 4) ++p;
                    else return std::nullopt;
                }
                if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
                    const int d = at(p) - '0';
                    if (v4 == -1) v4 = d;
                    else if (v4 == 0) return std::nullopt;
                    else v4 = v4 * 10 + d;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two parts share a piece: 1 then 2 gives 1 * 256 + 2 = 0x102, and `piece` moves
                // on after the second and the fourth.
                a[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // For "::1" `compress` is 1 and `piece` is 2, so one piece moves: a[1] is swapped with
        // a[7]. Going from the back keeps pieces from displacing each other wrongly when the
        // ranges overlap.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[static_cast<std::size_t>(piece)],
                      a[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
        // Strictly greater keeps the first of equal runs, and the starting length of 1 leaves a
        // single zero piece written as "0".
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static const char* HEX = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
        ignore0 = false;
        if (i == best) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const unsigned v = a[static_cast<std::size_t>(i)];
        bool started = false;
        for (int sh = 12; sh >= 0; sh -= 4) {
            const unsigned d = (v >> sh) & 15;
            if (d || started || sh == 0) {
                out += HEX[d];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    return out;
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The domain's ASCII form: a plain ASCII name without "xn--" labels is only
// lower-cased; anything else goes through UTS #46 (non-transitional, no
// STD3 rules), which also checks "xn--" labels.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool plain = true;
    for (unsigned char c : domain) plain = plain && c < 0x80;
    if (plain) {
        for (auto label : split_dots(domain))
            if (iequals_prefix(label, "xn--")) plain = false;
    }
    if (plain) {
        std::string out = domain;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
#if TAVELO_HAVE_IDN2
    // c_str() would end at an embedded NUL, and the library would then check a shorter name than
    // the one given.
    if (domain.find('\0') != std::string::npos) return std::nullopt;
    // Missing libidn2 at run time: refused as in a build without it.
    if (!idn_library_ready()) return std::nullopt;
    char* out = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                                  reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || out == nullptr) {
        if (out) idn2_free(out);
        return std::nullopt;
    }
    std::string result(out);
    idn2_free(out);
    if (result.empty()) return std::nullopt;
    return result;
#else
    // Built without libidn2: international names cannot be converted.
    return std::nullopt;
#endif
}

bool forbidden_domain_char(unsigned char c) {
    switch (c) {
        case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?':
        case '@': case '[': case '\\': case ']': case '^': case '|': case 0x7F:
            return true;
        default: return c < 0x20;
    }
}

}  // namespace

// Decodes in one pass and leaves a "%" without two hex digits as it stands. The output is not
// looked at again: "%2541" becomes "%41", not "A". Proxy user names and passwords are decoded with
// it too, so the result may hold any byte.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::optional<Host> parse_host(std::string_view input, std::string* why) {
    auto fail = [&](const char* m) -> std::optional<Host> {
        if (why) *why = m;
        return std::nullopt;
    };
    if (input.empty()) return fail("empty host");
    if (input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail(BAD_IPV6);
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return fail(BAD_IPV6);
        return Host{std::move(*v6), true};
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return fail(BAD_IDN);
    for (unsigned char c : *ascii)
        if (forbidden_domain_char(c)) return fail("invalid domain character");
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return fail(BAD_IPV4);
        return Host{std::move(*v4), false};
    }
    return Host{std::move(*ascii), false};
}

}  // namespace tavelo::data
