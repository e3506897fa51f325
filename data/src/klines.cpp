/*
 * Builds the address of a candle request, fetches it and turns the text fields of the reply into
 * candles. A fetch runs one way: the limit check, klines_url, http::get, then decode_klines, which
 * puts each number through parse_decimal and each row through candle_new. Bad input and failed
 * requests come back as DataResult errors, while running out of memory is thrown as
 * AllocationFailure. The URL and number helpers are built without TLS too; fetching and decoding
 * are not.
 */
#include "tavelo/data/klines.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "tavelo/data/http.hpp"
#include "tavelo/data/json.hpp"

namespace tavelo::data {

namespace {

// Only `a` is folded to lower case, so `b` must already be lower case: "INF" matches "inf", but
// nothing matches a `b` of "INF".
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The decimal grammar: [+-]? (d+ [. d*] | . d+) ([eE] [+-]? d+)?
bool decimal_syntax(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && digit(s[i])) ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && digit(s[i])) ++i, ++frac_digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "", "+" and "."
    // stop here.
    if (int_digits + frac_digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Anything left over fails, blanks included: "1.5 " stops at i = 3 with n = 4.
    return i == n;
}

}  // namespace

// The sign is split off first because from_chars takes no leading '+'; it is put back on the
// result at the end, so "-0" gives negative zero.
std::optional<double> parse_decimal(std::string_view s) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals_ascii(body, "nan")) return negative ? -std::numeric_limits<double>::quiet_NaN()
                                                    : std::numeric_limits<double>::quiet_NaN();
    // Checks `s` with its sign, not `body`: for "+-5" the body "-5" would pass both the grammar
    // and from_chars.
    if (!decimal_syntax(s)) return std::nullopt;
    double v = 0.0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // from_chars leaves `v` untouched here, so without this branch "1e400" would come back as 0
    // instead of infinity.
    if (ec == std::errc::result_out_of_range) {
        // Past the range of a double: the correctly rounded value is an
        // infinity or a (signed) zero / subnormal, as strtod gives in the C locale.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        // strtod_l needs a terminating null, which a string_view does not promise.
        const std::string copy(body);
        v = strtod_l(copy.c_str(), nullptr, c_locale);
    } else if (ec != std::errc() || p != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::string klines_url(std::string_view symbol, Interval interval, std::uint16_t limit,
                       std::optional<std::int64_t> start_ms, std::optional<std::int64_t> end_ms,
                       std::string_view base_url) {
    std::string sym(symbol);
    for (char& c : sym)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string url(base_url);
    url += "/api/v3/klines?symbol=" + sym + "&interval=" + interval_text(interval) +
           "&limit=" + std::to_string(limit);
    // Tests presence, not value: a start of 0 is still sent.
    if (start_ms) url += "&startTime=" + std::to_string(*start_ms);
    if (end_ms) url += "&endTime=" + std::to_string(*end_ms);
    return url;
}

#if TAVELO_HAVE_TLS

namespace {

// The rows of a klines response as checked candles; the first failure ends it.
DataResult<std::vector<Candle>> decode_klines(std::string_view body) {
    auto rows = json::parse_klines(body);
    if (!rows) return data_fail(std::move(rows.error()));
    // In the order of row.fields and of the candle_new arguments; all three must change together.
    static const char* const NAMES[5] = {"open", "high", "low", "close", "volume"};
    std::vector<Candle> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        double v[5];
        for (int k = 0; k < 5; ++k) {
            // "inf" and "nan" count as numbers at this point; only text that parse_decimal refuses
            // fails here.
            auto d = parse_decimal(row.fields[k]);
            if (!d) {
                return data_fail(DataError::malformed(std::string("bad ") + NAMES[k] + " '" +
                                                      quoted_peer_text(row.fields[k]) + "'"));
            }
            v[k] = *d;
        }
        auto c = candle_new(v[0], v[1], v[2], v[3], v[4], row.open_time);
        if (!c) return data_fail(DataError::from_core(c.error()));
        out.push_back(*c);
    }
    return out;
}

}  // namespace

DataResult<std::vector<Candle>> fetch_klines(std::string_view symbol, Interval interval,
                                             std::uint16_t limit,
                                             std::optional<std::int64_t> start_ms,
                                             std::optional<std::int64_t> end_ms,
                                             std::string_view base_url) {
    // Refused before any request is made.
    if (limit == 0 || limit > MAX_KLINE_LIMIT) {
        return data_fail(DataError::malformed("limit must be in 1..=" + std::to_string(MAX_KLINE_LIMIT) +
                                              ", got " + std::to_string(limit)));
    }
    const std::string url = klines_url(symbol, interval, limit, start_ms, end_ms, base_url);
    // Out of memory: a MemoryError that says for what, not an empty one.
    std::optional<DataResult<std::string>> body;
    try {
        body.emplace(http::get(url));
    } catch (const std::bad_alloc&) {
        throw AllocationFailure("could not allocate memory to receive the klines response");
    }
    if (!*body) return data_fail(std::move(body->error()));
    // Kept apart from the download so that the message can give the size of the body already
    // received.
    try {
        return decode_klines(**body);
    } catch (const std::bad_alloc&) {
        throw AllocationFailure("could not allocate memory to decode a klines response of " +
                                std::to_string((*body)->size()) + " bytes");
    }
}

#endif  // TAVELO_HAVE_TLS

}  // namespace tavelo::data
