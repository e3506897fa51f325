// The bodies of the MACD, Chaikin oscillator, Bollinger, Pearson correlation
// and skewness kernels, written once over a four-lane type L and compiled once
// per processor level, with the same rules as bodies.hpp: the same
// floating-point operations in the same order at every level, internal
// linkage only, nothing from the standard library but integer types.
#pragma once

#include "bodies.hpp"

namespace tavelo::fast::bodies {
namespace {

inline double sqrt1(double v) { return __builtin_sqrt(v); }

// The run of equal inputs ending at each output index, visited in increasing
// order from `first`: a window of n inputs ending at i is flat exactly when the
// run there is at least n. The exact update steps re-centre on a flat window and
// answer its exact zero-variance value; the kernels below answer the same.
struct EqualRun {
    const double* x;
    std::size_t at;   // the index last visited
    std::size_t run;  // the run of equal inputs ending at `at`

    EqualRun(const double* v, std::size_t first) : x(v), at(first), run(1) {
        while (run <= first && x[first - run] == x[first]) ++run;
    }
    // Moves to i, the inputs after `at` up to i each differing from the one
    // before it.
    void skip_to(std::size_t i) {
        at = i;
        run = 1;
    }
    // The run ending at i, i being `at` or `at` + 1.
    std::size_t at_index(std::size_t i) {
        if (i != at) {
            run = x[i] == x[i - 1] ? run + 1 : 1;
            at = i;
        }
        return run;
    }
};

// The normal range of float64, and the floor below which the skewness
// denominator leaves the numerator without its precision: the scalar rescue
// of the dispatcher takes those windows (SKEWNESS_DENOMINATOR_FLOOR).
constexpr double NORMAL_MIN = 0x1p-1022;
constexpr double NORMAL_MAX = 0x1.fffffffffffffp+1023;
constexpr double SKEW_FLOOR = 0x1p-900;

// ---- MACD

// Rows begin .. len - 1 of (line, signal, histogram) into out (three values a
// row): the fast and slow averages over the inputs, the line as their
// difference, the signal over the line. Every input is scanned as it is
// loaded, the verdict looked at once per block of BLOCK (the caller scans
// those before begin; false when one fails). avg holds the fast, slow and
// signal averages, in and out; coef the factors (alpha, beta) of the fast,
// slow and signal averages in turn.
// (The compiler cannot follow the values the stages hand on through the
// rounds' masks, and would warn that they may be read unset.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class L>
bool macd_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,
               const double* coef) {
    using V = typename L::V;
    using E = EmaBlock8<L>;
    // The three averages in one loop over the groups of eight from begin on
    // (the values of the three ema_block_scan calls per block: every block
    // but the last is a multiple of eight long, so the groups run unbroken),
    // as lagged rounds one group apart, each stage handing its values on in
    // registers: the fast and slow averages' pairs of group r (its inputs
    // scanned as they are loaded), their quads and values and the line of
    // group r - 1, the signal's pairs and quads of group r - 2 from its line,
    // and the signal's values and the rows of group r - 3. No stage waits on
    // the chain of the one before it, and no ring's stores contend with the
    // rows'.
    //
    // The rows are a stream three times the input's length, written once:
    // each group asks for the three cache lines of the rows a block ahead, so
    // that its own stores find their lines already read in.
    const typename E::Factors kf(coef[0], coef[1]);
    const typename E::Factors ks(coef[2], coef[3]);
    const typename E::Factors kg(coef[4], coef[5]);
    E fast(avg[0]);
    E slow(avg[1]);
    E signal(avg[2]);
    Limit<L> lim;
    // The values each stage hands on to the next, always set before they are
    // read, a round later (a first value given here would cost the loop a
    // register or two).
    V fp0, fp1, sp0, sp1;  // stage 0 to 1: the fast and slow pairs
    V m0, m1;              // 1 to 2: the line
    V l0, l1, gq0, gq1;    // 2 to 3: the line and the signal's quads
    const auto round = [&](std::size_t r, auto stages) __attribute__((always_inline)) {
        if (stages.has(3)) {
            const std::size_t i = begin + 8 * (r - 3);
            if (len - i >= BLOCK + 8) {
                const double* ahead = out + 3 * (i + BLOCK);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 8);
                __builtin_prefetch(ahead + 16);
            }
            V g0, g1;
            signal.finish(kg, gq0, gq1, g0, g1);
            L::store_rows3(out + 3 * i, l0, g0, L::sub(l0, g0));
            L::store_rows3(out + 3 * (i + 4), l1, g1, L::sub(l1, g1));
        }
        if (stages.has(2)) {
            l0 = m0;
            l1 = m1;
            V p0, p1;
            E::pairs_of(kg, l0, l1, p0, p1);
            E::quads_of(kg, p0, p1, gq0, gq1);
        }
        if (stages.has(1)) {
            V fq0, fq1, sq0, sq1, f0, f1, s0, s1;
            E::quads_of(kf, fp0, fp1, fq0, fq1);
            E::quads_of(ks, sp0, sp1, sq0, sq1);
            fast.finish(kf, fq0, fq1, f0, f1);
            slow.finish(ks, sq0, sq1, s0, s1);
            m0 = L::sub(f0, s0);
            m1 = L::sub(f1, s1);
        }
        if (stages.has(0)) {
            const std::size_t i = begin + 8 * r;
            const V x0 = L::load(x + i);
            const V x1 = L::load(x + i + 4);
            lim.see(x0);
            lim.see(x1);
            E::pairs_of(kf, x0, x1, fp0, fp1);
            E::pairs_of(ks, x0, x1, sp0, sp1);
        }
    };
    const std::size_t groups = (len - begin) / 8;
    if (!lagged_rounds<4, 1>(groups, round, [&] { return lim.all(); })) return false;
    std::size_t i = begin + 8 * groups;
    double f = fast.carry();
    double s = slow.carry();
    double g = signal.carry();
    for (; i < len; ++i) {
        lim.see1(x[i]);
        f = ema_step1(x[i], f, coef[0], coef[1]);
        s = ema_step1(x[i], s, coef[2], coef[3]);
        const double v = f - s;
        g = ema_step1(v, g, coef[4], coef[5]);
        double* row = out + 3 * i;
        row[0] = v;
        row[1] = g;
        row[2] = v - g;
    }
    if (!lim.all()) return false;
    avg[0] = f;
    avg[1] = s;
    avg[2] = g;
    return true;
}
#pragma GCC diagnostic pop

