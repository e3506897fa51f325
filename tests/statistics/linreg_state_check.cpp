// The regression window's column batch leaves every field of the window where
// the one-input steps leave it (the sums no class reads back included: s2, the
// counts of non-zero and huge offsets, the run of equal inputs, the precision
// guard's rounding estimate, early re-centrings and lost mark), and answers the
// same bits, at the processor level given on the command line. The level is
// this program's own cpu_level(), so the lane bodies of each level run here.
// Prints "ok" or the first difference and exits non-zero.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tavelo/blocks/linreg_window.hpp"

namespace tavelo {
static int g_level = 0;
int cpu_level() { return g_level; }
}  // namespace tavelo

using namespace tavelo;

static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

static void fail(const char* what, std::uint64_t n, int kind, std::size_t at) {
    std::printf("%s differs: period %llu, series %d, input %zu\n", what,
                static_cast<unsigned long long>(n), kind, at);
    std::exit(1);
}

static void check_state(const LinRegWindow& a, const LinRegWindow& b, std::uint64_t n, int kind,
                        std::size_t at) {
    if (a.window.size() != b.window.size()) fail("window length", n, kind, at);
    for (std::size_t i = 0; i < a.window.size(); ++i)
        if (!same(a.window[i], b.window[i])) fail("window", n, kind, at);
    const RecenteredSums& s = a.sums;
    const RecenteredSums& t = b.sums;
    if (!same(s.reference, t.reference) || s.reference_set != t.reference_set)
        fail("reference", n, kind, at);
    if (!same(s.s1, t.s1) || !same(s.s2, t.s2) || !same(a.sum_id, b.sum_id))
        fail("sums", n, kind, at);
    if (s.updates_since_recentre != t.updates_since_recentre) fail("count", n, kind, at);
    if (s.nonzero_terms != t.nonzero_terms || s.huge_terms != t.huge_terms)
        fail("term counts", n, kind, at);
    if (!same(s.last, t.last) || s.run != t.run) fail("run", n, kind, at);
    if (!same(s.e2, t.e2) || s.early_recentres != t.early_recentres || s.lost != t.lost)
        fail("guard", n, kind, at);
}

static double step(LinRegWindow& w, LinRegPoint p, double x) {
    OptDouble v;
    switch (p) {
        case LinRegPoint::end: v = linreg_update(w, x); break;
        case LinRegPoint::forecast: v = tsf_update(w, x); break;
        case LinRegPoint::start: v = linreg_intercept_update(w, x); break;
        case LinRegPoint::slope: v = linreg_slope_update(w, x); break;
        case LinRegPoint::angle:
            v = linreg_slope_update(w, x);
            if (v) v = std::atan(*v) * 57.29577951308232;
            break;
    }
    return v ? *v : std::nan("");
}

