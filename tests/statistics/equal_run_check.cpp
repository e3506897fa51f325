// The column forms of the equal-run block against one push at a time: on
// columns of runs of a few values (0.0 and -0.0 among them, NaN too), every
// run length from 1 to past the byte-compared blocks, every window length
// from 2 to 70 and ranges starting anywhere, fill_equal_windows marks exactly
// the bars at which covers(n) holds, push_all leaves the run where the pushes
// leave it, and equal_run_end / equal_run_start find the ends of each run.
// Prints "ok", or the first difference.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "tavelo/blocks/equal_run.hpp"

namespace {

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::vector<double> column(std::mt19937_64& rng, std::size_t len) {
    const double values[] = {0.0, -0.0, 1.0, 2.0, 10.46, std::nan("")};
    std::uniform_int_distribution<int> pick(0, 5), kind(0, 3);
    std::vector<double> out;
    while (out.size() < len) {
        const double v = values[pick(rng)];
        // Mostly short runs, some as long as a few blocks.
        const std::size_t most[] = {1, 6, 40, 200};
        const std::size_t run = 1 + rng() % most[kind(rng)];
        // A 0.0 run now and then carries a -0.0 inside.
        for (std::size_t i = 0; i < run && out.size() < len; ++i)
            out.push_back(v == 0.0 && i == run / 2 && rng() % 3 == 0 ? -v : v);
    }
    return out;
}

int fail(const char* what, std::size_t a, std::size_t b, std::size_t c) {
    std::printf("%s %zu %zu %zu\n", what, a, b, c);
    return 1;
}

}  // namespace

int main() {
    std::mt19937_64 rng(42);
    for (int lap = 0; lap < 300; ++lap) {
        const std::vector<double> p = column(rng, 600);
        const std::size_t len = p.size();

        // The run after each push, one at a time.
        std::vector<std::uint64_t> runs(len);
        tavelo::EqualRun one;
        for (std::size_t k = 0; k < len; ++k) runs[k] = one.push(p[k]);

        for (std::size_t n = 2; n <= 70; ++n) {
            const std::size_t k0 = n - 1 + rng() % 50;
            const std::size_t k1 = k0 + rng() % (len - k0 + 1);
            std::vector<double> o(len, 7.0);
            tavelo::fill_equal_windows(p.data(), o.data(), k0, k1, n, -3.5);
            for (std::size_t k = 0; k < len; ++k) {
                bool equal = k >= k0 && k < k1;
                for (std::size_t i = 1; equal && i < n; ++i) equal = p[k] == p[k - i];
                if (o[k] != (equal ? -3.5 : 7.0)) return fail("fill_equal_windows", n, k0, k);
            }
        }

        for (int t = 0; t < 50; ++t) {
            const std::size_t a = rng() % len, m = 1 + rng() % (len - a);
            tavelo::EqualRun r;
            for (std::size_t k = 0; k < a; ++k) r.push(p[k]);
            tavelo::EqualRun s = r;
            for (std::size_t k = a; k < a + m; ++k) s.push(p[k]);
            if (r.push_all(p.data() + a, m) != s.count || r.count != runs[a + m - 1] ||
                bits(r.last) != bits(s.last))
                return fail("push_all", a, m, r.count);
        }

        for (std::size_t k = 1; k < len; ++k) {
            std::size_t end = k;
            while (end < len && p[end] == p[end - 1]) ++end;
            if (tavelo::equal_run_end(p.data(), k, len) != end)
                return fail("equal_run_end", k, end, 0);
            std::size_t start = k;
            while (start > 0 && p[start - 1] == p[k]) --start;
            if (tavelo::equal_run_start(p.data(), k) != start)
                return fail("equal_run_start", k, start, 0);
        }
    }
    // Saturation: a run that cannot grow past the counter's top.
    tavelo::EqualRun top;
    top.push_run(1.0, UINT64_MAX - 1);
    if (top.push_run(1.0, 5) != UINT64_MAX || top.push(1.0) != UINT64_MAX)
        return fail("saturation", 0, 0, 0);
    std::printf("ok\n");
    return 0;
}