// ---- Chaikin oscillator

// The money-flow volume of one bar: 0 when the range is 0, else
// (((c - l) - (h - c)) / (h - l)) x v.
inline double money_flow1(double h, double l, double c, double v) {
    const double r = h - l;
    return r == 0.0 ? 0.0 : (((c - l) - (h - c)) / r) * v;
}

// Bars begin .. len - 1: the money-flow volumes, the ADL by block_scan from
// the carried ADL, the fast and slow averages of the ADL, out = fast - slow,
// every bar checked as a candle within the fast road's limit as it is loaded
// (the caller checks those before begin; false, looked at once per block of
// FAST_BLOCK bars, when one fails; the money flows of a bad bar are computed
// harmlessly before). carry holds (ADL, fast, slow), in and out; coef the (alpha, beta) of
// the fast and of the slow average.
// SameOpen: o and c are the same column, whose rule low <= open <= high is
// then low <= close <= high, tested once.
template <class L, bool SameOpen>
bool chaikin_run(const double* o, const double* h, const double* l, const double* c,
                 const double* v, double* out, std::size_t begin, std::size_t len,
                 double* carry, const double* coef) {
    using V = typename L::V;
    // The ADL and both averages in one loop, eight bars at a time (the values
    // of block_scan and the two ema_block_scan calls per block: every block
    // but the last is a multiple of eight long, so the groups of eight run
    // from begin to the end unbroken), as lagged rounds, each stage of a
    // round LAG groups behind the one before it: the money flows, the ADL,
    // handing on its products by each average's alpha, and the averages
    // (each in a single stage, as in atr_body), so that neither the division
    // nor the ADL's chain holds up the averages' chains. Every bar is checked
    // as it is loaded.
    const V lim = L::set1(ABS_LIMIT);
    typename L::M ok = L::ok_start();
    V adl = L::set1(carry[0]);
    const auto flows = [&](std::size_t i) __attribute__((always_inline)) {
        const V hv = L::load(h + i);
        const V lv = L::load(l + i);
        const V cv = L::load(c + i);
        const V vv = L::load(v + i);
        const V ov = SameOpen ? cv : L::load(o + i);
        ok = L::bars_ok_and(ok, ov, hv, lv, cv, vv, lim);
        const V r = L::sub(hv, lv);
        const V q = L::div(L::sub(L::sub(cv, lv), L::sub(hv, cv)), r);
        return L::zero_where_zero(r, L::mul(q, vv));
    };
    const typename EmaBlock8<L>::Factors kf(coef[0], coef[1]);
    const typename EmaBlock8<L>::Factors ks(coef[2], coef[3]);
    EmaBlock8<L> fast(carry[1]);
    EmaBlock8<L> slow(carry[2]);
    PaddedRing<L, 1> mf, uf, us;
    const std::size_t groups = (len - begin) / 8;
    const auto round = [&](std::size_t r, auto stages) __attribute__((always_inline)) {
        if (stages.has(0)) {
            const std::size_t i = begin + 8 * r;
            mf.put(r, flows(i), flows(i + 4));
        }
        if (stages.has(1)) {
            const std::size_t g = r - LAG;
            const V a0 = scan_step_shifted<L>(adl, mf.low(g), mf.low_up(g));
            const V a1 = scan_step_shifted<L>(adl, mf.high(g), mf.high_up(g));
            EmaBlock8<L>::hand_on(kf, uf, g, a0, a1);
            EmaBlock8<L>::hand_on(ks, us, g, a0, a1);
        }
        if (stages.has(2)) {
            const std::size_t g = r - 2 * LAG;
            const std::size_t i = begin + 8 * g;
            V f0, f1, s0, s1;
            fast.take(kf, uf, g, f0, f1);
            slow.take(ks, us, g, s0, s1);
            L::store(out + i, L::sub(f0, s0));
            L::store(out + i + 4, L::sub(f1, s1));
        }
    };
    if (!lagged_rounds<3>(groups, round, [&] { return L::ok_all(ok); })) return false;
    std::size_t i = begin + 8 * groups;
    double a = L::lane0(adl);
    double f = fast.carry();
    double s = slow.carry();
    bool tail = true;
    for (; i < len; ++i) {
        tail = tail & L::bar_ok(o[i], h[i], l[i], c[i], v[i], ABS_LIMIT);
        a = a + money_flow1(h[i], l[i], c[i], v[i]);
        f = ema_step1(a, f, coef[0], coef[1]);
        s = ema_step1(a, s, coef[2], coef[3]);
        out[i] = f - s;
    }
    if (!(tail && L::ok_all(ok))) return false;
    carry[0] = a;
    carry[1] = f;
    carry[2] = s;
    return true;
}

template <class L>
bool chaikin_body(const double* o, const double* h, const double* l, const double* c,
                  const double* v, double* out, std::size_t begin, std::size_t len,
                  double* carry, const double* coef) {
    return o == c ? chaikin_run<L, true>(o, h, l, c, v, out, begin, len, carry, coef)
                  : chaikin_run<L, false>(o, h, l, c, v, out, begin, len, carry, coef);
}

// ---- the centred sums of a window about a shift

// One four-lane accumulator per sum, lanes from +0.0; each full group of four
// items goes lane by lane, then (lane0 + lane1) + (lane2 + lane3), then the
// last 0 to 3 items one at a time. Powers: d, d d and (d d) d.
template <class L, int P>
void centred_power_sums(const double* v, std::size_t m, double k, double* sums) {
    using V = typename L::V;
    const V kv = L::set1(k);
    V a1 = L::set1(0.0), a2 = L::set1(0.0), a3 = L::set1(0.0);
    std::size_t i = 0;
    for (; m - i >= 4; i += 4) {
        const V d = L::sub(L::load(v + i), kv);
        const V d2 = L::mul(d, d);
        a1 = L::add(a1, d);
        a2 = L::add(a2, d2);
        if constexpr (P >= 3) a3 = L::add(a3, L::mul(d2, d));
    }
    double l[4];
    L::lanes(a1, l);
    double s1 = (l[0] + l[1]) + (l[2] + l[3]);
    L::lanes(a2, l);
    double s2 = (l[0] + l[1]) + (l[2] + l[3]);
    L::lanes(a3, l);
    double s3 = (l[0] + l[1]) + (l[2] + l[3]);
    for (; i < m; ++i) {
        const double d = v[i] - k;
        s1 = s1 + d;
        s2 = s2 + d * d;
        if constexpr (P >= 3) s3 = s3 + (d * d) * d;
    }
    sums[0] = s1;
    sums[1] = s2;
    if constexpr (P >= 3) sums[2] = s3;
}

