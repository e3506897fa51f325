// The bodies of the vectorised kernels, written once over a four-lane type L
// (PortableLanes or Avx2Lanes) and compiled once per processor level.
//
// Every body performs the same floating-point operations in the same order
// whatever L is, so every level gives the same bits. Everything here has
// internal linkage: a body compiled with one level's target flags can never
// be picked by the linker for another level. For that reason this header
// uses nothing from the standard library but integer types, and the body
// files include nothing that could emit a shared inline function.
//
// Zero windows: a running window sum is exactly 0.0 whenever its window holds
// only zeros. The passes track the last non-zero input; a group of four
// outputs that may end such a window is done one output at a time, setting
// the sum to 0.0 where the window is all zeros. Inputs with no zeros never
// leave the four-lane road.
#pragma once

#include <cstddef>
#include <cstdint>

#include "levels.hpp"

namespace tavelo::fast::bodies {
namespace {

inline std::size_t min_size(std::size_t a, std::size_t b) { return a < b ? a : b; }

// The highest set bit of a four-lane mask (the mask is not 0).
inline unsigned high_lane(unsigned m) { return (m & 8u) ? 3u : (m & 4u) ? 2u : (m & 2u) ? 1u : 0u; }

// The last non-zero input seen, to tell the windows that hold only zeros.
struct ZeroRun {
    std::int64_t last;  // index of the last non-zero input, -1 before any
    std::int64_t n;     // window length

    void see(const double* x, std::size_t i) {
        if (x[i] != 0.0) last = static_cast<std::int64_t>(i);
    }
    // The window ending at i (inputs i - n + 1 .. i, all seen) holds only zeros.
    bool all_zero_at(std::size_t i) const { return last + n <= static_cast<std::int64_t>(i); }
    // No window ending in i .. i + 3 can hold only zeros, given the non-zero
    // mask m of inputs i .. i + 3 (a zero window needs a zero input at its end
    // and no non-zero input within n of it).
    bool group_clear(std::size_t i, unsigned m) const {
        return m == 0xFu || last + n > static_cast<std::int64_t>(i + 3);
    }
    void see_group(std::size_t i, unsigned m) {
        if (m != 0) last = static_cast<std::int64_t>(i + high_lane(m));
    }
};

// The lanes of a one lane up, +0.0 in lane 0: L::shift1's values, formed from
// a join with a zero register, which needs no move across the register's
// halves (the slower permute would sit on the running sums' chains).
template <class L>
typename L::V up1(typename L::V a) {
    return L::shift1_join(L::set1(0.0), a);
}

// The four-lane prefix sums of a group of changes f0 .. f3:
//   q0 = f0 + 0.0, q1 = (f1 + f0) + 0.0, q2 = (f2 + f1) + (f0 + 0.0),
//   q3 = (f3 + f2) + (f1 + f0),
// the 0.0 terms being the zero lanes shifted in (they turn -0.0 into +0.0).
template <class L>
typename L::V scan4(typename L::V f) {
    const typename L::V s = L::add(f, up1<L>(f));
    return L::add(s, L::shift2(s));
}

// One group of four through the carry C (the same value in every lane):
// returns the running values C + q_j and moves C on by q3.
template <class L>
typename L::V scan_step(typename L::V& c, typename L::V f) {
    const typename L::V q = scan4<L>(f);
    const typename L::V r = L::add(c, q);
    c = L::add(c, L::bcast3(q));
    return r;
}

// scan_step with the changes one lane up, fs = shift1(f), given: made by the
// caller from values it has at hand, with the same bits.
template <class L>
typename L::V scan_step_shifted(typename L::V& c, typename L::V f, typename L::V fs) {
    const typename L::V s = L::add(f, fs);
    const typename L::V q = L::add(s, L::shift2(s));
    const typename L::V r = L::add(c, q);
    c = L::add(c, L::bcast3(q));
    return r;
}

// The fixed-order total of v[0 .. m - 1]: lanes of A take values 0..3 of
// each group of eight and lanes of B values 4..7, a further group of four goes
// to A, L_j = B_j + A_j, total (L0 + L1) + (L2 + L3), then the last 0 to 3
// values one at a time.
template <class L>
double window_sum(const double* v, std::size_t m) {
    typename L::V a = L::set1(0.0);
    typename L::V b = L::set1(0.0);
    std::size_t i = 0;
    for (; m - i >= 8; i += 8) {
        a = L::add(a, L::load(v + i));
        b = L::add(b, L::load(v + i + 4));
    }
    if (m - i >= 4) {
        a = L::add(a, L::load(v + i));
        i += 4;
    }
    double l[4];
    L::lanes(L::add(b, a), l);
    double total = (l[0] + l[1]) + (l[2] + l[3]);
    for (; i < m; ++i) total = total + v[i];
    return total;
}

// Running values of a carry over e[0 .. m - 1] in groups of g (8 as two
// groups of four, or 4), the last m mod g changes one at a time.
template <class L>
double block_scan(double carry, const double* e, double* running, std::size_t m, std::size_t g) {
    typename L::V c = L::set1(carry);
    std::size_t i = 0;
    while (m - i >= g) {
        for (std::size_t k = 0; k < g; k += 4, i += 4) {
            L::store(running + i, scan_step<L>(c, L::load(e + i)));
        }
    }
    carry = L::lane0(c);
    for (; i < m; ++i) {
        carry = carry + e[i];
        running[i] = carry;
    }
    return carry;
}

// block_scan over K arrays in place (e = running), carry[k] the carry of
// run[k]: the same values as K calls, their carries moving side by side.
template <class L, int K>
void block_scans(const double* carry, double* const* run, std::size_t m, std::size_t g) {
    typename L::V c[K];
    for (int k = 0; k < K; ++k) c[k] = L::set1(carry[k]);
    std::size_t i = 0;
    while (m - i >= g) {
        for (std::size_t q = 0; q < g; q += 4, i += 4) {
            for (int k = 0; k < K; ++k) {
                L::store(run[k] + i, scan_step<L>(c[k], L::load(run[k] + i)));
            }
        }
    }
    for (int k = 0; k < K; ++k) {
        double t = L::lane0(c[k]);
        for (std::size_t j = i; j < m; ++j) {
            t = t + run[k][j];
            run[k][j] = t;
        }
    }
}

// Every |x[i]| <= limit, NaN failing, examined in blocks of BLOCK values; the
// first failing block ends the scan.
template <class L>
bool input_within_limit(const double* x, std::size_t len, double limit) {
    for (std::size_t start = 0; start < len; start += BLOCK) {
        if (!L::block_within(x + start, min_size(BLOCK, len - start), limit)) return false;
    }
    return true;
}

// One output of a sliding plain sum, with the zero-window rule.
inline double slide_one(const double* x, double* out, std::size_t i, std::size_t n, double c,
                        double s, ZeroRun& z) {
    c = c + (x[i] - x[i - n]);
    z.see(x, i);
    if (z.all_zero_at(i)) c = 0.0;
    out[i] = c * s;
    return c;
}

// The fast road's scan fused with a body's loop: each value the body loads
// is tested in the register that holds it (values beyond the limit do no harm
// meanwhile, and a failed scan sends the whole call to the exact road), and
// the body looks at the verdict once per BLOCK values (the rolling sums once
// per lap), so a failing input stops soon after it.
template <class L>
struct Limit {
    typename L::V lim = L::set1(ABS_LIMIT);
    typename L::M ok = L::ok_start();
    bool tail = true;

