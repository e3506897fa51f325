#include "tavelo/macd_roc_dmi/smoothed_momentum.hpp"

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/finite_runs.hpp"
#include "tavelo/blocks/macd_state.hpp"
#include "tavelo/blocks/steady_batch.hpp"
#include "tavelo/blocks/term_chunks.hpp"
#include "tavelo/blocks/window_lanes.hpp"
#include "tavelo/fast/momentum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavelo {

// ------------------------------------------------------------ KST

Result<Kst> Kst::create(std::uint64_t roc1, std::uint64_t roc2, std::uint64_t roc3,
                        std::uint64_t roc4, std::uint64_t sma1, std::uint64_t sma2,
                        std::uint64_t sma3, std::uint64_t sma4, std::uint64_t signal) {
    const std::array<std::uint64_t, 9> p{roc1, roc2, roc3, roc4, sma1, sma2, sma3, sma4, signal};
    for (std::uint64_t v : p)
        if (v == 0) return fail(CoreError::period_zero());
    for (std::uint64_t v : p)
        if (v > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Kst(p);
}

Kst Kst::classic() {
    auto k = create(10, 15, 20, 30, 10, 10, 10, 15, 9);
    if (!k) panic("classic KST parameters are valid");
    return std::move(*k);
}

Kst::Kst(const std::array<std::uint64_t, 9>& p)
    : rocs_{RocState(p[0]), RocState(p[1]), RocState(p[2]), RocState(p[3])},
      averages_{SmaState(p[4]), SmaState(p[5]), SmaState(p[6]), SmaState(p[7])},
      signal_(p[8]),
      params_(p) {}

std::uint64_t Kst::warmup_period() const {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < 4; ++i) m = std::max(m, params_[i] + params_[4 + i]);
    return m + params_[8] - 1;
}

std::optional<std::array<double, 2>> Kst::update(double x) {
    if (!finite(x)) return std::nullopt;
    std::array<OptDouble, 4> r;
    for (std::size_t i = 0; i < 4; ++i) r[i] = roc_update(rocs_[i], x);
    // Each average takes its rate of change only on inputs that have one.
    std::array<OptDouble, 4> s;
    for (std::size_t i = 0; i < 3; ++i)
        if (r[i]) s[i] = sma_update(averages_[i], *r[i]);
    if (!r[3]) return std::nullopt;
    s[3] = sma_update(averages_[3], *r[3]);
    if (!s[0] || !s[1] || !s[2] || !s[3]) return std::nullopt;
    const double kst = ((*s[0] + 2.0 * *s[1]) + 3.0 * *s[2]) + 4.0 * *s[3];
    last_kst_ = kst;
    const auto g = sma_update(signal_, kst);
    if (!g) return std::nullopt;
    last_signal_ = *g;
    return std::array<double, 2>{kst, *g};
}

void Kst::batch(std::span<const double> x, std::span<double> out) {
    rows_driver<2>(*this, x, out);
}

void Kst::reset() {
    for (auto& r : rocs_) r.reset();
    last_kst_.reset();
    last_signal_.reset();
    for (auto& a : averages_) a.reset();
    signal_.reset();
}

// ------------------------------------------------------------ Coppock

Result<Coppock> Coppock::create(std::uint64_t roc_long, std::uint64_t roc_short,
                                std::uint64_t wma_period) {
    if (roc_long == 0 || roc_short == 0 || wma_period == 0) return fail(CoreError::period_zero());
    for (std::uint64_t v : {roc_long, roc_short, wma_period})
        if (v > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Coppock(roc_long, roc_short, wma_period);
}

OptDouble Coppock::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto l = roc_update(long_, x);
    const auto s = roc_update(short_, x);
    if (!l || !s) return std::nullopt;
    // A non-finite sum is refused by the average, which then does not advance.
    const auto w = wma_update(wma_, *l + *s);
    if (!w) return std::nullopt;
    last_ = *w;
    return *w;
}

// ------------------------------------------------------------ PMO