// The five sums of pairs about (kx, ky): Sx, Sy, Sxx, Syy, Sxy.
template <class L>
void centred_pair_sums(const double* x, const double* y, std::size_t m, double kx, double ky,
                       double* sums) {
    using V = typename L::V;
    const V kxv = L::set1(kx);
    const V kyv = L::set1(ky);
    V a[5] = {L::set1(0.0), L::set1(0.0), L::set1(0.0), L::set1(0.0), L::set1(0.0)};
    std::size_t i = 0;
    for (; m - i >= 4; i += 4) {
        const V dx = L::sub(L::load(x + i), kxv);
        const V dy = L::sub(L::load(y + i), kyv);
        a[0] = L::add(a[0], dx);
        a[1] = L::add(a[1], dy);
        a[2] = L::add(a[2], L::mul(dx, dx));
        a[3] = L::add(a[3], L::mul(dy, dy));
        a[4] = L::add(a[4], L::mul(dx, dy));
    }
    for (int k = 0; k < 5; ++k) {
        double l[4];
        L::lanes(a[k], l);
        sums[k] = (l[0] + l[1]) + (l[2] + l[3]);
    }
    for (; i < m; ++i) {
        const double dx = x[i] - kx;
        const double dy = y[i] - ky;
        sums[0] = sums[0] + dx;
        sums[1] = sums[1] + dy;
        sums[2] = sums[2] + dx * dx;
        sums[3] = sums[3] + dy * dy;
        sums[4] = sums[4] + dx * dy;
    }
}

// ---- the guard of the running sums
//
// Beside each running power sum goes an estimate of its rounding error:
// DBL_EPSILON x the magnitudes of the terms added and removed since the sums
// were last taken afresh from the input, with those of the re-centrings in
// between. For a sum of squares S2 over a segment the magnitudes need no sum
// of their own: the values leaving are those of the window the segment starts
// on, whose squares add up to S2 there, so the added and removed squares
// through a row are at most S2 at the start plus S2 at that row. A row whose
// estimate exceeds 2^-30 of the central moment its answer divides by (and is
// not below the normal range, where the squares themselves lose their digits)
// takes the sums afresh from its own window, re-centred at its mean, and a new
// segment starts there. A call that would take more than a few such re-sums
// per window answers false, for the exact road.

// DBL_EPSILON x 2^30: the estimate against the moment.
constexpr double GUARD_RATIO = 0x1p-22;
// The guard's re-sums a call may take: GUARD_FREE, and GUARD_PER_WINDOW more
// for every window of rows gone by.
constexpr std::size_t GUARD_FREE = 8;
constexpr std::size_t GUARD_PER_WINDOW = 2;

// Whether another re-sum, at row i of windows of n values, is within budget.
struct GuardBudget {
    std::size_t used = 0;
    bool take(std::size_t i, std::size_t n) {
        ++used;
        return used <= GUARD_FREE + GUARD_PER_WINDOW * (i / n);
    }
};

// The two passes over a block's rows: the first with no more than a note of
// whether the guard could stop one of them (a lane whose estimate is above
// its moment), the second, only for a block so noted, up to the row the guard
// stops. The guard's decisions are the second pass's alone.
template <bool W>
struct Pass {
    static constexpr bool watch = W;
};

// A block's rows through the two passes: rows(Pass<false>{}), and where it
// answers a row below `none` (one noted), restore() (the runs of equal inputs
// back to where the block started) and rows(Pass<true>{}). The row the guard
// stops, or none.
template <class Rows, class Restore>
[[gnu::always_inline]] inline std::size_t two_passes(const Rows& rows, std::size_t none,
                                                     Restore restore) {
    if (rows(Pass<false>{}) >= none) [[likely]] return none;
    restore();
    return rows(Pass<true>{});
}

// The estimate of S2 carried past a re-centring of the shift by delta, e the
// magnitudes through the segment's last change: with those of the
// re-centring formula's terms, 2 |S1 delta| + n delta^2 = 3 n delta^2.
inline double carried_estimate(double e, double n, double delta) {
    return e + 3.0 * n * (delta * delta);
}

// The sums of the first P powers of the window of n values ending at x[i],
// about its mean (window_sum / n), into sums; answers that mean.
template <class L, int P>
double window_power_sums(const double* x, std::size_t i, std::size_t n, double* sums) {
    const double* win = x + (i + 1 - n);
    const double k = window_sum<L>(win, n) / static_cast<double>(n);
    centred_power_sums<L, P>(win, n, k, sums);
    return k;
}

// ---- Bollinger bands

// How far ahead of its stores the row loop asks for the rows' cache lines:
// the rows are a stream four times the input's length, written once.
constexpr std::size_t ROWS_AHEAD = 64;