    void see(typename L::V v) { ok = L::ok_and(ok, v, lim); }
    void see1(double d) { tail = tail & L::within(d, ABS_LIMIT); }
    // A bar of the ATR: low <= close <= high, |high| and |low| within the
    // limit (so the close is within it too).
    void see_bars(typename L::V h, typename L::V l, typename L::V c) {
        ok = L::hlc_ok_and(ok, h, l, c, lim);
    }
    void see_bar1(double h, double l, double c) {
        tail = tail & (l <= c) & (c <= h) & L::within(h, ABS_LIMIT) & L::within(l, ABS_LIMIT);
    }
    bool all() const { return tail && L::ok_all(ok); }
};

// Asks for the cache line of out[i + BLOCK] while that lies inside the len
// outputs (i <= len): an output written once as a stream, a group of eight at
// a time, finds its lines read in a block ahead of its stores.
inline void prefetch_out(double* out, std::size_t i, std::size_t len) {
    if (len - i >= BLOCK + 8) __builtin_prefetch(out + i + BLOCK);
}

// Counts groups of eight and says when a block's worth has gone by.
struct BlockTick {
    unsigned g = 0;
    bool next() {
        if (++g < BLOCK / 8) return false;
        g = 0;
        return true;
    }
};

// Chained stages over groups of eight, each stage LAG groups behind the one
// feeding it, so that a stage takes values made several groups earlier and
// never waits on the chain that made them: in round r stage s handles group
// r - s LAG. The stages hand their values on through rings of RING groups.
inline constexpr std::size_t LAG = 3;
inline constexpr std::size_t RING = 16;
static_assert(RING >= 4 * LAG + 1 && (RING & (RING - 1)) == 0);

// The stages a round runs: all of them in the steady rounds (known when
// compiled), a mask of them in the first and last rounds.
struct AllStages {
    static constexpr bool has(unsigned) { return true; }
};
struct SomeStages {
    unsigned mask;
    bool has(unsigned s) const { return (mask >> s) & 1u; }
};

// Runs round(r, stages) for rounds r = 0 .. groups + Lag (S - 1) - 1, stage s
// running when group r - s Lag exists; every BLOCK / 8 rounds, false
// when ok() says so. With a lag of 1 the stages may hand their values on in
// registers, a round running its stages from the last to the first: each
// stage then reads what the stage before it made in the previous round
// before that stage replaces it.
template <unsigned S, std::size_t Lag = LAG, class Round, class Ok>
bool lagged_rounds(std::size_t groups, Round round, Ok ok) {
    const std::size_t lead = Lag * (S - 1);
    const auto some = [&](std::size_t r) {
        unsigned m = 0;
        for (unsigned s = 0; s < S; ++s) {
            if (r >= s * Lag && r - s * Lag < groups) m |= 1u << s;
        }
        return SomeStages{m};
    };
    BlockTick tick;
    std::size_t r = 0;
    for (const std::size_t e = min_size(lead, groups); r < e; ++r) {
        round(r, some(r));
        if (tick.next() && !ok()) return false;
    }
    for (; r < groups; ++r) {
        round(r, AllStages{});
        if (tick.next() && !ok()) return false;
    }
    for (; r < groups + lead; ++r) {
        round(r, some(r));
        if (tick.next() && !ok()) return false;
    }
    return true;
}

// The values of the last RING groups of eight of a stage, four and four.
template <class L>
struct GroupRing {
    using V = typename L::V;
    alignas(64) double v[RING * 8];

    void put(std::size_t g, V a, V b) {
        double* p = v + (g % RING) * 8;
        L::store(p, a);
        L::store(p + 4, b);
    }
    V low(std::size_t g) const { return L::load(v + (g % RING) * 8); }
    V high(std::size_t g) const { return L::load(v + (g % RING) * 8 + 4); }
};

// The same with Pad values +0.0 (1 or 2) before each four values, so that
// their lanes Pad up with +0.0 shifted in (up1 or shift2) load straight from
// memory, with no move across a register's halves. Each four and its +0.0
// take a cache line of their own, so that no load or store crosses lines.
template <class L, std::size_t Pad>
struct PaddedRing {
    using V = typename L::V;
    alignas(64) double v[RING * 16];

    PaddedRing() {
        for (std::size_t g = 0; g < RING; ++g) {
            for (std::size_t j = 4 - Pad; j < 4; ++j) {
                v[g * 16 + j] = 0.0;
                v[g * 16 + 8 + j] = 0.0;
            }
        }
    }
    void put(std::size_t g, V a, V b) {
        double* p = v + (g % RING) * 16;
        L::store(p + 4, a);
        L::store(p + 12, b);
    }
    V low(std::size_t g) const { return L::load(v + (g % RING) * 16 + 4); }
    V high(std::size_t g) const { return L::load(v + (g % RING) * 16 + 12); }
    // low(g) and high(g) Pad lanes up.
    V low_up(std::size_t g) const { return L::load(v + (g % RING) * 16 + 4 - Pad); }
    V high_up(std::size_t g) const { return L::load(v + (g % RING) * 16 + 12 - Pad); }
};

// out[i] = s x (sum of x[i - n + 1 .. i]) for i = n - 1 .. a - 1, in laps of
// LAP_LAPS x n outputs, each lap starting from a fresh window_sum and sliding
// the sum through block_scan with groups of eight. One lap at a time: a lap
// reads only inputs up to its last output and writes only its own outputs.
// With Check, each lap's new inputs x[t .. e - 1] are scanned in the
// registers that load them, into lim.
template <class L, bool Check = false>
struct RollingSumLaps {
    using V = typename L::V;
    const double* x;
    double* out;
    std::size_t a;
    std::size_t n;
    double s;
    ZeroRun z;
    std::size_t t;  // the next lap's first output
    Limit<L> lim;

