#include "tavelo/blocks/exact_columns.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <utility>

namespace tavelo {

namespace detail {

namespace {

using Limb = std::uint64_t;
using Magnitude = std::vector<Limb>;
__extension__ using Wide = unsigned __int128;

void trim(Magnitude& m) {
    while (!m.empty() && m.back() == 0) m.pop_back();
}

// The order of |a| and |b|: -1, 0 or 1.
int compare(const Magnitude& a, const Magnitude& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

Magnitude add(const Magnitude& a, const Magnitude& b) {
    const Magnitude& big = a.size() >= b.size() ? a : b;
    const Magnitude& small = a.size() >= b.size() ? b : a;
    Magnitude r(big.size() + 1);
    Limb carry = 0;
    for (std::size_t i = 0; i < big.size(); ++i) {
        const Wide s = Wide{big[i]} + (i < small.size() ? small[i] : 0) + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    r[big.size()] = carry;
    trim(r);
    return r;
}

// |a| - |b| for |a| >= |b|.
Magnitude subtract(const Magnitude& a, const Magnitude& b) {
    Magnitude r(a.size());
    Limb borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Limb bi = i < b.size() ? b[i] : 0;
        const Limb d = a[i] - bi;
        const Limb out = d - borrow;
        borrow = (a[i] < bi) | (d < borrow);
        r[i] = out;
    }
    trim(r);
    return r;
}

Magnitude multiply(const Magnitude& a, const Magnitude& b) {
    if (a.empty() || b.empty()) return {};
    Magnitude r(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        Limb carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const Wide t = Wide{a[i]} * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<Limb>(t);
            carry = static_cast<Limb>(t >> 64);
        }
        r[i + b.size()] = carry;
    }
    trim(r);
    return r;
}

// m >> bits, for a magnitude whose low `bits` bits are 0.
void shift_right(Magnitude& m, std::size_t bits) {
    const std::size_t words = bits / 64;
    const unsigned part = static_cast<unsigned>(bits % 64);
    m.erase(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(std::min(words, m.size())));
    if (part != 0) {
        for (std::size_t i = 0; i < m.size(); ++i) {
            const Limb high = i + 1 < m.size() ? m[i + 1] << (64 - part) : 0;
            m[i] = (m[i] >> part) | high;
        }
    }
    trim(m);
}

std::size_t trailing_zero_bits(const Magnitude& m) {
    std::size_t i = 0;
    while (m[i] == 0) ++i;
    return i * 64 + static_cast<std::size_t>(std::countr_zero(m[i]));
}

// a * b - c * d.
BigInt cross_difference(const BigInt& a, const BigInt& b, const BigInt& c, const BigInt& d) {
    const Magnitude p = multiply(a.limbs, b.limbs);
    const Magnitude q = multiply(c.limbs, d.limbs);
    const bool p_negative = !p.empty() && a.negative != b.negative;
    const bool q_negative = !q.empty() && c.negative != d.negative;
    BigInt r;
    if (p_negative != q_negative) {
        r.limbs = add(p, q);
        r.negative = p_negative;
    } else if (compare(p, q) >= 0) {
        r.limbs = subtract(p, q);
        r.negative = p_negative;
    } else {
        r.limbs = subtract(q, p);
        r.negative = !p_negative;
    }
    if (r.limbs.empty()) r.negative = false;
    return r;
}

// a / d where d divides a (d != 0), the quotient from the lowest limb up (Hensel's division): with the common
// power of two taken out of both, d is odd and so invertible modulo 2^64, and
// each limb of q is the current lowest limb of a times that inverse. q has at
// most as many limbs as a less d, plus one, so only those limbs of a matter.
BigInt divide_exact(const BigInt& a, const BigInt& d) {
    BigInt q;
    if (a.limbs.empty()) return q;
    Magnitude n = a.limbs;
    Magnitude m = d.limbs;
    const std::size_t twos = trailing_zero_bits(m);
    shift_right(n, twos);
    shift_right(m, twos);
    const std::size_t count = n.size() - m.size() + 1;
    n.resize(count);
    // Newton's iteration doubles the correct low bits of the inverse; an odd
    // d0 is its own inverse modulo 8.
    const Limb d0 = m[0];
    Limb inverse = d0;
    for (int i = 0; i < 5; ++i) inverse *= 2 - d0 * inverse;
    q.limbs.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const Limb digit = n[i] * inverse;
        q.limbs[i] = digit;
        // n -= digit * m * 2^(64 i), modulo 2^(64 count).
        Limb carry = 0;
        Limb borrow = 0;
        for (std::size_t j = 0; i + j < count; ++j) {
            const Wide t = (j < m.size() ? Wide{digit} * m[j] : 0) + carry;
            carry = static_cast<Limb>(t >> 64);
            const Limb low = static_cast<Limb>(t);
            const Limb x = n[i + j];
            const Limb y = x - low;
            const Limb z = y - borrow;
            borrow = (x < low) | (y < borrow);
            n[i + j] = z;
        }
    }
    trim(q.limbs);
    q.negative = !q.limbs.empty() && a.negative != d.negative;
    return q;
}

}  // namespace

ExactEntries::Entry ExactEntries::make(std::uint64_t mantissa, std::size_t shift, bool negative) {
    const unsigned part = static_cast<unsigned>(shift % 64);
    BigInt e;
    e.limbs.assign(shift / 64 + 2, 0);
    e.limbs[shift / 64] = mantissa << part;
    e.limbs[shift / 64 + 1] = part != 0 ? mantissa >> (64 - part) : 0;
    trim(e.limbs);
    e.negative = negative;
    return e;
}

ExactEntries::Entry ExactEntries::next(const Entry& e, const Entry& l, const Entry& u) const {
    BigInt r = cross_difference(*pivot_, e, l, u);
    if (previous_.limbs.size() == 1 && previous_.limbs[0] == 1 && !previous_.negative) return r;
    return divide_exact(r, previous_);
}

namespace {

using Residue = ModularEntries::Entry;
constexpr Residue PRIME = ModularEntries::PRIME;

// a * b modulo 2^61 - 1 (a, b below it): 2^61 is 1 there, so the high bits
// of the product add to the low 61.
Residue multiply_mod(Residue a, Residue b) {
    const Wide t = Wide{a} * b;
    const Residue s = (static_cast<Residue>(t) & PRIME) + static_cast<Residue>(t >> 61);
    return s >= PRIME ? s - PRIME : s;
}

}  // namespace

ModularEntries::Entry ModularEntries::make(std::uint64_t mantissa, std::size_t shift,
                                           bool negative) {
    const Residue r = multiply_mod(mantissa, Residue{1} << (shift % 61));
    return negative && r != 0 ? PRIME - r : r;
}

// By Fermat's little theorem: pivot^(PRIME - 2).
void ModularEntries::begin_step(Entry pivot) {
    Residue result = 1;
    Residue base = pivot;
    for (Residue e = PRIME - 2; e != 0; e >>= 1) {
        if (e & 1) result = multiply_mod(result, base);
        base = multiply_mod(base, base);
    }
    inverse_ = result;
}

ModularEntries::Entry ModularEntries::factor(Entry l) const { return multiply_mod(l, inverse_); }

ModularEntries::Entry ModularEntries::next(Entry e, Entry f, Entry u) {
    const Residue d = multiply_mod(f, u);
    return e >= d ? e - d : e + (PRIME - d);
}

}  // namespace detail