static std::vector<double> series(int kind, std::uint64_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    const std::size_t len = 40 * n + 300;
    std::vector<double> x(len);
    double v = 100.0;
    for (auto& e : x) e = v += g(rng);
    switch (kind) {
        case 1:  // equal neighbours, runs of n - 1, n and n + 1 equal inputs
            for (std::size_t i = 0; i < len / 2; ++i) x[i] = std::round(x[i] * 0.5) * 2.0;
            for (std::size_t s = len / 2, r = 0; s + n + 1 < len; s += 7 * n + 3, ++r)
                for (std::size_t i = 0; i < n - 1 + r % 3; ++i) x[s + i] = x[s] + 0.1;
            break;
        case 2:  // gaps and values past the lanes' bound, overflowing ones
            for (std::size_t s = 3 * n; s < len; s += 5 * n + 7) x[s] = std::nan("");
            x[len / 3] = INFINITY;
            x[len / 2] = 1.0000000000000002e145;
            x[len / 2 + 1] = 1e145;
            x[2 * len / 3] = 1.7e308;
            x[2 * len / 3 + 2] = -1.7e308;
            break;
        case 3:  // zeros of both signs in runs
            for (std::size_t s = 4 * n; s + 2 * n < len; s += 9 * n)
                for (std::size_t i = 0; i < n + 2; ++i) x[s + i] = (i & 1) ? -0.0 : 0.0;
            break;
        case 4:  // cent steps near 100 with bad prints: x 1e6, x 1000, a zero
            for (std::size_t i = 0; i < len; ++i) x[i] = 100.0 + std::round(x[i] - 100.0) * 0.01;
            for (std::size_t s = 2 * n + 1; s < len; s += 6 * n + 5)
                x[s] *= (s / n) % 3 == 0 ? 1e6 : (s / n) % 3 == 1 ? 1e3 : 0.0;
            break;
        case 5:  // level moves: 50,000 halved, 100 to 1,000, shifts of 5,000
            for (std::size_t i = 0; i < len; ++i) {
                const double v = std::round(x[i] - 100.0) * 0.01;
                x[i] = i < len / 3 ? 50000.0 + v
                       : i < 2 * len / 3 ? 25000.0 + v
                                        : 1000.0 + v + 5000.0 * static_cast<double>(i / 61);
            }
            break;
        case 6:  // ladders of bad prints, each 1e4 times the next: as they leave
                 // one by one the lap's early re-centrings run out
            for (std::size_t i = 0; i < len; ++i) x[i] = 100.0 + std::round(x[i] - 100.0) * 0.01;
            for (std::size_t s = 3 * n; s + 2 * n < len; s += 7 * n + 3)
                for (std::size_t j = 0; j < 7; ++j) x[s + j] *= std::pow(1e4, 7.0 - j);
            break;
        default:
            break;
    }
    return x;
}

int main(int argc, char** argv) {
    g_level = argc > 1 ? std::atoi(argv[1]) : 0;
#if defined(__x86_64__) || defined(__i386__)
    if (g_level >= 1 && !__builtin_cpu_supports("avx2")) {
        std::printf("ok\n");  // that level's body cannot run here
        return 0;
    }
#endif
    std::mt19937_64 rng(7);
    const LinRegPoint points[] = {LinRegPoint::end, LinRegPoint::forecast, LinRegPoint::start,
                                  LinRegPoint::slope, LinRegPoint::angle};
    for (std::uint64_t n : {2, 3, 5, 14, 33, 70}) {
        for (int kind = 0; kind < 7; ++kind) {
            const std::vector<double> x = series(kind, n, rng);
            for (LinRegPoint p : points) {
                // The steps' answers and the window after each input.
                std::vector<double> want(x.size());
                std::vector<LinRegWindow> after{LinRegWindow(n)};
                after.reserve(x.size() + 1);
                for (std::size_t i = 0; i < x.size(); ++i) {
                    LinRegWindow w = after.back();
                    want[i] = step(w, p, x[i]);
                    after.push_back(std::move(w));
                }
                // A batch from several starts (mid-warm-up, on and off the
                // re-summation bars, after ring wraps) to every end for the
                // short periods, so that some batch stops right after each
                // group of segments; every (4n + 1)-th end for the long ones.
                std::vector<double> out(x.size());
                for (std::size_t a : {std::size_t{0}, std::size_t{1}, n + 2, 5 * n + 1}) {
                    for (std::size_t b = a + 1; b <= x.size(); ++b) {
                        if (n > 14 && b != x.size() && (b - a) % (4 * n + 1) != 0) continue;
                        LinRegWindow w = after[a];
                        linreg_batch(w, p, std::span<const double>(x.data() + a, b - a),
                                     std::span<double>(out.data() + a, b - a));
                        for (std::size_t i = a; i < b; ++i)
                            if (!same(want[i], out[i])) fail("answer", n, kind, i);
                        check_state(after[b], w, n, kind, b);
                    }
                }
            }
        }
    }
    std::printf("ok\n");
    return 0;
}