Result<Pmo> Pmo::create(std::uint64_t smoothing1, std::uint64_t smoothing2) {
    if (smoothing1 == 0) return fail(CoreError::period_zero());
    if (smoothing2 == 0) return fail(CoreError::period_zero());
    if (smoothing1 < 2 || smoothing2 < 2)
        return fail(CoreError::invalid_period("PMO smoothing periods must be >= 2"));
    for (std::uint64_t v : {smoothing1, smoothing2}) {
        const double alpha = 2.0 / static_cast<double>(v);
        if (std::isinf(alpha) || alpha == 0.0 || !(alpha <= 1.0))
            return fail(CoreError::invalid_period("alpha must be in (0.0, 1.0]"));
    }
    return Pmo(smoothing1, smoothing2);
}

Pmo::Pmo(std::uint64_t s1, std::uint64_t s2) : smoothing1_(s1), smoothing2_(s2) {
    // Seed length 1: the first value passes through unchanged.
    first_.alpha = 2.0 / static_cast<double>(s1);
    first_.one_minus_alpha = 1.0 - first_.alpha;
    second_.alpha = 2.0 / static_cast<double>(s2);
    second_.one_minus_alpha = 1.0 - second_.alpha;
}

OptDouble Pmo::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!previous_) {
        previous_ = x;
        return std::nullopt;
    }
    const double p = *previous_;
    previous_ = x;
    const double r = (p == 0.0) ? 0.0 : (x / p - 1.0) * 100.0;
    if (!finite(r)) return std::nullopt;
    const auto e1 = ema_stage_update(first_, r);
    const double scaled = *e1 * 10.0;
    if (!finite(scaled)) return std::nullopt;
    const auto e2 = ema_stage_update(second_, scaled);
    last_ = *e2;
    return *e2;
}

// ------------------------------------------------------------ DPO

Result<Dpo> Dpo::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Dpo(period);
}

Dpo::Dpo(std::uint64_t n)
    : window_(std::max(n, n / 2 + 2) + 1),
      period_(n),
      shift_(n / 2 + 1),
      span_(std::max(n, n / 2 + 2)) {}

namespace {

// The newest n accepted values summed oldest first from -0.0, with their
// magnitudes summed from 0.0 beside them; back(j) is the value j inputs
// before the newest.
template <class Back>
GuardedSum::Exact dpo_exact(std::size_t n, Back&& back) {
    GuardedSum::Exact e{-0.0, 0.0};
    for (std::size_t j = n; j-- > 0;) {
        const double v = back(j);
        e.sum = e.sum + v;
        e.magnitude = e.magnitude + std::fabs(v);
    }
    return e;
}

// DPO's running sum and the steps since its last re-sum, in locals for its
// batch.
struct DpoLocal {
    GuardedSumsLocal<1> g;
    std::uint64_t since;
};

// One finite input v through update's step, the window read through back(j)
// (back(0) == v): the running sum (add v, remove the value n back, watched,
// re-sum on schedule, settle) and the answer, shift values back less the mean.
template <class Back>
[[gnu::always_inline]] inline double dpo_step(DpoLocal& s, double v, std::size_t n,
                                              std::size_t shift, double dn, Back&& back) {
    s.g.add(0, v);
    s.since += 1;
    const double old = back(n);
    s.g.remove(0, old);
    if (s.since == n) [[unlikely]] {
        s.g.take(0, dpo_exact(n, back));
        s.since = 0;
    }
    // The sum holds n values: n + 1 bounds the non-zero ones plus one.
    s.g.settle_watched_left(old, dn + 1.0, [&] { return dpo_exact(n, back); });
    return back(shift) - s.g.sum[0] / dn;
}

// update's step for a finite x once the window holds its h = span values, the
// ring (h + 1 slots, the free one before head) read through its buffer and
// head, which moves on by one: the answer, 0.0 once the run of equal inputs
// covers the window.
[[gnu::always_inline]] inline double dpo_ring_step(DpoLocal& s, EqualRun& run, double* buf,
                                                   std::size_t cap, std::size_t& head, double x,
                                                   std::size_t n, std::size_t shift,
                                                   std::size_t span, double dn) {
    const std::size_t newest = head == 0 ? span : head - 1;
    buf[newest] = x;
    double r = dpo_step(s, x, n, shift, dn, [&](std::size_t back) {
        return buf[newest >= back ? newest - back : newest + cap - back];
    });
    if (run.push(x) >= span) r = 0.0;
    head = head + 1 == cap ? 0 : head + 1;
    return r;
}

}  // namespace