// Rows p - 1 .. n - 1 of (upper, middle, lower, stddev) into out, in segments
// of p rows: the shifted sums S1, S2 slide through block_scans within a
// segment; between segments the shift moves to the window mean, and every
// R-th segment (R = 1 below p = 16, else LAP_LAPS) the sums are taken afresh
// from the input. sc holds 2 p values: the running S1 and S2 of a segment.
// The guard above watches S2 against p x the variance; a row it stops starts
// a new segment with sums taken afresh. A segment's rows go out first with
// only a note of whether any row not flat has its estimate above the
// variance; such a segment (rare) goes again, row by row up to the first the
// guard stops. Each input past the first p is scanned as it enters a window
// (the caller scans those); false, looked at once per segment, when one is
// beyond the fast road's limit, and false when the guard's budget runs out.
template <class L>
bool bollinger_body(const double* x, std::size_t n, double* sc, double* out, std::size_t p,
                    double k) {
    using V = typename L::V;
    const double dp = static_cast<double>(p);
    const double r = 1.0 / dp;
    const double cg = GUARD_RATIO / dp;
    const std::size_t laps = p < 16 ? 1 : LAP_LAPS;
    double* r1 = sc;
    double* r2 = sc + p;
    double sums[3];
    double kk = window_power_sums<L, 2>(x, p - 1, p, sums);
    double s1 = sums[0];
    double s2 = sums[1];
    std::size_t counter = 0;
    std::size_t w = p - 1;
    // The guard: the magnitudes carried in from the segments before (0 right
    // after a re-sum), and whether the segment starts on sums taken afresh
    // (its first row is then never stopped).
    double est = 0.0;
    bool afresh = true;
    GuardBudget budget;
    EqualRun flat(x, w);
    Limit<L> lim;
    for (;;) {
        const std::size_t e = min_size(w + p, n);
        const std::size_t m = e - w;
        r1[0] = s1;
        r2[0] = s2;
        {
            const V kkv = L::set1(kk);
            std::size_t j = 1;
            for (; m - j >= 4; j += 4) {
                const V xn = L::load(x + (w + j));
                lim.see(xn);
                const V dn = L::sub(xn, kkv);
                const V d0 = L::sub(L::load(x + (w + j - p)), kkv);
                L::store(r1 + j, L::sub(dn, d0));
                L::store(r2 + j, L::sub(L::mul(dn, dn), L::mul(d0, d0)));
            }
            for (; j < m; ++j) {
                lim.see1(x[w + j]);
                const double dn = x[w + j] - kk;
                const double d0 = x[w + j - p] - kk;
                r1[j] = dn - d0;
                r2[j] = dn * dn - d0 * d0;
            }
        }
        {
            const double carry[2] = {s1, s2};
            double* const from[2] = {r1 + 1, r2 + 1};
            block_scans<L, 2>(carry, from, m - 1, 8);
        }
        const auto put_row = [&](std::size_t i, double middle, double sd) {
            double* row = out + 4 * i;
            row[0] = middle + sd * k;
            row[1] = middle;
            row[2] = middle - sd * k;
            row[3] = sd;
        };
        const double base = est + s2;
        // Whether the guard stops row j (not a flat window's).
        const auto stops = [&](std::size_t j) {
            if (j == 0 && afresh) return false;
            const double mean = r * r1[j];
            const double v = r * r2[j] - mean * mean;
            const double g = (base + r2[j]) * cg;
            return g > v && g >= NORMAL_MIN;
        };
        const V rv = L::set1(r);
        const V kv = L::set1(k);
        const V kkv = L::set1(kk);
        const V basev = L::set1(base);
        const V cgv = L::set1(cg);
        // The segment's rows. Watching: up to the first row the guard stops,
        // answering it (m for none); else all of them, answering m where no
        // row not flat has its estimate (base + S2) x cg above its variance,
        // 0 where one has. Four rows at a time (sd = sqrt of the positive
        // part of v, which is v > 0 ? sqrt(v) : +0.0), then the flat windows
        // among them afresh.
        const auto rows = [&](auto pass) __attribute__((always_inline)) {
            constexpr bool watch = decltype(pass)::watch;
            unsigned over_any = 0u;
            std::size_t j = 0;
            for (; m - j >= 4; j += 4) {
                const V mean = L::mul(rv, L::load(r1 + j));
                const V q2 = L::load(r2 + j);
                const V v = L::sub(L::mul(rv, q2), L::mul(mean, mean));
                const V sd = L::sqrt(L::gain(v));
                const V middle = L::add(kkv, mean);
                const V band = L::mul(sd, kv);
                // The two cache lines of the rows ROWS_AHEAD on, asked for
                // ahead of their stores.
                if (n - (w + j) >= ROWS_AHEAD + 4) {
                    double* const ahead = out + 4 * (w + j + ROWS_AHEAD);
                    __builtin_prefetch(ahead, 1);
                    __builtin_prefetch(ahead + 8, 1);
                }
                L::store_rows(out + 4 * (w + j), L::add(middle, band), middle,
                              L::sub(middle, band), sd);
                const unsigned over = L::gt_mask(L::mul(L::add(basev, q2), cgv), v);
                // No input of the four equal to the one before it: every run
                // there is 1, shorter than any window of two or more.
                if (p >= 2 &&
                    L::neq_mask(L::load(x + (w + j)), L::load(x + (w + j - 1))) == 0xFu) {
                    flat.skip_to(w + j + 3);
                    if constexpr (watch) {
                        for (std::size_t t = j; t < j + 4; ++t) {
                            if (((over >> (t - j)) & 1u) != 0u && stops(t)) return t;
                        }
                    } else {
                        over_any |= over;
                    }
                    continue;
                }
                for (std::size_t t = j; t < j + 4; ++t) {
                    if (flat.at_index(w + t) >= p) {
                        put_row(w + t, x[w + t] + 0.0, 0.0);
                    } else if (((over >> (t - j)) & 1u) != 0u) {
                        if constexpr (watch) {
                            if (stops(t)) return t;
                        } else {
                            over_any = 1u;
                        }
                    }
                }
            }
            for (; j < m; ++j) {
                const double mean = r * r1[j];
                const double v = r * r2[j] - mean * mean;
                double sd = v > 0.0 ? sqrt1(v) : 0.0;
                double middle = kk + mean;
                if (flat.at_index(w + j) >= p) {
                    sd = 0.0;
                    middle = x[w + j] + 0.0;
                } else if constexpr (watch) {
                    if (stops(j)) return j;
                } else {
                    over_any |= (base + r2[j]) * cg > v ? 1u : 0u;
                }
                put_row(w + j, middle, sd);
            }
            return !watch && over_any != 0u ? std::size_t{0} : m;
        };
        const EqualRun flat_start = flat;
        const std::size_t stop = two_passes(rows, m, [&] { flat = flat_start; });
        if (!lim.all()) return false;
        // The next segment's first row, and whether it takes its sums afresh.
        std::size_t next;
        bool resum;
        if (stop < m) [[unlikely]] {
            next = w + stop;
            if (!budget.take(next, p)) return false;
            flat = EqualRun(x, next);
            resum = true;
        } else {
            if (w + p >= n) return true;
            next = e;
            lim.see1(x[next]);
            const double dn = x[next] - kk;
            const double d0 = x[next - p] - kk;
            const double n1 = (dn - d0) + r1[m - 1];
            const double n2 = (dn * dn - d0 * d0) + r2[m - 1];
            counter += 1;
            resum = counter == laps;
            if (!resum) {
                const double k2 = n1 / dp + kk;
                const double delta = kk - k2;
                s1 = dp * delta + n1;
                s2 = (n1 * 2.0 + dp * delta) * delta + n2;
                kk = k2;
                est = carried_estimate(base + n2, dp, delta);
                afresh = false;
            }
        }
        if (resum) {
            kk = window_power_sums<L, 2>(x, next, p, sums);
            s1 = sums[0];
            s2 = sums[1];
            counter = 0;
            est = 0.0;
            afresh = true;
        }
        w = next;
    }
}

