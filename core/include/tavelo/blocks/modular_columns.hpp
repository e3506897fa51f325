// Linear dependence among the columns of a small matrix of doubles, seen
// modulo primes. Every finite double is an integer times a power of two, and
// 2 is invertible modulo an odd prime, so each value has a residue there, and
// every minor of the matrix reduces to the same minor of the residues. A minor
// that is not 0 modulo a prime is not 0 in exact arithmetic either: a column
// found independent of others there is independent of them over the
// rationals. Dependence found there may be the prime's doing: the prime then
// divides a minor that is not 0. A k x k minor of doubles, times the power of
// two that makes it an integer, has fewer than k (2100 + log2 k) bits, so at
// most 36 k prime factors of 61 bits, among the ~2^54.6 such primes: for a
// prime drawn at random the chance is below k 1.4e-15 for each minor and
// prime (1.2e-13 at k = 81), and a matrix crafted to fool one prime fools a
// random one no more than any other.
//
// The primes are drawn once per process from the operating system's random
// source; the arithmetic is Montgomery's (residues times 2^64), one 64-bit
// product and two 128-bit ones per multiplication. ModularColumns eliminates
// in storage its caller owns: it allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavelo {

// Arithmetic modulo one odd prime below 2^61, on residues in Montgomery form
// (x 2^64 mod p), each reduced to 0 .. p - 1.
class MontgomeryField {
public:
    using Residue = std::uint64_t;
    explicit MontgomeryField(std::uint64_t prime);

    std::uint64_t prime() const { return p_; }
    // The residue of a finite double.
    Residue of(double x) const;
    Residue multiply(Residue a, Residue b) const {
        __extension__ using Wide = unsigned __int128;
        const Wide t = Wide{a} * b;
        const std::uint64_t m = static_cast<std::uint64_t>(t) * p_inverse_;
        // t - m p is a multiple of 2^64 (m p has t's low limb), and its high
        // limb lies in (-p, p).
        const std::uint64_t high = static_cast<std::uint64_t>(t >> 64);
        const std::uint64_t mp = static_cast<std::uint64_t>((Wide{m} * p_) >> 64);
        return high >= mp ? high - mp : high + (p_ - mp);
    }
    Residue subtract(Residue a, Residue b) const { return a >= b ? a - b : a + (p_ - b); }
    // 1 / a for a residue that is not 0.
    Residue inverse(Residue a) const;

private:
    std::uint64_t p_;
    std::uint64_t p_inverse_;  // 1 / p modulo 2^64
    Residue one_;              // 2^64 mod p: the residue of 1
    // A double m 2^(s - 1074), m below 2^53 and s below 2048, is m times
    // low_[s % 64] times high_[s / 64]: low_[i] is 2^i 2^128 mod p (one
    // multiplication by it takes the integer m to its residue times 2^i),
    // high_[j] the residue of 2^(64 j - 1074).
    std::array<Residue, 64> low_;
    std::array<Residue, 32> high_;
};

// The fields of the random primes, drawn on the first call; two distinct
// ones, 2^61 - 1 never among them.
const std::array<MontgomeryField, 2>& random_prime_fields();

class ModularColumns {
public:
    using Residue = MontgomeryField::Residue;
    // A rows x cols matrix of residues, row-major in `storage`, which the
    // caller fills and keeps alive; elimination overwrites it.
    ModularColumns(const MontgomeryField& field, Residue* storage, std::size_t rows,
                   std::size_t cols)
        : field_(field), m_(storage), rows_(rows), cols_(cols) {}

    // Eliminates the next column, exchanging rows where its pivot is 0: false,
    // and nothing changes, when that column lies in the span of the columns
    // eliminated before it.
    bool eliminate_next();

    // Whether column c, one not yet eliminated, lies in the span of the
    // columns eliminated so far.
    bool in_span(std::size_t c) const;

private:
    Residue& at(std::size_t r, std::size_t c) { return m_[r * cols_ + c]; }
    Residue at(std::size_t r, std::size_t c) const { return m_[r * cols_ + c]; }

    const MontgomeryField& field_;
    Residue* m_;
    std::size_t rows_, cols_;
    std::size_t done_ = 0;  // columns eliminated, each with its pivot in row done_ - 1
};

}  // namespace tavelo