GuardedSum::Exact Dpo::exact() const {
    const std::size_t len = window_.size();
    return dpo_exact(std::min<std::size_t>(len, period_),
                     [&](std::size_t j) { return window_[len - 1 - j]; });
}

OptDouble Dpo::update(double x) {
    if (!finite(x)) return std::nullopt;
    run_.push(x);
    window_.push_back(x);
    sum_.add(x);
    since_resum_ += 1;
    const std::size_t len = window_.size();
    // A value that dwarfs the window (a bad print) leaves behind the values
    // added beside it rounded to its scale: the settle weighs it against the
    // magnitude of the values held.
    if (len > period_) sum_.remove_watched(window_[len - 1 - period_]);
    if (window_.size() > span_) window_.pop_front();
    if (since_resum_ == period_) {
        sum_.take(exact());
        since_resum_ = 0;
    }
    // An all-zero window sums to exactly 0; an overflowed sum is rebuilt once
    // the term that overflowed it has left, and a dwarfed one once the term
    // that dwarfed it has.
    sum_.settle([&] { return exact(); });
    if (window_.size() < span_) return std::nullopt;
    const double v = window_[window_.size() - 1 - shift_];
    const double r = run_.covers(span_) ? 0.0 : v - sum_.sum / static_cast<double>(period_);
    last_ = r;
    return r;
}

// ------------------------------------------------------------ TsfOscillator