namespace {

// x = mantissa * 2^exponent with an odd mantissa below 2^53 (x finite, not 0).
struct Binary {
    std::uint64_t mantissa;
    int exponent;
};

Binary binary_of(double x) {
    int e = 0;
    const double f = std::frexp(std::fabs(x), &e);
    const auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    const int twos = std::countr_zero(m);
    return {m >> twos, e - 53 + twos};
}

}  // namespace

template <class Entries>
ColumnSpans<Entries>::ColumnSpans(const std::vector<double>& values, std::size_t rows,
                                  std::size_t cols)
    : rows_(rows), cols_(cols), m_(rows * cols) {
    for (std::size_t c = 0; c < cols; ++c) {
        // The column times 2^-low, with low the least exponent of its values:
        // integers, the smallest a power of two makes of them.
        int low = INT_MAX;
        for (std::size_t r = 0; r < rows; ++r) {
            const double x = values[r * cols + c];
            if (x != 0.0) low = std::min(low, binary_of(x).exponent);
        }
        for (std::size_t r = 0; r < rows; ++r) {
            const double x = values[r * cols + c];
            if (x == 0.0) continue;
            const Binary v = binary_of(x);
            at(r, c) = Entries::make(v.mantissa, static_cast<std::size_t>(v.exponent - low), x < 0.0);
        }
    }
}

template <class Entries>
bool ColumnSpans<Entries>::eliminate_next() {
    const std::size_t s = done_;
    if (s >= rows_ || s >= cols_) return false;
    std::size_t p = s;
    while (p < rows_ && Entries::is_zero(at(p, s))) ++p;
    if (p == rows_) return false;
    if (p != s)
        for (std::size_t c = s; c < cols_; ++c) std::swap(at(p, c), at(s, c));
    arithmetic_.begin_step(at(s, s));
    for (std::size_t i = s + 1; i < rows_; ++i) {
        const auto& f = arithmetic_.factor(at(i, s));
        for (std::size_t c = s + 1; c < cols_; ++c) at(i, c) = arithmetic_.next(at(i, c), f, at(s, c));
    }
    arithmetic_.end_step();
    ++done_;
    return true;
}

template <class Entries>
bool ColumnSpans<Entries>::in_span(std::size_t c) const {
    for (std::size_t r = done_; r < rows_; ++r)
        if (!Entries::is_zero(at(r, c))) return false;
    return true;
}

template <class Entries>
bool ColumnSpans<Entries>::singular_seen(std::size_t width) const {
    for (std::size_t c = done_; c < width; ++c)
        if (in_span(c)) return true;
    for (std::size_t r = done_; r < rows_; ++r) {
        bool zero = true;
        for (std::size_t c = done_; c < width && zero; ++c) zero = Entries::is_zero(at(r, c));
        if (zero) return true;
    }
    return false;
}

template class ColumnSpans<detail::ExactEntries>;
template class ColumnSpans<detail::ModularEntries>;

}  // namespace tavelo