// ---- Pearson correlation

inline double pearson_value(const double* s, double r) {
    const double mx = s[0] * r;
    const double my = s[1] * r;
    const double vx = s[2] * r - mx * mx;
    const double vy = s[3] * r - my * my;
    const double px = vx > 0.0 ? vx : 0.0;
    const double py = vy > 0.0 ? vy : 0.0;
    if (px == 0.0 || py == 0.0) return 0.0;
    const double q = px * py;
    // A product outside the normal range: the roots one by one.
    const double den = (q >= NORMAL_MIN && q <= NORMAL_MAX) ? sqrt1(q) : sqrt1(px) * sqrt1(py);
    double rho = (s[4] * r - mx * my) / den;
    if (rho < -1.0) rho = -1.0;
    if (rho > 1.0) rho = 1.0;
    return rho;
}

// The guard's estimates of one row's Sxx and Syy: the magnitudes
// bx + Sxx and by + Syy (bx, by those of the segment's start and of the
// segments before) against n x the variances, g the ratio DBL_EPSILON x 2^30
// over n. Whether they stop the row, as pearson_over tells it in lanes.
inline bool pearson_stops(const double* s, double r, double bx, double by, double g) {
    const double mx = s[0] * r;
    const double my = s[1] * r;
    const double vx = s[2] * r - mx * mx;
    const double vy = s[3] * r - my * my;
    const double gx = (bx + s[2]) * g;
    const double gy = (by + s[3]) * g;
    return (gx > vx && gx >= NORMAL_MIN) || (gy > vy && gy >= NORMAL_MIN);
}

// pearson_value in four lanes: each lane's value as pearson_value gives it,
// and the variances into vx, vy. The root of each product, and where a
// product with both factors nonzero falls outside the normal range, the roots
// one by one in its lanes (those root pairs taken only when some lane needs
// them).
template <class L>
[[gnu::always_inline]] inline typename L::V pearson_lanes(typename L::V s0, typename L::V s1,
                                                          typename L::V s2, typename L::V s3,
                                                          typename L::V s4, double r,
                                                          typename L::V& vx,
                                                          typename L::V& vy) {
    using V = typename L::V;
    const V rv = L::set1(r);
    const V mx = L::mul(s0, rv);
    const V my = L::mul(s1, rv);
    vx = L::sub(L::mul(s2, rv), L::mul(mx, mx));
    vy = L::sub(L::mul(s3, rv), L::mul(my, my));
    const V px = L::gain(vx);
    const V py = L::gain(vy);
    const V q = L::mul(px, py);
    const V lo = L::set1(NORMAL_MIN);
    const V hi = L::set1(NORMAL_MAX);
    V den = L::sqrt(q);
    if (L::outside_mask_unless_zero(q, lo, hi, px, py) != 0u) {
        den = L::where_within(q, lo, hi, den, L::mul(L::sqrt(px), L::sqrt(py)));
    }
    V rho = L::div(L::sub(L::mul(s4, rv), L::mul(mx, my)), den);
    const V one = L::set1(1.0);
    const V minus_one = L::set1(-1.0);
    // -1 where rho < -1, then 1 where 1 < rho (max and min give rho else).
    rho = L::max(minus_one, rho);
    rho = L::min(one, rho);
    return L::zero_where_either_zero(px, py, rho);
}

// The lanes whose estimates (bx + Sxx, by + Syy) x g exceed the variances
// vx, vy (those of pearson_lanes).
template <class L>
[[gnu::always_inline]] inline unsigned pearson_over(typename L::V s2, typename L::V s3,
                                                    typename L::V vx, typename L::V vy,
                                                    double bx, double by, double g) {
    const typename L::V gv = L::set1(g);
    return L::gt_mask(L::mul(L::add(L::set1(bx), s2), gv), vx) |
           L::gt_mask(L::mul(L::add(L::set1(by), s3), gv), vy);
}

// The flat-window rule over outputs i .. i + 3 (each EqualRun moved to
// i + 3): an output whose x or y window holds one value throughout is 0.
// Answers the lanes of the others. Where no input of the four equals the one
// before it, in x and in y, every run there is 1, shorter than any window of
// two or more.
template <class L>
[[gnu::always_inline]] inline unsigned pearson_flat_four(const double* x, const double* y,
                                                       std::size_t i, std::size_t n,
                                                       EqualRun& flat_x, EqualRun& flat_y,
                                                       double* out) {
    if (L::neq_mask_both(L::load(x + i), L::load(x + (i - 1)), L::load(y + i),
                         L::load(y + (i - 1))) == 0xFu) {
        flat_x.skip_to(i + 3);
        flat_y.skip_to(i + 3);
        return 0xFu;
    }
    unsigned live = 0u;
    for (unsigned t = 0; t < 4; ++t) {
        const std::size_t run_x = flat_x.at_index(i + t);
        const std::size_t run_y = flat_y.at_index(i + t);
        if (run_x >= n || run_y >= n) {
            out[i + t] = 0.0;
        } else {
            live |= 1u << t;
        }
    }
    return live;
}

// The five sums of the windows of n pairs ending at x[i], y[i], about their
// means (kx, ky, window_sum / n), into s.
template <class L>
[[gnu::always_inline]] inline void window_pair_sums(const double* x, const double* y,
                                                    std::size_t i, std::size_t n, double& kx,
                                                    double& ky, double* s) {
    const double dn = static_cast<double>(n);
    const double* wx = x + (i + 1 - n);
    const double* wy = y + (i + 1 - n);
    kx = window_sum<L>(wx, n) / dn;
    ky = window_sum<L>(wy, n) / dn;
    centred_pair_sums<L>(wx, wy, n, kx, ky, s);
}

