#include "binding/format.hpp"

#include <charconv>
#include <cmath>

namespace tavelo::py {

// The shortest round-trip digits come from the scientific form: asked for
// the fixed form directly, the conversion keeps the fewest characters, and
// for whole numbers above 2^53 the exact binary value has as many characters
// as the shortest digits padded with zeros, so it would print
// 99999999999999991611392 for 1e23. The digits are then written out
// positionally: padded with zeros, or split by the decimal point, or led by
// "0." and zeros.
std::string fmt_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    // The exponent: a sign, then digits up to the end of the text (the buffer
    // is not NUL-terminated).
    const bool exp_negative = sci[e_at + 1] == '-';
    long exp10 = 0;
    std::from_chars(buf + e_at + 2, r.ptr, exp10);
    if (exp_negative) exp10 = -exp10;

    std::string out;
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;  // significant digits, the first before the point
    for (char ch : mantissa)
        if (ch != '.') digits.push_back(ch);
    const long ndigits = static_cast<long>(digits.size());

    if (exp10 < 0) {  // 0.000ddd
        out.append("0.");
        out.append(static_cast<std::size_t>(-exp10 - 1), '0');
        out.append(digits);
    } else if (exp10 + 1 >= ndigits) {  // ddd000, whole
        out.append(digits);
        out.append(static_cast<std::size_t>(exp10 + 1 - ndigits), '0');
    } else {  // dd.ddd
        out.append(digits, 0, static_cast<std::size_t>(exp10 + 1));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exp10 + 1), std::string::npos);
    }
    return out;
}

}  // namespace tavelo::py