Result<TsfOscillator> TsfOscillator::create(std::uint64_t period) {
    if (period < 2) return fail(CoreError::invalid_period("TSF oscillator needs period >= 2"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return TsfOscillator(period);
}

OptDouble TsfOscillator::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto t = tsf_update(forecast_, x);
    if (!t) return std::nullopt;
    // A zero input has no percentage: the last value stands.
    if (x == 0.0) return last_;
    const double r = (x - *t) * 100.0 / x;
    last_ = r;
    return r;
}

namespace {

// A RocState's ring in locals: roc_update's push for a finite x, answering the
// percentage change from the value n inputs back, NaN while the ring fills.
struct RocLocal {
    RocState& s;
    double* buf;
    std::size_t cap, head, len;

    explicit RocLocal(RocState& r)
        : s(r), buf(r.window.data()), cap(r.window.capacity()), head(r.window.head()),
          len(r.window.size()) {}
    [[gnu::always_inline]] double push(double x) {
        if (len == cap) {
            buf[head] = x;
            head = head + 1 == cap ? 0 : head + 1;
        } else {
            buf[head + len >= cap ? head + len - cap : head + len] = x;
            if (++len != cap) return MISSING;
        }
        return roc_percent(x, buf[head]);
    }
    // The ring after `count` more pushes of v[0 ..), the ring full: only the
    // last `cap` of them stay.
    void pass(const double* v, std::size_t count) {
        const std::size_t kept = std::min(count, cap);
        head = (head + (count - kept)) % cap;
        for (std::size_t j = count - kept; j < count; ++j) {
            buf[head] = v[j];
            head = head + 1 == cap ? 0 : head + 1;
        }
    }
    // Writes the ring back, with `last` (when it is not NaN) as the record's
    // last result.
    void store(double last) {
        s.window.set_indices(head, len);
        if (!std::isnan(last)) s.last = last;
    }
};

// roc_percent of two neighbouring inputs at once: the same operations in each
// lane, and exactly +0 where the old value is zero of either sign.
inline f64x2 roc_percent2(f64x2 x, f64x2 old) {
    using i64x2 = std::int64_t __attribute__((vector_size(16)));
    const f64x2 r = (x - old) / old * 100.0;
    const i64x2 zero = old == 0.0;
    return reinterpret_cast<f64x2>(reinterpret_cast<i64x2>(r) & ~zero);
}

// t[k] = the two rates of change of a[k], from a[k - nl] and a[k - ns], for k
// in [from, to): every value read is finite and in the column, so each is
// update's sum for that input. Two inputs at a time; the divisions of a pair
// go through one vector division.
void coppock_sums(const double* a, std::size_t from, std::size_t to, std::size_t nl,
                  std::size_t ns, double* t) {
    std::size_t k = from;
    for (; k + 2 <= to; k += 2) {
        const f64x2 v = load2(a + k);
        const f64x2 r = roc_percent2(v, load2(a + k - nl)) + roc_percent2(v, load2(a + k - ns));
        std::memcpy(t + k, &r, sizeof r);
    }
    for (; k < to; ++k) t[k] = roc_percent(a[k], a[k - nl]) + roc_percent(a[k], a[k - ns]);
}

}  // namespace

// A chunk of GATHER_CHUNK inputs at a time: the two rates of change of the
// finite inputs (their rings in locals; a percentage change of finite values
// is never NaN, so NaN marks the inputs without one) and their sum, then the
// weighted average over the chunk's sums through its own batch. A NaN sum is
// refused by the average as update never feeds it; its answers are the
// indicator's.
void Coppock::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    RocLocal lr(long_), sr(short_);
    double last_l = MISSING, last_s = MISSING;
    std::vector<double> sums(std::min(GATHER_CHUNK, x.size()));
    double* const t = sums.data();
    const std::size_t nl = long_.period, ns = short_.period;
    for (std::size_t i = 0; i < x.size(); i += GATHER_CHUNK) {
        const std::size_t len = std::min(GATHER_CHUNK, x.size() - i);
        bool fed = false;
        // Both rings full and every input of the chunk finite: past the first
        // max(nl, ns) inputs, each value n inputs back is the chunk's own.
        std::size_t own = len;
        if (lr.len == lr.cap && sr.len == sr.cap && all_finite(x.subspan(i, len)))
            own = std::min(std::max(nl, ns), len);
        for (std::size_t k = 0; k < own; ++k) {
            const double v = x[i + k];
            t[k] = MISSING;
            if (!finite(v)) continue;
            const double l = lr.push(v);
            const double s = sr.push(v);
            if (!std::isnan(l)) last_l = l;
            if (!std::isnan(s)) last_s = s;
            if (std::isnan(l) || std::isnan(s)) continue;
            t[k] = l + s;
            fed = fed || finite(t[k]);
        }
        if (own < len) {
            const double* a = x.data() + i;
            coppock_sums(a, own, len, nl, ns, t);
            lr.pass(a + own, len - own);
            sr.pass(a + own, len - own);
            last_l = roc_percent(a[len - 1], a[len - 1 - nl]);
            last_s = roc_percent(a[len - 1], a[len - 1 - ns]);
            for (std::size_t k = own; k < len && !fed; ++k) fed = finite(t[k]);
        }
        wma_batch_exact(wma_, {t, len}, out.subspan(i, len));
        // The last answer is the average's value after its last accepted sum.
        if (fed && wma_.full()) last_ = *wma_.value();
    }
    lr.store(last_l);
    sr.store(last_s);
}

void Pmo::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

namespace {

// Past the first h values of a run of finite inputs, the window an answer
// reads is the column's own p[k - h + 1 .. k]: each answer whose window holds
// equal values becomes 0.0, and the run of equal inputs is carried past them.
inline void dpo_flat_answers(EqualRun& run, const double* p, double* o, std::size_t k0,
                             std::size_t k1, std::size_t span) {
    fill_equal_windows(p, o, k0, k1, span, 0.0);
    run.push_all(p + k0, k1 - k0);
}

// The values DPO's batch checks and answers at a time deep in a run of finite
// inputs: enough for the side-by-side stretches of the running sums to run
// several times per chunk at the usual periods, few enough that the inputs
// and the sums stay in the first-level cache between the two passes.
inline constexpr std::size_t DPO_CHUNK = 2048;

}  // namespace