// The change of the five sums at output i (pair i in, pair i - n out, about
// kx, ky) added to from[0 .. 4], into to (which may be from); the pair that
// comes in is scanned into lim.
template <class L>
[[gnu::always_inline]] inline void pearson_change(const double* x, const double* y,
                                                  std::size_t i, std::size_t n, double kx,
                                                  double ky, const double* from, double* to,
                                                  Limit<L>& lim) {
    lim.see1(x[i]);
    lim.see1(y[i]);
    const double xn = x[i] - kx, xo = x[i - n] - kx;
    const double yn = y[i] - ky, yo = y[i - n] - ky;
    to[0] = from[0] + (xn - xo);
    to[1] = from[1] + (yn - yo);
    to[2] = from[2] + (xn * xn - xo * xo);
    to[3] = from[3] + (yn * yn - yo * yo);
    to[4] = from[4] + (xn * yn - xo * yo);
}

// Outputs n - 1 .. a - 1 of the rolling correlation, in blocks of n outputs
// b .. e - 1. Output b takes the five sums as the block starts; the changes
// of the sums at outputs b + 1 .. e - 1 run through the fixed grouping of
// block_scan with groups of eight, and each group of four running values
// gives its four outputs straight from the registers. The 0 to 7 changes
// past the groups of eight add one at a time, their running values kept in
// tail for their outputs, four at a time and then one by one.
// The guard above watches Sxx and Syy against n x each variance (the error of
// Sxy is at most the root of the product of theirs); a row it stops starts a
// new block with sums taken afresh. A block's outputs go out first with only
// a note of whether a row not flat has an estimate above its variance; such
// a block (rare) goes again, row by row up to the first the guard stops.
// Every input is scanned for the fast road's limit as it is loaded: the first
// window's before the loop, then each input as it enters a window, into lim,
// looked at once per block; false when one is beyond it (the outputs written
// so far are then of no use), and false when the guard's budget runs out.
template <class L>
bool pearson_body(const double* x, const double* y, std::size_t a, std::size_t n, double* out) {
    using V = typename L::V;
    if (!input_within_limit<L>(x, n, ABS_LIMIT) || !input_within_limit<L>(y, n, ABS_LIMIT)) {
        return false;
    }
    Limit<L> lim;
    const double dn = static_cast<double>(n);
    const double r = 1.0 / dn;
    const double cg = GUARD_RATIO / dn;
    const std::size_t laps = n < 16 ? 1 : LAP_LAPS;
    alignas(32) double tail[5][8];
    double kx, ky;
    double s[5];
    window_pair_sums<L>(x, y, n - 1, n, kx, ky, s);
    std::size_t counter = 0;
    std::size_t b = n - 1;
    // The guard: the magnitudes of Sxx and Syy carried in from the blocks
    // before (0 right after a re-sum), and whether the block starts on sums
    // taken afresh.
    double est_x = 0.0, est_y = 0.0;
    bool afresh = true;
    GuardBudget budget;
    EqualRun flat_x(x, b), flat_y(y, b);
    for (;;) {
        const std::size_t e = min_size(a, b + n);
        const std::size_t m = e - b;
        const double bx = est_x + s[2];
        const double by = est_y + s[3];
        const V kxv = L::set1(kx);
        const V kyv = L::set1(ky);
        // The running sums at the block's last output.
        double run[5];
        // The block's outputs. Watching: up to the first the guard stops,
        // answering it (a for none); else all of them, answering a where no
        // output not flat may have an estimate above its variance, b where
        // one may. Without watching, over the groups of four outputs with
        // no flat window, the least variances and the largest Sxx and Syy
        // (each estimate grows with its sum) stand for the outputs' own.
        const auto rows = [&](auto pass) __attribute__((always_inline)) {
            constexpr bool watch = decltype(pass)::watch;
            bool over_any = false;
            V low_x = L::set1(__builtin_inf()), low_y = low_x;
            V high_x = L::set1(-__builtin_inf()), high_y = high_x;
            {
                const std::size_t run_x = flat_x.at_index(b);
                const std::size_t run_y = flat_y.at_index(b);
                const bool flat = run_x >= n || run_y >= n;
                out[b] = flat ? 0.0 : pearson_value(s, r);
                if (!flat && !afresh && pearson_stops(s, r, bx, by, cg)) {
                    if constexpr (watch) return b;
                    over_any = true;
                }
            }
            V c0 = L::set1(s[0]), c1 = L::set1(s[1]), c2 = L::set1(s[2]), c3 = L::set1(s[3]),
              c4 = L::set1(s[4]);
            // Four outputs from i whose running sums are q: the first the
            // guard stops, 0 .. 3, or 4.
            const auto four = [&](std::size_t i, V q0, V q1, V q2, V q3,
                                  V q4) __attribute__((always_inline)) {
                V vx, vy;
                L::store(out + i, pearson_lanes<L>(q0, q1, q2, q3, q4, r, vx, vy));
                const unsigned live = pearson_flat_four<L>(x, y, i, n, flat_x, flat_y, out);
                if constexpr (watch) {
                    const unsigned over = live & pearson_over<L>(q2, q3, vx, vy, bx, by, cg);
                    if (over != 0u) [[unlikely]] {
                        double l[4][4];
                        L::lanes(q0, l[0]);
                        L::lanes(q1, l[1]);
                        L::lanes(q2, l[2]);
                        L::lanes(q3, l[3]);
                        for (unsigned t = 0; t < 4; ++t) {
                            const double at[4] = {l[0][t], l[1][t], l[2][t], l[3][t]};
                            if (((over >> t) & 1u) != 0u && pearson_stops(at, r, bx, by, cg)) {
                                return t;
                            }
                        }
                    }
                } else if (live == 0xFu) {
                    low_x = L::min(low_x, vx);
                    low_y = L::min(low_y, vy);
                    high_x = L::max(high_x, q2);
                    high_y = L::max(high_y, q3);
                } else if ((live & pearson_over<L>(q2, q3, vx, vy, bx, by, cg)) != 0u) {
                    over_any = true;
                }
                return 4u;
            };
            std::size_t j = 1;
            while (m - j >= 8) {
                for (int half = 0; half < 2; ++half, j += 4) {
                    const std::size_t i = b + j;
                    const V xv = L::load(x + i);
                    const V yv = L::load(y + i);
                    lim.see(xv);
                    lim.see(yv);
                    const V xn = L::sub(xv, kxv), xo = L::sub(L::load(x + (i - n)), kxv);
                    const V yn = L::sub(yv, kyv), yo = L::sub(L::load(y + (i - n)), kyv);
                    const V r0 = scan_step<L>(c0, L::sub(xn, xo));
                    const V r1 = scan_step<L>(c1, L::sub(yn, yo));
                    const V r2 = scan_step<L>(c2, L::sub(L::mul(xn, xn), L::mul(xo, xo)));
                    const V r3 = scan_step<L>(c3, L::sub(L::mul(yn, yn), L::mul(yo, yo)));
                    const V r4 = scan_step<L>(c4, L::sub(L::mul(xn, yn), L::mul(xo, yo)));
                    const unsigned t = four(i, r0, r1, r2, r3, r4);
                    if (watch && t < 4u) return i + t;
                }
            }
            run[0] = L::lane0(c0);
            run[1] = L::lane0(c1);
            run[2] = L::lane0(c2);
            run[3] = L::lane0(c3);
            run[4] = L::lane0(c4);
            const std::size_t t0 = j;
            for (; j < m; ++j) {
                pearson_change<L>(x, y, b + j, n, kx, ky, run, run, lim);
                for (int k = 0; k < 5; ++k) tail[k][j - t0] = run[k];
            }
            std::size_t t = 0;
            for (; m - (t0 + t) >= 4; t += 4) {
                const std::size_t i = b + t0 + t;
                const unsigned u = four(i, L::load(tail[0] + t), L::load(tail[1] + t),
                                        L::load(tail[2] + t), L::load(tail[3] + t),
                                        L::load(tail[4] + t));
                if (watch && u < 4u) return i + u;
            }
            for (; t0 + t < m; ++t) {
                const std::size_t i = b + t0 + t;
                const double at[5] = {tail[0][t], tail[1][t], tail[2][t], tail[3][t], tail[4][t]};
                const std::size_t run_x = flat_x.at_index(i);
                const std::size_t run_y = flat_y.at_index(i);
                const bool flat = run_x >= n || run_y >= n;
                out[i] = flat ? 0.0 : pearson_value(at, r);
                if (!flat && pearson_stops(at, r, bx, by, cg)) {
                    if constexpr (watch) return i;
                    over_any = true;
                }
            }
            if constexpr (!watch) {
                if (pearson_over<L>(high_x, high_y, low_x, low_y, bx, by, cg) != 0u) over_any = true;
                if (over_any) return b;
            }
            return a;
        };
        const EqualRun flat_x_start = flat_x, flat_y_start = flat_y;
        const std::size_t stop = two_passes(rows, a, [&] {
            flat_x = flat_x_start;
            flat_y = flat_y_start;
        });
        if (!lim.all()) return false;
        // The next block's first output, and whether it takes its sums afresh.
        std::size_t next;
        bool resum;
        if (stop < a) [[unlikely]] {
            next = stop;
            if (!budget.take(next, n)) return false;
            flat_x = EqualRun(x, next);
            flat_y = EqualRun(y, next);
            resum = true;
        } else {
            if (e >= a) return true;
            next = e;
            pearson_change<L>(x, y, next, n, kx, ky, run, s, lim);
            counter += 1;
            resum = counter == laps;
            if (!resum) {
                const double kx2 = s[0] / dn + kx;
                const double ky2 = s[1] / dn + ky;
                const double dkx = kx - kx2;
                const double dky = ky - ky2;
                est_x = carried_estimate(bx + s[2], dn, dkx);
                est_y = carried_estimate(by + s[3], dn, dky);
                afresh = false;
                const double sx = s[0], sy = s[1];
                const double sx2 = sx + dkx * dn;
                const double sy2 = sy + dky * dn;
                s[2] = ((sx + sx) + dkx * dn) * dkx + s[2];
                s[3] = ((sy + sy) + dky * dn) * dky + s[3];
                s[4] = (s[4] + sy * dkx) + dky * sx2;
                s[0] = sx2;
                s[1] = sy2;
                kx = kx2;
                ky = ky2;
            }
        }
        if (resum) {
            window_pair_sums<L>(x, y, next, n, kx, ky, s);
            counter = 0;
            est_x = 0.0;
            est_y = 0.0;
            afresh = true;
        }
        b = next;
    }
}