    RollingSumLaps(const double* x_, double* out_, std::size_t a_, std::size_t n_, double s_)
        : x(x_), out(out_), a(a_), n(n_), s(s_), z{-1, static_cast<std::int64_t>(n_)}, t(n_ - 1) {}
    // The zero-window tracker over the inputs before the first lap (read then).
    void start() {
        for (std::size_t j = 0; j + 1 < n; ++j) z.see(x, j);
    }
    bool done() const { return t >= a; }
    std::size_t lap_end() const { return min_size(a, t + LAP_LAPS * n); }

    void lap() {
        const std::size_t e = lap_end();
        const V sv = L::set1(s);
        z.see(x, t);
        if constexpr (Check) lim.see1(x[t]);
        const double first = window_sum<L>(x + (t + 1 - n), n);
        out[t] = first * s;
        std::size_t i = t + 1;
        V c = L::set1(first);
        while (e - i >= 8) {
            for (int half = 0; half < 2; ++half, i += 4) {
                const V xv = L::load(x + i);
                if constexpr (Check) lim.see(xv);
                const unsigned m = L::nonzero_mask(xv);
                if (z.group_clear(i, m)) {
                    const V r = scan_step<L>(c, L::sub(xv, L::load(x + (i - n))));
                    L::store(out + i, L::mul(r, sv));
                    z.see_group(i, m);
                } else {
                    double c1 = L::lane0(c);
                    for (std::size_t j = i; j < i + 4; ++j) c1 = slide_one(x, out, j, n, c1, s, z);
                    c = L::set1(c1);
                }
            }
        }
        double c1 = L::lane0(c);
        for (; i < e; ++i) {
            if constexpr (Check) lim.see1(x[i]);
            c1 = slide_one(x, out, i, n, c1, s, z);
        }
        t = e;
    }
};

template <class L>
void rolling_sum_pass(const double* x, double* out, std::size_t a, std::size_t n, double s) {
    RollingSumLaps<L> p(x, out, a, n, s);
    p.start();
    while (!p.done()) p.lap();
}

// The SMA body: rolling_sum_pass with each lap's new inputs x[t .. e - 1]
// scanned as the lap loads them (the inputs before the first lap are the
// caller's to scan). False at the first lap whose inputs fail.
template <class L>
bool sma_body(const double* x, double* out, std::size_t a, std::size_t n, double s) {
    RollingSumLaps<L, true> p(x, out, a, n, s);
    p.start();
    while (!p.done()) {
        p.lap();
        if (!p.lim.all()) return false;
    }
    return true;
}

// One output of the sliding weighted sum, with the zero-window rule; p is the
// plain sum of the window ending at i - 1 and becomes the one ending at i.
inline double weigh_one(const double* x, double* out, std::size_t i, double dn, double inv,
                        double w, double& p, ZeroRun& z) {
    w = w + (dn * x[i] - p);
    p = out[i];
    z.see(x, i);
    if (z.all_zero_at(i)) w = 0.0;
    out[i] = w * inv;
    return w;
}

// With out[i] the plain window sums (i >= n - 1), replaces them by the
// weighted window sums (weights 1 .. n, oldest to newest) times
// 1 / (n (n + 1) / 2). Same laps as rolling_sum_pass; each lap starts from
// the directly weighted window and slides it with the change
// n x x[i] - (plain sum ending at i - 1) through block_scan with groups of
// four. A lap reads only the plain sums of its own outputs, so it may follow
// the plain-sum lap over the same outputs at once.
template <class L>
struct WeightedSumLaps {
    using V = typename L::V;
    const double* x;
    double* out;
    std::size_t a;
    std::size_t n;
    double dn;
    double inv;
    ZeroRun z;
    std::size_t t;

    WeightedSumLaps(const double* x_, double* out_, std::size_t a_, std::size_t n_)
        : x(x_), out(out_), a(a_), n(n_), dn(static_cast<double>(n_)),
          inv(1.0 / (((dn + 1.0) * dn) * 0.5)), z{-1, static_cast<std::int64_t>(n_)}, t(n_ - 1) {
        for (std::size_t j = 0; j + 1 < n; ++j) z.see(x, j);
    }
    bool done() const { return t >= a; }

