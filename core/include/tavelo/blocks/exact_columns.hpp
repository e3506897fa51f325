// Linear dependence among the columns of a small matrix of doubles, decided in
// exact arithmetic: every finite double is an integer times a power of two, so
// scaling each column by a power of two (which keeps its span) makes the
// matrix one of integers. ExactColumns eliminates over those integers
// themselves, fraction-free (Bareiss), dividing only where the quotient is
// exact; ModularColumns over their residues modulo the prime 2^61 - 1, a
// quick first look: a pivot that is not 0 there is not 0 in exact arithmetic
// either, so independence found there holds, while dependence found there
// may be the prime's doing and needs ExactColumns to settle it.
//
// For the rare decisions that a rounded elimination cannot make (a pivot
// that is 0 in exact arithmetic but a rounding residue in floats); both
// allocate as they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavelo {

namespace detail {

// An integer of any size: sign and magnitude, the magnitude in 64-bit limbs,
// least significant first, with no leading zero limb (0 has none).
struct BigInt {
    std::vector<std::uint64_t> limbs;
    bool negative = false;
};

// The arithmetic of one elimination step of ColumnSpans: with pivot P in the
// pivot row, each entry e below and to its right, whose row holds l in the
// pivot column and whose column holds u in the pivot row, becomes
// next(e, factor(l), u).
struct ExactEntries {
    using Entry = BigInt;
    static Entry make(std::uint64_t mantissa, std::size_t shift, bool negative);
    static bool is_zero(const Entry& e) { return e.limbs.empty(); }
    void begin_step(const Entry& pivot) { pivot_ = &pivot; }
    const Entry& factor(const Entry& l) const { return l; }
    // (P e - l u) / Q, with Q the previous step's pivot (1 at the first):
    // every entry stays a minor of the matrix, so the division is exact.
    Entry next(const Entry& e, const Entry& l, const Entry& u) const;
    void end_step() { previous_ = *pivot_; }

    const Entry* pivot_ = nullptr;
    Entry previous_{{1}, false};
};

struct ModularEntries {
    using Entry = std::uint64_t;
    static constexpr Entry PRIME = (Entry{1} << 61) - 1;
    static Entry make(std::uint64_t mantissa, std::size_t shift, bool negative);
    static bool is_zero(Entry e) { return e == 0; }
    void begin_step(Entry pivot);
    // l / P, then e - (l / P) u.
    Entry factor(Entry l) const;
    static Entry next(Entry e, Entry f, Entry u);
    void end_step() {}

    Entry inverse_ = 0;  // of the step's pivot
};

}  // namespace detail

template <class Entries>
class ColumnSpans {
public:
    // The rows x cols matrix of the finite doubles `values`, row-major.
    ColumnSpans(const std::vector<double>& values, std::size_t rows, std::size_t cols);

    // Eliminates the next column, exchanging rows where its pivot is 0: false,
    // and nothing changes, when that column lies in the span of the columns
    // eliminated before it.
    bool eliminate_next();

    // Whether column c, one not yet eliminated, lies in the span of the
    // columns eliminated so far.
    bool in_span(std::size_t c) const;

    // For a matrix whose first `width` columns make a square (width rows):
    // whether those are seen to be singular already, before the elimination
    // reaches their end. So they are when one not yet eliminated lies in the
    // span of those eliminated, or when a row below the pivots is 0 across
    // them (it is a combination of the pivot rows).
    bool singular_seen(std::size_t width) const;

private:
    using Entry = typename Entries::Entry;
    Entry& at(std::size_t r, std::size_t c) { return m_[r * cols_ + c]; }
    const Entry& at(std::size_t r, std::size_t c) const { return m_[r * cols_ + c]; }

    std::size_t rows_, cols_;
    std::size_t done_ = 0;  // columns eliminated, each with its pivot in row done_ - 1
    std::vector<Entry> m_;
    Entries arithmetic_;
};

using ExactColumns = ColumnSpans<detail::ExactEntries>;
using ModularColumns = ColumnSpans<detail::ModularEntries>;

extern template class ColumnSpans<detail::ExactEntries>;
extern template class ColumnSpans<detail::ModularEntries>;

}  // namespace tavelo
