/*
 * Turns CSV text into validated candles. CandleReader::create reads the header, maps columns to
 * fields by name, then parses row after row with parse_timestamp_cell and parse_float_cell and
 * passes the values through candle_new. The first bad row ends the read with an error, so no
 * partial result is returned. Columns may come in any order and extra ones are ignored. The cell
 * parsers return a bare message, to which create adds the record, line and byte.
 */
#include "tavelo/data/candle_reader.hpp"

#include <charconv>
#include <limits>
#include <string>

#include "tavelo/data/csv.hpp"

namespace tavelo::data {

namespace {

constexpr const char* INT_EMPTY = "cannot parse integer from empty string";
constexpr const char* INT_INVALID = "invalid digit found in string";
constexpr const char* INT_TOO_LARGE = "number too large to fit in target type";
constexpr const char* INT_TOO_SMALL = "number too small to fit in target type";
constexpr const char* FLOAT_EMPTY = "cannot parse float from empty string";
constexpr const char* FLOAT_INVALID = "invalid float literal";

int digit_value(char c, int radix) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    // Letters can map past the radix, so 'g' becomes 16 and is refused for base 16; an
    // unrecognised character keeps its -1.
    return d < radix ? d : -1;
}

// Digits left to right with an optional sign; a negative number is built
// downwards so that the smallest value parses.
std::expected<std::int64_t, const char*> parse_int(std::string_view s, int radix) {
    if (s.empty()) return std::unexpected(INT_EMPTY);
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
        // A lone sign is reported as a bad digit, not as empty input.
        if (s.empty()) return std::unexpected(INT_INVALID);
    }
    std::int64_t acc = 0;
    for (char c : s) {
        const int d = digit_value(c, radix);
        if (d < 0) return std::unexpected(INT_INVALID);
        // For "-12" acc goes 0, -1, -12. Both steps are checked, because multiplying by the radix
        // can overflow before the digit is applied.
        if (__builtin_mul_overflow(acc, radix, &acc) ||
            (negative ? __builtin_sub_overflow(acc, d, &acc) : __builtin_add_overflow(acc, d, &acc)))
            return std::unexpected(negative ? INT_TOO_SMALL : INT_TOO_LARGE);
    }
    return acc;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

std::string position(std::uint64_t record, const CsvRecord& r) {
    return "record " + std::to_string(record) + " (line: " + std::to_string(r.line) +
           ", byte: " + std::to_string(r.byte) + "): ";
}

DataError deserialize_error(std::uint64_t record, const CsvRecord& r, const std::string& what) {
    return DataError::csv("CSV deserialize error: " + position(record, r) + what);
}

}  // namespace

std::expected<std::int64_t, const char*> parse_timestamp_cell(std::string_view s) {
    // Only a lowercase 0x at the very start selects hex. The sign is read after it, so "0x-10"
    // gives -16, while "-0x10" fails on the x.
    if (s.starts_with("0x")) return parse_int(s.substr(2), 16);
    return parse_int(s, 10);
}

std::expected<double, const char*> parse_float_cell(std::string_view s) {
    if (s.empty()) return std::unexpected(FLOAT_EMPTY);
    bool negative = false;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        // std::from_chars accepts no leading plus, so the sign is cut off here and multiplied back
        // in at the end, which also keeps "-0" as negative zero.
        body.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    // A sign is accepted before nan but has no effect on the result.
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] with at least one digit, then [e|E [sign] digits].
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    const std::size_t int_end = i;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    // "5." and ".5" pass, while "." and "e5" have no mantissa digit and fail.
    if (int_digits + frac_digits == 0) return std::unexpected(FLOAT_INVALID);
    const std::size_t mantissa_end = i;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            // Digits are dropped once the exponent reaches 1e9, so it stays below 1e10 and cannot
            // overflow, while the scan still walks over the rest.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::unexpected(FLOAT_INVALID);
        if (exp_negative) exponent = -exponent;
    }
    if (i != body.size()) return std::unexpected(FLOAT_INVALID);

    double v = 0.0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the float64 range: the decimal exponent of the leading
        // non-zero digit tells an overflow (infinity) from an underflow (zero).
        long long lead = 0;
        std::size_t k = 0;
        while (k < int_end && body[k] == '0') ++k;
        if (k < int_end) {
            // For "1234e400" lead is 3, and 3 + 400 is not negative, so the result is infinity.
            lead = static_cast<long long>(int_end - k) - 1;
        } else {
            // Starts just past the dot. For "0.001e-400" int_end is 1 and f stops at 4, so lead is
            // -3 and the sum of -403 gives zero.
            std::size_t f = int_end + 1;
            while (f < mantissa_end && body[f] == '0') ++f;
            lead = -static_cast<long long>(f - int_end);
        }
        v = lead + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::unexpected(FLOAT_INVALID);
    }
    return sign * v;
}