    void lap() {
        const std::size_t e = min_size(a, t + LAP_LAPS * n);
        const V iv = L::set1(inv);
        const V nv = L::set1(dn);
        z.see(x, t);
        const double* window = x + (t + 1 - n);
        double first = -0.0;
        for (std::size_t k = 0; k < n; ++k) {
            first = first + (static_cast<double>(k) + 1.0) * window[k];
        }
        if (z.all_zero_at(t)) first = 0.0;
        double p = out[t];
        out[t] = first * inv;
        std::size_t i = t + 1;
        V w = L::set1(first);
        while (e - i >= 4) {
            const V xv = L::load(x + i);
            const unsigned m = L::nonzero_mask(xv);
            if (z.group_clear(i, m)) {
                const V sums = L::load(out + i);
                const V before = L::shift1_in(sums, p);
                const V r = scan_step<L>(w, L::sub(L::mul(nv, xv), before));
                L::store(out + i, L::mul(r, iv));
                p = L::lane3(sums);
                z.see_group(i, m);
            } else {
                double w1 = L::lane0(w);
                for (std::size_t j = i; j < i + 4; ++j) w1 = weigh_one(x, out, j, dn, inv, w1, p, z);
                w = L::set1(w1);
            }
            i += 4;
        }
        double w1 = L::lane0(w);
        for (; i < e; ++i) w1 = weigh_one(x, out, i, dn, inv, w1, p, z);
        t = e;
    }
};

template <class L>
void weighted_sum_pass(const double* x, double* out, std::size_t a, std::size_t n) {
    WeightedSumLaps<L> p(x, out, a, n);
    while (!p.done()) p.lap();
}

// The weighted average of period n: out[i] for i >= n - 1, lap by lap, the
// plain-sum lap of RollingSumLaps and the weighted lap of WeightedSumLaps
// over the same outputs run side by side, group of four by group of four:
// each group's plain sums go from the register that made them into its
// weighted sums, and the two running carries advance together. Every output
// takes the same operations as in the two laps one after the other: the same
// lap starts, the same groups of four (the plain sums in pairs of groups, the
// weighted sums group by group, each then one at a time to the lap's end), the
// same one-at-a-time groups where a window may hold only zeros. The running
// state lives in registers within a lap. Check: each lap's new inputs are
// scanned as the plain sums load them, as in sma_body; false when they fail.
template <class L, bool Check>
bool wma_laps(const double* x, double* out, std::size_t a, std::size_t n) {
    using V = typename L::V;
    const double dn = static_cast<double>(n);
    const double inv = 1.0 / (((dn + 1.0) * dn) * 0.5);
    const V iv = L::set1(inv);
    const V nv = L::set1(dn);
    const V one = L::set1(1.0);
    // The plain sums' and the weighted sums' zero-window trackers see the same
    // inputs at the same points; each keeps its own, as in the two laps.
    ZeroRun zp{-1, static_cast<std::int64_t>(n)};
    for (std::size_t j = 0; j + 1 < n; ++j) zp.see(x, j);
    ZeroRun zw = zp;
    Limit<L> lim;
    for (std::size_t t = n - 1; t < a;) {
        const std::size_t e = min_size(a, t + LAP_LAPS * n);
        // The lap's first plain sum, summed afresh.
        zp.see(x, t);
        if constexpr (Check) lim.see1(x[t]);
        const double first = window_sum<L>(x + (t + 1 - n), n);
        const double first_sum = first * 1.0;
        // The lap's first weighted sum, weighted directly.
        zw.see(x, t);
        const double* window = x + (t + 1 - n);
        double wfirst = -0.0;
        for (std::size_t k = 0; k < n; ++k) {
            wfirst = wfirst + (static_cast<double>(k) + 1.0) * window[k];
        }
        if (zw.all_zero_at(t)) wfirst = 0.0;
        out[t] = wfirst * inv;
        std::size_t i = t + 1;
        V c = L::set1(first);
        V w = L::set1(wfirst);
        // Lane 3: the plain sum ending just before the next group.
        V prev = L::set1(first_sum);
        // One weighted group at i from its plain sums.
        auto weigh_group = [&](V xv, unsigned m, V sums) {
            if (zw.group_clear(i, m)) {
                const V before = L::shift1_join(prev, sums);
                const V r = scan_step<L>(w, L::sub(L::mul(nv, xv), before));
                L::store(out + i, L::mul(r, iv));
                prev = sums;
                zw.see_group(i, m);
            } else {
                double p = L::lane3(prev);
                double w1 = L::lane0(w);
                for (std::size_t j = i; j < i + 4; ++j) w1 = weigh_one(x, out, j, dn, inv, w1, p, zw);
                w = L::set1(w1);
                prev = L::set1(p);
            }
        };
        while (e - i >= 8) {
            for (int half = 0; half < 2; ++half, i += 4) {
                const V xv = L::load(x + i);
                if constexpr (Check) lim.see(xv);
                const unsigned m = L::nonzero_mask(xv);
                V sums;
                if (zp.group_clear(i, m)) {
                    const V f = L::sub(xv, L::load(x + (i - n)));
                    // The changes one lane up are the changes of the inputs
                    // one back (lane 0 cleared), worked out again from them
                    // where those exist: no move across the register's halves.
                    const V fs = i > n ? L::zero_lane0(L::sub(L::load(x + (i - 1)),
                                                              L::load(x + (i - 1 - n))))
                                       : L::shift1(f);
                    const V r = scan_step_shifted<L>(c, f, fs);
                    sums = L::mul(r, one);
                    L::store(out + i, sums);
                    zp.see_group(i, m);
                } else {
                    double c1 = L::lane0(c);
                    for (std::size_t j = i; j < i + 4; ++j) c1 = slide_one(x, out, j, n, c1, 1.0, zp);
                    c = L::set1(c1);
                    sums = L::load(out + i);
                }
                weigh_group(xv, m, sums);
            }
        }
        // The plain sums to the lap's end one at a time, then the weighted
        // sums' last group of four and their own one-at-a-time end.
        double c1 = L::lane0(c);
        for (std::size_t j = i; j < e; ++j) {
            if constexpr (Check) lim.see1(x[j]);
            c1 = slide_one(x, out, j, n, c1, 1.0, zp);
        }
        if (e - i >= 4) {
            const V xv = L::load(x + i);
            weigh_group(xv, L::nonzero_mask(xv), L::load(out + i));
            i += 4;
        }
        double p = L::lane3(prev);
        double w1 = L::lane0(w);
        for (; i < e; ++i) w1 = weigh_one(x, out, i, dn, inv, w1, p, zw);
        t = e;
        if constexpr (Check) {
            if (!lim.all()) return false;
        }
    }
    return true;
}

template <class L>
bool wma_body(const double* x, double* out, std::size_t a, std::size_t n) {
    return wma_laps<L, true>(x, out, a, n);
}

// The recurrence y <- alpha x + beta y, eight inputs at a time: with
// u_j = alpha x_j, p_j = u_j + beta u_(j-1), q2 = p2 + b2 (u0 + 0.0),
// q3 = p3 + b2 p1, q6 = p6 + b2 (u4 + 0.0), q7 = p7 + b2 p5 and the carry y,
//   y0 = b y + (u0 + 0.0)      y4 = b5 y + ((u4 + 0.0) + b q3)
//   y1 = b2 y + (p1 + 0.0)     y5 = b6 y + ((p5 + 0.0) + b2 q3)
//   y2 = b3 y + q2             y6 = b7 y + (q6 + b3 q3)
//   y3 = b4 y + q3             y7 = b8 y + (q7 + b4 q3)
// (bk the powers of beta). Several of them can run in one loop, one feeding
// the next; a stage may take its scaled inputs u and their lanes one up
// ready made (scaled), from where the stage before it left them.
template <class L>
struct EmaBlock8 {
    using V = typename L::V;
    // The factors, which stages of one smoothing share.
    struct Factors {
        V av, bv, b2v, low, high;
        Factors(double alpha, double beta) {
            const double b2 = beta * beta;
            const double b3 = beta * b2;
            const double b4 = b2 * b2;
            const double b5 = beta * b4;
            const double b6 = b2 * b4;
            const double b7 = b3 * b4;
            const double b8 = b4 * b4;
            av = L::set1(alpha);
            bv = L::set1(beta);
            b2v = L::set1(b2);
            low = L::set(beta, b2, b3, b4);
            high = L::set(b5, b6, b7, b8);
        }
    };
    V yv;  // the carry in every lane