// Once the window holds its h values: per run of finite inputs, the first h
// steps read the window (ring indices in locals); past them every value a step
// reads is the column's own, x[k - j], and the window is reloaded from the
// run's last h inputs at its end (finite_run_tails). There a piece whose
// inputs and leaving values are all non-zero with |v| <= 1e300 (from a sum far
// from overflow), none of them dwarfing the window it leaves, runs without the
// guarded sum's counts: none can change what it does.
void Dpo::batch(std::span<const double> x, std::span<double> out) {
    const std::size_t n = period_, shift = shift_, span = span_;
    const double dn = static_cast<double>(n);
    steady_batch(
        x, out, [&] { return window_.size() == span; }, [&](double v) { return update(v); },
        [&](std::size_t i, std::size_t len) {
            const double* const p = x.data();
            double* const o = out.data();
            double* const buf = window_.data();
            const std::size_t cap = window_.capacity();  // span + 1
            std::size_t head = window_.head();
            DpoLocal s{GuardedSumsLocal<1>(std::array<GuardedSum, 1>{sum_}), since_resum_};
            bool any = false;
            double last = 0.0;
            // The sums and answers of a piece whose inputs and leaving values
            // are all non-zero with |v| <= 1e300, from a sum and magnitude far
            // from overflow, where no leaving value trips the watch on the
            // magnitude held (finite inputs then, and none of the guarded
            // sum's counts can change what a step does), in
            // dpo_piece_steady, which carries the magnitude on: the running sums
            // first (their chains of additions wait on each other, so the
            // loads that bring the piece in overlap them), then the check,
            // reading the piece from the cache, then the answers. A piece
            // that fails the check keeps nothing (its outputs are written
            // again).
            const auto plain_piece = [&](std::size_t k0, std::size_t k1) {
                if (!(s.g.huge[0] == 0 && std::fabs(s.g.sum[0]) <= 1e306 &&
                      std::fabs(s.g.magnitude[0]) <= 1e306))
                    return false;
                if (!dpo_piece_steady(p, o, k0, k1, n, shift, dn, GuardedSum::HUGE_TERM,
                                      GuardedSum::WATCHED_RATIO, &s.g.sum[0],
                                      &s.g.magnitude[0], &s.since))
                    return false;
                dpo_flat_answers(run_, p, o, k0, k1, span);
                s.g.nonzero[0] = n;
                last = o[k1 - 1];
                any = true;
                return true;
            };
            finite_run_tails_steady<DPO_CHUNK>(
                x.subspan(i, len - i), out.subspan(i, len - i), span,
                [&](std::size_t j0, std::size_t j1) { return plain_piece(i + j0, i + j1); },
                [&](std::size_t j) {
                    const std::size_t k = i + j;
                    o[k] = dpo_ring_step(s, run_, buf, cap, head, p[k], n, shift, span, dn);
                    last = o[k];
                    any = true;
                },
                [&](std::size_t j0, std::size_t j1) {
                    // A piece the one-pass road declined (or one shorter than
                    // a chunk) in parts of BAR_CHUNK, so that a zero or a huge
                    // input sends only its part one step at a time.
                    for (std::size_t a = i + j0, end = i + j1; a < end;) {
                        const std::size_t b = end - a > BAR_CHUNK ? a + BAR_CHUNK : end;
                        if (!plain_piece(a, b)) {
                            for (std::size_t k = a; k < b; ++k)
                                o[k] = dpo_step(s, p[k], n, shift, dn,
                                                [&](std::size_t back) { return p[k - back]; });
                            dpo_flat_answers(run_, p, o, a, b, span);
                            last = o[b - 1];
                            any = true;
                        }
                        a = b;
                    }
                },
                [&](std::size_t end) {
                    // The window as update leaves it: the last h inputs,
                    // oldest at head.
                    std::copy_n(p + i + end - span, span, buf);
                    head = 0;
                });
            window_.set_indices(head, span);
            std::array<GuardedSum, 1> held{sum_};
            s.g.store(held);
            sum_ = held[0];
            since_resum_ = s.since;
            if (any) last_ = last;
        });
}

void TsfOscillator::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