// ---- Skewness

// The skewness from the running sums s1, s2, s3 of n = 1 / r values, noting
// in `over` whether the guard could stop the row: g2 (the estimate of S2 x
// DBL_EPSILON x 2^30 / n) above the variance, or g3 (no less than that of S3
// where that is within the normal range) above C2^1.5 / n^1.5.
inline double skewness_value(double s1, double s2, double s3, double r, double g2, double g3,
                             bool& over) {
    const double m = s1 * r;
    const double m2 = s2 * r;
    const double m3 = s3 * r;
    const double v = m2 - m * m;
    over = over | ((g2 > v) & (g2 >= NORMAL_MIN));
    if (!(v > 0.0)) return 0.0;
    const double cube = m * (m * m);
    const double den = sqrt1(v) * v;
    over = over | (g3 > den);
    // Moments beyond the float range: NaN, which the dispatcher recomputes.
    if (!(den >= SKEW_FLOOR && den <= NORMAL_MAX)) return __builtin_nan("");
    return (2.0 * cube + (m3 - 3.0 * (m * m2))) / den;
}

// Whether the guard stops a row of the skewness with running sums s1, s2, s3:
// the estimate of S2, b2 + s2, against n x the variance, and that of S3, e3,
// against C2^1.5 / sqrt(n) = n x the denominator; g the ratio DBL_EPSILON x
// 2^30 over n.
inline bool skewness_stops(double s1, double s2, double r, double b2, double e3, double g) {
    const double m = s1 * r;
    const double m2 = s2 * r;
    const double v = m2 - m * m;
    const double g2 = (b2 + s2) * g;
    if (g2 > v && g2 >= NORMAL_MIN) return true;
    if (!(v > 0.0)) return false;
    const double g3 = e3 * g;
    return g3 > sqrt1(v) * v && g3 >= NORMAL_MIN;
}

// The running values of a block's magnitudes (a carry plus sums of values
// >= 0, grouped as block_scan groups them) are each at most its last one x
// (1 + 3 DBL_EPSILON) to first order: a partial sum within a group of four
// may round above the group's whole, by no more than that. This factor bounds
// them all.
constexpr double SCAN_SLACK = 1.0 + 0x1p-48;