    explicit EmaBlock8(double y) : yv(L::set1(y)) {}
    // Inputs x0 (four) and x1 (the next four) to the outputs y0 and y1.
    void step(const Factors& k, V x0, V x1, V& y0, V& y1) {
        const V u0 = L::mul(k.av, x0);
        const V u1 = L::mul(k.av, x1);
        from_products(k, u0, u1, up1<L>(u0), up1<L>(u1), y0, y1);
    }
    // The outputs from the products u0 = alpha x0 and u1 = alpha x1 and their
    // lanes one up, s0 = up1(u0) and s1 = up1(u1).
    void from_products(const Factors& k, V u0, V u1, V s0, V s1, V& y0, V& y1) {
        const V p0 = pairs(k, u0, s0);
        const V p1 = pairs(k, u1, s1);
        finish(k, quads(k, p0, L::shift2(p0)), quads(k, p1, L::shift2(p1)), y0, y1);
    }
    // step in pieces, neither of these two needing the carry: the pairs of
    // the inputs x0 and x1,
    static void pairs_of(const Factors& k, V x0, V x1, V& p0, V& p1) {
        const V u0 = L::mul(k.av, x0);
        const V u1 = L::mul(k.av, x1);
        p0 = pairs(k, u0, up1<L>(u0));
        p1 = pairs(k, u1, up1<L>(u1));
    }
    // and the quads of the pairs p0 and p1, for finish below.
    static void quads_of(const Factors& k, V p0, V p1, V& q0, V& q1) {
        q0 = quads(k, p0, L::shift2(p0));
        q1 = quads(k, p1, L::shift2(p1));
    }
    // [u0 + 0.0, p1, p2, p3] from u and us = up1(u).
    static V pairs(const Factors& k, V u, V us) { return L::add(u, L::mul(k.bv, us)); }
    // [u0 + 0.0, p1 + 0.0, q2, q3] from p and ps = shift2(p).
    static V quads(const Factors& k, V p, V ps) { return L::add(p, L::mul(k.b2v, ps)); }
    // The outputs from the quads of both fours; the new carry
    // b8 y + (q7 + b4 q3) is lane 3 of y1 itself.
    void finish(const Factors& k, V q0, V q1, V& y0, V& y1) {
        const V z1 = L::add(q1, L::mul(k.low, L::bcast3(q0)));
        y0 = L::add(L::mul(k.low, yv), q0);
        y1 = L::add(L::mul(k.high, yv), z1);
        yv = L::bcast3(y1);
    }
    // step in stages, each of which a lagged round may run on its own group,
    // handing on through rings: the products alpha x0 and alpha x1 of group
    // g into u,
    static void hand_on(const Factors& k, PaddedRing<L, 1>& u, std::size_t g, V x0, V x1) {
        u.put(g, L::mul(k.av, x0), L::mul(k.av, x1));
    }
    // then the outputs of group g from its products in u in one stage,
    void take(const Factors& k, const PaddedRing<L, 1>& u, std::size_t g, V& y0, V& y1) {
        from_products(k, u.low(g), u.high(g), u.low_up(g), u.high_up(g), y0, y1);
    }
    // or in two: the pairs of group g from its products in u into p,
    static void pair_on(const Factors& k, const PaddedRing<L, 1>& u, std::size_t g,
                        PaddedRing<L, 2>& p) {
        p.put(g, pairs(k, u.low(g), u.low_up(g)), pairs(k, u.high(g), u.high_up(g)));
    }
    // and the outputs of group g from its pairs in p.
    void take(const Factors& k, const PaddedRing<L, 2>& p, std::size_t g, V& y0, V& y1) {
        finish(k, quads(k, p.low(g), p.low_up(g)), quads(k, p.high(g), p.high_up(g)), y0, y1);
    }
    double carry() const { return L::lane0(yv); }
};

// The first stages of the lagged rounds of dema_body and tema_body: stage 0
// loads group r of the inputs from x (scanning them into lim) and hands on
// their products by alpha; stages 1 and 2 run the first smoothing on the
// groups LAG and 2 LAG behind (pair_on, take), the second handing on its
// values (vals) and their products by alpha; stage 3 forms the second
// smoothing's pairs from those (next), for the stages after it.
// The smoothing and the scan stay the caller's own objects, so that their
// registers are not tied to the rings.
template <class L>
struct FirstSmoothing {
    using V = typename L::V;
    PaddedRing<L, 1> in;
    PaddedRing<L, 2> pairs;
    GroupRing<L> vals;
    PaddedRing<L, 1> products;
    PaddedRing<L, 2> next;

