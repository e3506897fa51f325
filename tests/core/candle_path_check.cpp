// C++-level checks of the candle column path against brute-force oracles:
// the high/low window (bar by bar and over columns, both tie rules, signed
// zeros) and the chunked bar checks. Prints "ok" or the first failed check and
// exits non-zero.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tavelo/blocks/high_low_window.hpp"
#include "tavelo/blocks/valid_runs.hpp"

using namespace tavelo;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            std::printf("failed at line %d: %s\n", __LINE__, #cond); \
            std::exit(1);                                             \
        }                                                             \
    } while (0)

static std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

// One answer of a window: the extreme values and their ages.
struct Answer {
    std::uint64_t hi, lo;  // bit patterns
    std::uint64_t hi_age, lo_age;
    bool operator==(const Answer&) const = default;
};

// The brute-force window answer after bar g (oldest first, ties as asked).
template <Ties HT, Ties LT>
static Answer brute(const std::vector<double>& h, const std::vector<double>& l, std::size_t g,
                    std::size_t w) {
    const std::size_t first = g + 1 >= w ? g + 1 - w : 0;
    std::size_t hi = first, lo = first;
    for (std::size_t j = first + 1; j <= g; ++j) {
        if (HT == Ties::newest ? h[j] >= h[hi] : h[j] > h[hi]) hi = j;
        if (LT == Ties::newest ? l[j] <= l[lo] : l[j] < l[lo]) lo = j;
    }
    return {bits_of(h[hi]), bits_of(l[lo]), g - hi, g - lo};
}

// Values with many ties, zero runs and both zeros.
static std::vector<double> tie_heavy(std::mt19937_64& rng, std::size_t n) {
    std::vector<double> v(n);
    for (auto& x : v) {
        const int k = static_cast<int>(rng() % 7);
        x = k == 0 ? 0.0 : k == 1 ? -0.0 : static_cast<double>(static_cast<int>(rng() % 5) - 2);
    }
    return v;
}

template <Ties HT, Ties LT>
static void check_high_low_window(std::mt19937_64& rng) {
    for (std::size_t w : {1u, 2u, 3u, 7u, 15u, 300u}) {
        const std::size_t n = 900;
        std::vector<double> h = tie_heavy(rng, n), l = tie_heavy(rng, n);
        if (rng() % 2)
            for (std::size_t i = 0; i < n; ++i) h[i] = std::sin(0.05 * i) + 0.001 * i;
        // Bar by bar.
        HighLowWindow<HT, LT> a(w);
        for (std::size_t g = 0; g < n; ++g) {
            a.push(h[g], l[g]);
            CHECK(a.full() == (g + 1 >= w));
            const Answer want = brute<HT, LT>(h, l, g, w);
            CHECK((Answer{bits_of(a.highest()), bits_of(a.lowest()), a.highest_age(),
                          a.lowest_age()} == want));
        }
        // As column batches of random lengths, each in random runs, with
        // single pushes in between; the state afterwards continues the same.
        HighLowWindow<HT, LT> b(w);
        std::size_t g = 0;
        while (g < n) {
            if (rng() % 4 == 0) {
                b.push(h[g], l[g]);
                CHECK((Answer{bits_of(b.highest()), bits_of(b.lowest()), b.highest_age(),
                              b.lowest_age()} == brute<HT, LT>(h, l, g, w)));
                ++g;
                continue;
            }
            const std::size_t len = std::min<std::size_t>(n - g, 1 + rng() % (2 * w + 40));
            const double* ch = h.data() + g;
            const double* cl = l.data() + g;
            std::size_t i = 0, emitted = 0;
            while (i < len) {
                const std::size_t j = std::min(len, i + 1 + rng() % 50);
                b.push_columns(ch, cl, i, j,
                               [&](std::size_t k, double hh, double ll, std::uint64_t ha,
                                   std::uint64_t la) {
                                   CHECK(g + k + 1 >= w);
                                   CHECK((Answer{bits_of(hh), bits_of(ll), ha, la} ==
                                          brute<HT, LT>(h, l, g + k, w)));
                                   ++emitted;
                               });
                i = j;
            }
            b.end_columns(ch, cl, len);
            const std::size_t warm = g + len >= w ? std::min(len, g + len + 1 - w) : 0;
            CHECK(emitted == warm);
            g += len;
            CHECK(b.count() == g);
        }
        b.reset();
        CHECK(b.count() == 0 && !b.full());
    }
}

int main() {
    // High/low window against a rescan, both tie rules.
    std::mt19937_64 rng(11);
    check_high_low_window<Ties::newest, Ties::newest>(rng);
    check_high_low_window<Ties::oldest, Ties::oldest>(rng);
    check_high_low_window<Ties::oldest, Ties::newest>(rng);

    // Chunked bar checks: the runs cover exactly the bars before the first bad
    // one, wherever it falls against the chunk edges.
    for (std::size_t n : {0u, 1u, 3u, 4u, 255u, 256u, 257u, 700u}) {
        for (std::size_t bad : {0u, 1u, 2u, 3u, 254u, 255u, 256u, 257u, 511u, 512u, 699u, 9999u}) {
            for (int kind = 0; kind < 4; ++kind) {
                std::vector<double> hv(n, 2.0), lv(n, 1.0), cv(n, 1.5);
                if (bad < n) {
                    if (kind == 0) hv[bad] = std::numeric_limits<double>::quiet_NaN();
                    if (kind == 1) lv[bad] = -std::numeric_limits<double>::infinity();
                    if (kind == 2) cv[bad] = 2.5;
                    if (kind == 3) lv[bad] = 3.0;
                }
                const auto passes = [&](auto at) {
                    return hlc_bar_passes(bar_col(hv.data(), at), bar_col(lv.data(), at),
                                          bar_col(cv.data(), at));
                };
                std::size_t next = 0;
                const std::size_t got = valid_runs(n, passes, [&](std::size_t i0, std::size_t i1) {
                    CHECK(i0 == next && i1 > i0 && i1 - i0 <= BAR_CHUNK);
                    next = i1;
                });
                const std::size_t want = bad < n ? bad : n;
                CHECK(got == want && next == want);
                CHECK(bars_pass(0, n, passes) == (bad >= n));
            }
        }
    }

    std::printf("ok\n");
    return 0;
}