DataResult<CandleReader> CandleReader::create(std::string_view csv) {
    CsvRecordReader reader(csv);
    CsvRecord header;
    // Text without any record has no header; clearing the fields leads to the missing-column error
    // below, which then names every required column.
    if (!reader.next(header)) header.fields.clear();

    // Column of each required name (the first one that names it).
    std::vector<std::string> missing;
    for (const char* name : REQUIRED_CSV_COLUMNS) {
        bool found = false;
        for (const auto& cell : header.fields) found = found || cell == name;
        if (!found) missing.emplace_back(name);
    }
    if (!missing.empty()) {
        const std::vector<std::string> required(REQUIRED_CSV_COLUMNS.begin(),
                                                REQUIRED_CSV_COLUMNS.end());
        return data_fail(DataError::malformed(
            "CSV header is missing required column(s) [" + join(missing, ", ") + "]; found [" +
            join(header.fields, ", ") +
            "] \u2014 the first line must be a header naming " + join(required, ",")));
    }
    // Which field of DefaultRow each column fills: 0 timestamp, 1..5 the floats, -1 none.
    std::vector<int> target(header.fields.size(), -1);
    // A name repeated in the header gives two columns the same target. The header itself still
    // passes; the repeat is caught by seen while a data row is read.
    for (std::size_t j = 0; j < header.fields.size(); ++j)
        for (std::size_t k = 0; k < REQUIRED_CSV_COLUMNS.size(); ++k)
            if (header.fields[j] == REQUIRED_CSV_COLUMNS[k]) target[j] = static_cast<int>(k);

    CandleReader out;
    CsvRecord row;
    // Record numbers start at 1 with the first data row; the header is not counted.
    for (std::uint64_t record = 1; reader.next(row); ++record) {
        // Must come before the loop over the cells: target has one entry per header column, so a
        // longer row would index past its end.
        if (row.fields.size() != header.fields.size())
            return data_fail(DataError::csv(
                "CSV error: " + position(record, row) + "found record with " +
                std::to_string(row.fields.size()) + " fields, but the previous record has " +
                std::to_string(header.fields.size()) + " fields"));
        DefaultRow r;
        // Column k fills floats[k - 1], so this order must match REQUIRED_CSV_COLUMNS after its
        // first name; a mismatch would put values in the wrong fields without an error.
        double* floats[5] = {&r.open, &r.high, &r.low, &r.close, &r.volume};
        bool seen[6] = {};
        for (std::size_t j = 0; j < row.fields.size(); ++j) {
            const int k = target[j];
            // Cells of other columns are not parsed and may hold any text, though they still count
            // towards the row width.
            if (k < 0) continue;
            if (seen[k])
                return data_fail(deserialize_error(
                    record, row, std::string("duplicate field `") + REQUIRED_CSV_COLUMNS[k] + "`"));
            seen[k] = true;
            const char* bad = nullptr;
            if (k == 0) {
                auto t = parse_timestamp_cell(row.fields[j]);
                if (t) r.timestamp = *t;
                else bad = t.error();
            } else {
                auto v = parse_float_cell(row.fields[j]);
                if (v) *floats[k - 1] = *v;
                else bad = v.error();
            }
            if (bad)
                return data_fail(deserialize_error(
                    record, row, "field " + std::to_string(j) + ": " + bad));
        }
        auto candle = candle_new(r.open, r.high, r.low, r.close, r.volume, r.timestamp);
        // Cells that parse one by one can still be refused together as a candle, and that ends the
        // read too.
        if (!candle) return data_fail(DataError::from_core(candle.error()));
        out.candles_.push_back(*candle);
    }
    return out;
}

}  // namespace tavelo::data