    template <class Stages>
    __attribute__((always_inline)) void round(std::size_t r, Stages stages, const double* x,
                                              const typename EmaBlock8<L>::Factors& k,
                                              EmaBlock8<L>& stage, Limit<L>& lim) {
        if (stages.has(0)) {
            const V x0 = L::load(x + 8 * r);
            const V x1 = L::load(x + 8 * r + 4);
            lim.see(x0);
            lim.see(x1);
            EmaBlock8<L>::hand_on(k, in, r, x0, x1);
        }
        if (stages.has(1)) EmaBlock8<L>::pair_on(k, in, r - LAG, pairs);
        if (stages.has(2)) {
            const std::size_t g = r - 2 * LAG;
            V v0, v1;
            stage.take(k, pairs, g, v0, v1);
            vals.put(g, v0, v1);
            EmaBlock8<L>::hand_on(k, products, g, v0, v1);
        }
        if (stages.has(3)) EmaBlock8<L>::pair_on(k, products, r - 3 * LAG, next);
    }
};

// One step of the recurrence, products rounded separately and then added.
inline double ema_step1(double x, double y, double alpha, double beta) {
    return alpha * x + beta * y;
}

// y <- alpha x[i] + beta y for i = k .. a - 1 into out[i], eight at a time
// through EmaBlock8, the last 0 to 7 one at a time.
template <class L>
double ema_block_scan(const double* x, double* out, std::size_t k, std::size_t a, double y,
                      double alpha, double beta) {
    const typename EmaBlock8<L>::Factors f(alpha, beta);
    EmaBlock8<L> e(y);
    std::size_t i = k;
    for (; a - i >= 8; i += 8) {
        typename L::V y0, y1;
        e.step(f, L::load(x + i), L::load(x + i + 4), y0, y1);
        L::store(out + i, y0);
        L::store(out + i + 4, y1);
    }
    y = e.carry();
    for (; i < a; ++i) {
        y = ema_step1(x[i], y, alpha, beta);
        out[i] = y;
    }
    return y;
}

// ema_block_scan over x[k .. a - 1] with every input scanned as it is used
// (false at the first failing block; the caller scans those before k).
// *carry is y in, the last output out.
template <class L>
bool ema_body(const double* x, double* out, std::size_t k, std::size_t a, double* carry,
              double alpha, double beta) {
    const typename EmaBlock8<L>::Factors f(alpha, beta);
    EmaBlock8<L> e(*carry);
    Limit<L> lim;
    BlockTick tick;
    std::size_t i = k;
    for (; a - i >= 8; i += 8) {
        const typename L::V x0 = L::load(x + i);
        const typename L::V x1 = L::load(x + i + 4);
        lim.see(x0);
        lim.see(x1);
        typename L::V y0, y1;
        e.step(f, x0, x1, y0, y1);
        L::store(out + i, y0);
        L::store(out + i + 4, y1);
        if (tick.next() && !lim.all()) return false;
    }
    double y = e.carry();
    for (; i < a; ++i) {
        lim.see1(x[i]);
        y = ema_step1(x[i], y, alpha, beta);
        out[i] = y;
    }
    *carry = y;
    return lim.all();
}

// The Hull average: y[n + s - 2 ..] from x, with r as scratch for the half
// averages and the raw series (every element of r it reads, it wrote first).
template <class L>
void hma_body(const double* x, double* y, double* r, std::size_t len, std::size_t n,
              std::size_t h, std::size_t s) {
    wma_laps<L, false>(x, y, len, n);
    wma_laps<L, false>(x, r, len, h);
    std::size_t i = n - 1;
    for (; len - i >= 4; i += 4) {
        const typename L::V g = L::load(r + i);
        L::store(r + i, L::sub(L::add(g, g), L::load(y + i)));
    }
    for (; i < len; ++i) r[i] = (r[i] + r[i]) - y[i];
    wma_laps<L, false>(r + (n - 1), y + (n - 1), len - (n - 1), s);
}

// Runs p's next lap with every index shifted down by `base`: the lap reads
// x_at[i - base] and writes out_at[i - base] for its own indices i (the lap
// never touches an index below base).
template <class L, bool Check>
void lap_shifted(RollingSumLaps<L, Check>& p, const double* x_at, double* out_at,
                 std::size_t base) {
    RollingSumLaps<L, Check> q = p;
    q.x = x_at;
    q.out = out_at;
    q.a = p.a - base;
    q.t = p.t - base;
    q.z.last = p.z.last - static_cast<std::int64_t>(base);
    q.lap();
    p.t = q.t + base;
    p.z.last = q.z.last + static_cast<std::int64_t>(base);
    p.lim = q.lim;
}

// The triangular average: y[p1 + p2 - 2 ..] from x. The first averages (r[i]
// the average of x[i - p1 + 1 .. i], i >= p1 - 1) live in a sliding buffer:
// buf[p1 + k] holds r[lo + k] for the indices lo .. made - 1 made so far, the
// p1 slots before them a margin that lets a lap of the first pass be run in
// the frame of its own inputs. The two rolling passes go lap by lap, each lap
// of the second once the first has made every average it reads, so r is read
// back while still in cache; when a lap of the first would run past the
// buffer's cap slots, the averages still to be read move to its front. Each
// lap of the first scans its new inputs as it loads them (the caller scans
// x[0 .. p1 - 2]); false when they fail. cap >= min(len, 17 p2 + 16 p1 + 16).
template <class L>
bool trima_body(const double* x, double* y, double* buf, std::size_t len, std::size_t p1,
                std::size_t p2, std::size_t cap) {
    RollingSumLaps<L, true> first(x, nullptr, len, p1, 1.0 / static_cast<double>(p1));
    first.start();
    // The second pass's index j stands for the first average r[j + p1 - 1].
    const std::size_t off = p1 - 1;
    RollingSumLaps<L> second(nullptr, nullptr, len - off, p2, 1.0 / static_cast<double>(p2));
    double* const slots = buf + p1;
    std::size_t lo = off;  // the index of the average in slots[0]
    bool started = false;
    while (!second.done()) {
        // The second's lap reads r from (its first index) - p2 + 1 up to its end.
        const std::size_t keep = second.t + 1 - p2 + off;
        const std::size_t need = second.lap_end() + off;
        while (first.t < need) {
            if (first.lap_end() - lo > cap) {
                const std::size_t made = first.t;
                for (std::size_t k = keep; k < made; ++k) slots[k - keep] = slots[k - lo];
                lo = keep;
            }
            // The lap reads x from t - p1 + 1 on and writes r from t on: in the
            // frame of its first input, r[t - p1 + 1] sits p1 - 1 slots below
            // r[lo] at most (lo <= t), inside the margin.
            const std::size_t base = first.t + 1 - p1;
            lap_shifted(first, x + base, buf + (p1 + base - lo), base);
            if (!first.lim.all()) return false;
        }
        if (!started) {
            for (std::size_t j = 0; j + 1 < p2; ++j) second.z.see(slots + (off - lo), j);
            started = true;
        }
        const std::size_t base = second.t + 1 - p2;
        lap_shifted(second, slots + (base + off - lo), y + (off + base), base);
    }
    return true;
}

// The double exponential average on a fresh state: the seed exactly as the
// per-input rule (one fused multiply-add per step), y[2n - 2] and the steady
// part in blocks of FAST_BLOCK through two chained scans, each block's
// inputs scanned just after it (the caller scans x[0 .. 2n - 2]; false when a
// block fails). e receives the last values of the two stages.
template <class L>
bool dema_body(const double* x, double* y, std::size_t len, std::size_t n, double a, double b,
               double* e) {
    const double dn = static_cast<double>(n);
    double s1 = -0.0;
    for (std::size_t i = 0; i < n; ++i) s1 = s1 + x[i];
    double e1 = s1 / dn;
    double s2 = e1;
    for (std::size_t i = n; i + 1 < 2 * n; ++i) {
        e1 = L::fma1(a, x[i], e1 * b);
        s2 = s2 + e1;
    }
    double e2 = s2 / dn;
    y[2 * n - 2] = (e1 + e1) - e2;
    // Both stages in one loop over the groups of eight from index 2n - 1 on
    // (the values of two chained ema_block_scan calls per block: every block
    // but the last is a multiple of eight long, so the groups run unbroken),
    // as lagged rounds, each stage of a round LAG groups behind the one
    // before it: the inputs' products by alpha, then each smoothing in two
    // stages (its pairs, then its values: EmaBlock8's pair_on and take), the
    // first handing on its values and their products by alpha (the second
    // smoothing's first products, made early). Every input is scanned as it
    // is loaded (the caller scans x[0 .. 2n - 2]).
    using V = typename L::V;
    const typename EmaBlock8<L>::Factors k(a, b);
    const std::size_t i0 = 2 * n - 1;
    EmaBlock8<L> stage1(e1), stage2(e2);
    Limit<L> lim;
    FirstSmoothing<L> first;
    const std::size_t groups = (len - i0) / 8;
    const auto round = [&](std::size_t r, auto stages) __attribute__((always_inline)) {
        first.round(r, stages, x + i0, k, stage1, lim);
        if (stages.has(4)) {
            const std::size_t g = r - 4 * LAG;
            const V v0 = first.vals.low(g);
            const V v1 = first.vals.high(g);
            V w0, w1;
            stage2.take(k, first.next, g, w0, w1);
            L::store(y + i0 + 8 * g, L::sub(L::add(v0, v0), w0));
            L::store(y + i0 + 8 * g + 4, L::sub(L::add(v1, v1), w1));
        }
    };
    if (!lagged_rounds<5>(groups, round, [&] { return lim.all(); })) return false;
    std::size_t i = i0 + 8 * groups;
    e1 = stage1.carry();
    e2 = stage2.carry();
    for (; i < len; ++i) {
        lim.see1(x[i]);
        e1 = ema_step1(x[i], e1, a, b);
        e2 = ema_step1(e1, e2, a, b);
        y[i] = (e1 + e1) - e2;
    }
    if (!lim.all()) return false;
    e[0] = e1;
    e[1] = e2;
    return true;
}

// The triple exponential average on a fresh state, as dema_body with three
// stages: y[3n - 3] and on (the caller scans x[0 .. 3n - 3]); e receives the
// last values of the three stages.
template <class L>
bool tema_body(const double* x, double* y, std::size_t len, std::size_t n, double a, double b,
               double* e) {
    const double dn = static_cast<double>(n);
    double s1 = -0.0;
    for (std::size_t i = 0; i < n; ++i) s1 = s1 + x[i];
    double e1 = s1 / dn;
    double s2 = e1;
    for (std::size_t i = n; i + 1 < 2 * n; ++i) {
        e1 = L::fma1(a, x[i], e1 * b);
        s2 = s2 + e1;
    }
    double e2 = s2 / dn;
    double s3 = e2;
    for (std::size_t i = 2 * n - 1; i + 2 < 3 * n; ++i) {
        e1 = L::fma1(a, x[i], e1 * b);
        e2 = L::fma1(a, e1, e2 * b);
        s3 = s3 + e2;
    }
    double e3 = s3 / dn;
    y[3 * n - 3] = ((e1 * 3.0) - (e2 * 3.0)) + e3;
    // The three smoothings in one loop over the groups of eight from index
    // 3n - 2 on (the values of three chained ema_block_scan calls per block,
    // the groups running unbroken as in dema_body), as lagged rounds as in
    // dema_body: the inputs' products by alpha, then each smoothing in two
    // stages, the first two handing on their values and their products by
    // alpha; the third also forms (E1 x 3) - (E2 x 3) from the values of the
    // first two and adds E3. Every input is scanned as it is loaded (the
    // caller scans x[0 .. 3n - 3]). Each group stored asks for the output's
    // line a block ahead, so that the stores do not wait on it.
    using V = typename L::V;
    const typename EmaBlock8<L>::Factors k(a, b);
    const std::size_t i0 = 3 * n - 2;
    EmaBlock8<L> stage1(e1), stage2(e2), stage3(e3);
    Limit<L> lim;
    FirstSmoothing<L> first;
    const V three = L::set1(3.0);
    PaddedRing<L, 2> pairs3;
    GroupRing<L> r2;
    PaddedRing<L, 1> u3;
    const std::size_t groups = (len - i0) / 8;
    const auto round = [&](std::size_t r, auto stages) __attribute__((always_inline)) {
        first.round(r, stages, x + i0, k, stage1, lim);
        if (stages.has(4)) {
            const std::size_t g = r - 4 * LAG;
            V w0, w1;
            stage2.take(k, first.next, g, w0, w1);
            r2.put(g, w0, w1);
            EmaBlock8<L>::hand_on(k, u3, g, w0, w1);
        }
        if (stages.has(5)) EmaBlock8<L>::pair_on(k, u3, r - 5 * LAG, pairs3);
        if (stages.has(6)) {
            const std::size_t g = r - 6 * LAG;
            const std::size_t i = i0 + 8 * g;
            const V p0 = L::sub(L::mul(first.vals.low(g), three), L::mul(r2.low(g), three));
            const V p1 = L::sub(L::mul(first.vals.high(g), three), L::mul(r2.high(g), three));
            V z0, z1;
            stage3.take(k, pairs3, g, z0, z1);
            prefetch_out(y, i, len);
            L::store(y + i, L::add(p0, z0));
            L::store(y + i + 4, L::add(p1, z1));
        }
    };
    if (!lagged_rounds<7>(groups, round, [&] { return lim.all(); })) return false;
    std::size_t i = i0 + 8 * groups;
    e1 = stage1.carry();
    e2 = stage2.carry();
    e3 = stage3.carry();
    for (; i < len; ++i) {
        lim.see1(x[i]);
        e1 = ema_step1(x[i], e1, a, b);
        e2 = ema_step1(e1, e2, a, b);
        e3 = ema_step1(e2, e3, a, b);
        y[i] = ((e1 * 3.0) - (e2 * 3.0)) + e3;
    }
    if (!lim.all()) return false;
    e[0] = e1;
    e[1] = e2;
    e[2] = e3;
    return true;
}

// The Wilder averages and the RSI for i = begin .. len - 1, in blocks of
// FAST_BLOCK: the block's gains and losses, one scan of each, the values,
// then the block's inputs scanned (the caller scans those before begin; false
// when a block fails). avg holds the running average gain and loss, in and out.
template <class L>
bool rsi_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,
              double alpha, double beta) {
    using V = typename L::V;
    // Both averages in one loop, eight changes at a time (the values of one
    // ema_block_scan per average and block: every block but the last is a
    // multiple of eight long, so the groups of eight run from begin to the
    // end unbroken). Every input is scanned as it is loaded.
    const typename EmaBlock8<L>::Factors k(alpha, beta);
    EmaBlock8<L> gains(avg[0]);
    EmaBlock8<L> losses(avg[1]);
    Limit<L> lim;
    BlockTick tick;
    std::size_t i = begin;
    for (; len - i >= 8; i += 8) {
        const V x0 = L::load(x + i);
        const V x1 = L::load(x + i + 4);
        lim.see(x0);
        lim.see(x1);
        const V d0 = L::sub(x0, L::load(x + i - 1));
        const V d1 = L::sub(x1, L::load(x + i + 3));
        V g0, g1, l0, l1;
        gains.step(k, L::gain(d0), L::gain(d1), g0, g1);
        losses.step(k, L::loss(d0), L::loss(d1), l0, l1);
        L::store(out + i, L::rsi(g0, l0));
        L::store(out + i + 4, L::rsi(g1, l1));
        if (tick.next() && !lim.all()) return false;
    }
    double g = gains.carry();
    double l = losses.carry();
    for (; i < len; ++i) {
        lim.see1(x[i]);
        const double d = x[i] - x[i - 1];
        g = ema_step1(L::gain1(d), g, alpha, beta);
        l = ema_step1(L::loss1(d), l, alpha, beta);
        out[i] = L::rsi1(g, l);
    }
    if (!lim.all()) return false;
    avg[0] = g;
    avg[1] = l;
    return true;
}

// The true ranges of bars i = 0 .. m - 1 against the closes before them
// (c[-1] must exist): max(max(h - l, |h - p|), |l - p|), each max taking its
// second operand when neither is larger.
template <class L>
void true_ranges(const double* h, const double* l, const double* c, double* tr, std::size_t m) {
    std::size_t j = 0;
    for (; m - j >= 4; j += 4) {
        const typename L::V hv = L::load(h + j);
        const typename L::V lv = L::load(l + j);
        const typename L::V pv = L::load(c + j - 1);
        L::store(tr + j, L::max(L::max(L::sub(hv, lv), L::abs(L::sub(hv, pv))),
                                L::abs(L::sub(lv, pv))));
    }
    for (; j < m; ++j) {
        const double p = c[j - 1];
        tr[j] = L::max1(L::max1(h[j] - l[j], L::abs1(h[j] - p)), L::abs1(l[j] - p));
    }
}

// The average true range for bars begin .. len - 1 (begin >= 1): the
// recurrence atr <- alpha TR + beta atr through the eight-bar scan (no fused
// multiply-add). False when some bar fails the check below (the caller checks
// those before begin), looked at once per FAST_BLOCK bars. atr holds the
// average, in and out.
// (The compiler cannot follow the values the stages hand on through the
// rounds' masks, and would warn that they may be read unset.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class L>
bool atr_body(const double* h, const double* l, const double* c, double* out,
              std::size_t begin, std::size_t len, double* carry, double alpha, double beta) {
    using V = typename L::V;
    // The true ranges of each group of eight into the average (the values of
    // ema_block_scan over a block's true ranges: every block but the last is
    // a multiple of eight long, so the groups run from begin to the end
    // unbroken), as lagged rounds one group apart, each stage handing its
    // values on in registers: the true ranges of group r, the pairs of group
    // r - 1, the quads of group r - 2, and the values of group r - 3 (no
    // ring's stores contend with the outputs' or the three columns' loads);
    // the rest one at a time. Every bar is checked as it is loaded: low <=
    // close <= high with |high| and |low| within the fast road's limit, so a
    // bar that passes is valid and within the limit.
    using E = EmaBlock8<L>;
    const typename E::Factors k(alpha, beta);
    E avg(*carry);
    Limit<L> lim;
    const auto ranges = [&](std::size_t i) __attribute__((always_inline)) {
        const V hv = L::load(h + i);
        const V lv = L::load(l + i);
        const V cv = L::load(c + i);
        const V pv = L::load(c + i - 1);
        lim.see_bars(hv, lv, cv);
        return L::max(L::max(L::sub(hv, lv), L::abs(L::sub(hv, pv))), L::abs(L::sub(lv, pv)));
    };
    // The values each stage hands on to the next, always set before they are
    // read, a round later.
    V t0, t1;  // stage 0 to 1: the true ranges
    V p0, p1;  // 1 to 2: their pairs
    V q0, q1;  // 2 to 3: their quads
    const auto round = [&](std::size_t r, auto stages) __attribute__((always_inline)) {
        if (stages.has(3)) {
            const std::size_t i = begin + 8 * (r - 3);
            V y0, y1;
            avg.finish(k, q0, q1, y0, y1);
            L::store(out + i, y0);
            L::store(out + i + 4, y1);
        }
        if (stages.has(2)) E::quads_of(k, p0, p1, q0, q1);
        if (stages.has(1)) E::pairs_of(k, t0, t1, p0, p1);
        if (stages.has(0)) {
            const std::size_t i = begin + 8 * r;
            t0 = ranges(i);
            t1 = ranges(i + 4);
        }
    };
    const std::size_t groups = (len - begin) / 8;
    if (!lagged_rounds<4, 1>(groups, round, [&] { return lim.all(); })) return false;
    std::size_t i = begin + 8 * groups;
    double atr = avg.carry();
    for (; i < len; ++i) {
        double tr;
        true_ranges<L>(h + i, l + i, c + i, &tr, 1);
        lim.see_bar1(h[i], l[i], c[i]);
        atr = ema_step1(tr, atr, alpha, beta);
        out[i] = atr;
    }
    if (!lim.all()) return false;
    *carry = atr;
    return true;
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace tavelo::fast::bodies
