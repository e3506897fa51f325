#include "tavelo/blocks/modular_columns.hpp"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define TAVELO_HAS_GETRANDOM 1
#endif

namespace tavelo {

namespace {

__extension__ using Wide = unsigned __int128;

// a b mod m, the slow way: for setting up and for testing primes only.
std::uint64_t multiply_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return static_cast<std::uint64_t>(Wide{a} * b % m);
}

std::uint64_t power_mod(std::uint64_t base, std::uint64_t e, std::uint64_t m) {
    std::uint64_t result = 1 % m;
    base %= m;
    for (; e != 0; e >>= 1) {
        if (e & 1) result = multiply_mod(result, base, m);
        base = multiply_mod(base, base, m);
    }
    return result;
}

// Miller-Rabin for an odd n above 37 with the first twelve primes as bases,
// which no composite below 2^64 passes.
bool is_prime(std::uint64_t n) {
    constexpr std::uint64_t BASES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    for (const std::uint64_t q : BASES)
        if (n % q == 0) return false;
    const int twos = std::countr_zero(n - 1);
    const std::uint64_t d = (n - 1) >> twos;
    for (const std::uint64_t a : BASES) {
        std::uint64_t x = power_mod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int i = 1; i < twos && composite; ++i) {
            x = multiply_mod(x, x, n);
            composite = x != n - 1;
        }
        if (composite) return false;
    }
    return true;
}

// Fills `out` from the kernel's random source, or from /dev/urandom where the
// call is missing or fails: false when neither gives all n bytes.
bool system_random(unsigned char* out, std::size_t n) {
#ifdef TAVELO_HAS_GETRANDOM
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == n) return true;
#endif
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t got_file = 0;
    while (got_file < n) {
        const ssize_t r = ::read(fd, out + got_file, n - got_file);
        if (r > 0) {
            got_file += static_cast<std::size_t>(r);
        } else if (r == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return got_file == n;
}

// SplitMix64's output function: mixes the bits of a word.
std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// 64 random bits. Where the system gives none, std::random_device's, and
// where that fails too (it throws), the clock's, the process id's and an
// address's mixed: unknown to whoever made the data, which is what the primes
// need.
std::uint64_t random_word() {
    std::uint64_t word = 0;
    unsigned char bytes[sizeof word];
    if (system_random(bytes, sizeof bytes)) {
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    try {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
    }
    static std::uint64_t counter = 0;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
    counter += 0x9e3779b97f4a7c15u;
    return mix(static_cast<std::uint64_t>(ticks) ^ mix(static_cast<std::uint64_t>(wall)) ^
               mix(static_cast<std::uint64_t>(::getpid()) + counter) ^
               mix(reinterpret_cast<std::uintptr_t>(&word)));
}

constexpr std::uint64_t MERSENNE_61 = (std::uint64_t{1} << 61) - 1;

// A prime drawn uniformly among the primes in [2^60, 2^61) other than 2^61 - 1
// and `other`: odd numbers of that range drawn uniformly until one is.
std::uint64_t random_prime(std::uint64_t other) {
    for (;;) {
        const std::uint64_t n = (random_word() >> 4) | (std::uint64_t{1} << 60) | 1;
        if (n != MERSENNE_61 && n != other && is_prime(n)) return n;
    }
}

std::array<MontgomeryField, 2> draw_fields() {
    const std::uint64_t p = random_prime(0);
    return {MontgomeryField(p), MontgomeryField(random_prime(p))};
}

}  // namespace

MontgomeryField::MontgomeryField(std::uint64_t prime) : p_(prime) {
    // Newton's iteration doubles the correct low bits of the inverse; an odd
    // p is its own inverse modulo 8.
    std::uint64_t inverse = prime;
    for (int i = 0; i < 5; ++i) inverse *= 2 - prime * inverse;
    p_inverse_ = inverse;
    const std::uint64_t r = static_cast<std::uint64_t>((Wide{1} << 64) % prime);
    one_ = r;
    const std::uint64_t r2 = multiply_mod(r, r, prime);
    for (std::size_t i = 0; i < low_.size(); ++i)
        low_[i] = multiply_mod(r2, power_mod(2, i, prime), prime);
    // 2^-1074 is (1/2)^1074, and 1/2 is (p + 1) / 2.
    const std::uint64_t tiny = power_mod((prime + 1) / 2, 1074, prime);
    const std::uint64_t step = power_mod(2, 64, prime);
    std::uint64_t plain = tiny;
    for (std::size_t j = 0; j < high_.size(); ++j) {
        high_[j] = multiply_mod(plain, r, prime);
        plain = multiply_mod(plain, step, prime);
    }
}

MontgomeryField::Residue MontgomeryField::of(double x) const {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto biased = static_cast<std::size_t>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // x is (fraction + 2^52) 2^(biased - 1075), or fraction 2^-1074 where
    // biased is 0 (subnormal or 0).
    const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const std::size_t s = biased == 0 ? 0 : biased - 1;
    const Residue r = multiply(multiply(mantissa, low_[s % 64]), high_[s / 64]);
    return (bits >> 63) != 0 && r != 0 ? p_ - r : r;
}

// By Fermat's little theorem: a^(p - 2).
MontgomeryField::Residue MontgomeryField::inverse(Residue a) const {
    Residue result = one_;
    for (std::uint64_t e = p_ - 2; e != 0; e >>= 1) {
        if (e & 1) result = multiply(result, a);
        a = multiply(a, a);
    }
    return result;
}

const std::array<MontgomeryField, 2>& random_prime_fields() {
    static const std::array<MontgomeryField, 2> fields = draw_fields();
    return fields;
}

bool ModularColumns::eliminate_next() {
    const std::size_t s = done_;
    if (s >= rows_ || s >= cols_) return false;
    std::size_t p = s;
    while (p < rows_ && at(p, s) == 0) ++p;
    if (p == rows_) return false;
    if (p != s)
        for (std::size_t c = s; c < cols_; ++c) std::swap(at(p, c), at(s, c));
    const Residue inverse = field_.inverse(at(s, s));
    const Residue* pivot_row = m_ + s * cols_;
    for (std::size_t i = s + 1; i < rows_; ++i) {
        Residue* row = m_ + i * cols_;
        if (row[s] == 0) continue;
        // Row i less l / P times the pivot row, l its entry in the column.
        const Residue f = field_.multiply(row[s], inverse);
        for (std::size_t c = s + 1; c < cols_; ++c)
            row[c] = field_.subtract(row[c], field_.multiply(f, pivot_row[c]));
    }
    ++done_;
    return true;
}

bool ModularColumns::in_span(std::size_t c) const {
    for (std::size_t r = done_; r < rows_; ++r)
        if (at(r, c) != 0) return false;
    return true;
}

}  // namespace tavelo