// Outputs n - 1 .. a - 1 of the rolling skewness, in blocks of n outputs: the
// changes of the three sums formed into the running arrays of sc, scanned in
// place by block_scans, then the outputs. sc holds 4 n values: the running
// sums and, for the guard, the running magnitudes of the cubes added and
// removed (|d|^3 of each, carried from the blocks before), which only grow.
// The guard watches S2 and S3; a row it stops starts a new block on sums
// taken afresh. A block's outputs go out first with only a note of whether a
// row not flat has S2's estimate above its variance, or the block's last
// estimate of S3 above its denominator; such a block (rare) goes again, row
// by row up to the first the guard stops. False when the guard's budget runs
// out.
template <class L>
bool skewness_body(const double* v, std::size_t a, std::size_t n, double* sc, double* out) {
    using V = typename L::V;
    const double dn = static_cast<double>(n);
    const double r = 1.0 / dn;
    const double cg = GUARD_RATIO / dn;
    const std::size_t laps = n < 16 ? 1 : LAP_LAPS;
    double* run[4] = {sc, sc + n, sc + 2 * n, sc + 3 * n};
    double s[3];
    double kk = window_power_sums<L, 3>(v, n - 1, n, s);
    std::size_t counter = 0;
    std::size_t b = n - 1;
    // The guard: the magnitudes of S2 and S3 carried in from the blocks
    // before (0 right after a re-sum), and whether the block starts on sums
    // taken afresh.
    double est2 = 0.0, est3 = 0.0;
    bool afresh = true;
    GuardBudget budget;
    EqualRun flat(v, b);
    for (;;) {
        const std::size_t e = min_size(a, b + n);
        const std::size_t m = e - b;
        {
            const V kv = L::set1(kk);
            std::size_t j = 1;
            for (; m - j >= 4; j += 4) {
                const V dn1 = L::sub(L::load(v + (b + j)), kv);
                const V d0 = L::sub(L::load(v + (b + j - n)), kv);
                const V c1 = L::mul(dn1, L::mul(dn1, dn1));
                const V c0 = L::mul(d0, L::mul(d0, d0));
                L::store(run[0] + j, L::sub(dn1, d0));
                L::store(run[1] + j, L::sub(L::mul(dn1, dn1), L::mul(d0, d0)));
                L::store(run[2] + j, L::sub(c1, c0));
                L::store(run[3] + j, L::add(L::abs(c1), L::abs(c0)));
            }
            for (; j < m; ++j) {
                const double dn1 = v[b + j] - kk;
                const double d0 = v[b + j - n] - kk;
                const double c1 = dn1 * (dn1 * dn1);
                const double c0 = d0 * (d0 * d0);
                run[0][j] = dn1 - d0;
                run[1][j] = dn1 * dn1 - d0 * d0;
                run[2][j] = c1 - c0;
                run[3][j] = L::abs1(c1) + L::abs1(c0);
            }
        }
        {
            const double carry[4] = {s[0], s[1], s[2], est3};
            double* const from[4] = {run[0] + 1, run[1] + 1, run[2] + 1, run[3] + 1};
            for (int k = 0; k < 4; ++k) run[k][0] = carry[k];
            block_scans<L, 4>(carry, from, m - 1, 8);
        }
        // S3's estimate at the block's last row, and a bound of it x cg at
        // every row (0 below the normal range, where the guard lets it be).
        const double e3 = run[3][m - 1];
        const double g3_bound = (e3 * SCAN_SLACK) * cg;
        const double g3 = g3_bound >= NORMAL_MIN ? g3_bound : 0.0;
        const double b2 = est2 + s[1];
        // The block's outputs. Watching: up to the first row the guard stops,
        // answering it (m for none); else all of them, answering m where no
        // row not flat was noted, 0 where one was.
        const auto rows = [&](auto pass) __attribute__((always_inline)) {
            constexpr bool watch = decltype(pass)::watch;
            bool over = false;
            for (std::size_t j = 0; j < m; ++j) {
                if (flat.at_index(b + j) >= n) {
                    out[b + j] = 0.0;
                    continue;
                }
                if constexpr (watch) {
                    if (!(j == 0 && afresh) &&
                        skewness_stops(run[0][j], run[1][j], r, b2, run[3][j], cg)) {
                        return j;
                    }
                }
                out[b + j] = skewness_value(run[0][j], run[1][j], run[2][j], r,
                                            (b2 + run[1][j]) * cg, g3, over);
            }
            return !watch && over ? std::size_t{0} : m;
        };
        const EqualRun flat_start = flat;
        const std::size_t stop = two_passes(rows, m, [&] { flat = flat_start; });
        // The next block's first output, and whether it takes its sums afresh.
        std::size_t next;
        bool resum;
        if (stop < m) [[unlikely]] {
            next = b + stop;
            if (!budget.take(next, n)) return false;
            flat = EqualRun(v, next);
            resum = true;
        } else {
            if (e >= a) return true;
            next = e;
            const double dn1 = v[e] - kk;
            const double d0 = v[e - n] - kk;
            const double c1 = dn1 * (dn1 * dn1);
            const double c0 = d0 * (d0 * d0);
            s[0] = run[0][m - 1] + (dn1 - d0);
            s[1] = run[1][m - 1] + (dn1 * dn1 - d0 * d0);
            s[2] = run[2][m - 1] + (c1 - c0);
            counter += 1;
            resum = counter == laps;
            if (!resum) {
                const double k2 = s[0] / dn + kk;
                const double dk = kk - k2;
                const double t1 = s[0], t2 = s[1], t3 = s[2];
                // Past the re-centring: S2's estimate as the other kernels
                // carry it, S3's with the terms of its formula, 3 |S1| dk^2 +
                // n |dk|^3 = 4 n |dk|^3 and 3 |dk S2|.
                const double e3_next = e3 + (L::abs1(c1) + L::abs1(c0));
                const double ak = L::abs1(dk);
                est2 = carried_estimate(b2 + t2, dn, dk);
                est3 = (e3_next + 4.0 * dn * (ak * (dk * dk))) + 3.0 * ak * L::abs1(t2);
                afresh = false;
                s[0] = t1 + dk * dn;
                s[1] = ((t1 + t1) + dn * dk) * dk + t2;
                s[2] = dk * ((3.0 * t1 + dn * dk) * dk + 3.0 * t2) + t3;
                kk = k2;
            }
        }
        if (resum) {
            kk = window_power_sums<L, 3>(v, next, n, s);
            counter = 0;
            est2 = 0.0;
            est3 = 0.0;
            afresh = true;
        }
        b = next;
    }
}

}  // namespace
}  // namespace tavelo::fast::bodies
