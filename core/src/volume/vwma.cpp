#include "tavelo/volume/vwma.hpp"

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/term_chunks.hpp"
#include "tavelo/fast/exact.hpp"
#include "tavelo/fast/vwma_exact.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavelo {

namespace {

// The answer of a full window from its sums (price x volume, volume, price).
inline double vwma_value(const double* sums, double n) {
    return sums[1] > 0.0 ? sums[0] / sums[1] : sums[2] / n;
}

// The run of `len` checked bars without the guarded sums' tests, when none
// could act: the window is full and holds no huge term, every sum is far from
// overflow, and every term the run brings (close, volume and their product)
// is non-zero with magnitude at most 1e300. Then no step leaves a sum
// without a non-zero term or a non-finite one; the scheduled re-sums stay.
// Answers whether it ran.
bool vwma_quick(VwmaState& s, const double* c, const double* v, double* out, std::size_t len) {
    ResummedWindow<3>& w = s.window;
    if (!w.full() || len == 0 || len > TERM_CHUNK) return false;
    for (const GuardedSum& g : w.sums)
        if (g.huge != 0 || !(std::fabs(g.sum) <= 1e306)) return false;
    double pv[TERM_CHUNK];
    for (std::size_t k = 0; k < len; ++k) pv[k] = c[k] * v[k];
    if (!nonzero_within({c, len}, GuardedSum::HUGE_TERM) ||
        !nonzero_within({v, len}, GuardedSum::HUGE_TERM) ||
        !nonzero_within({pv, len}, GuardedSum::HUGE_TERM))
        return false;
    using Entry = ResummedWindow<3>::Entry;
    Entry* const buf = w.ring.data();
    const std::size_t cap = w.ring.capacity();
    std::size_t head = w.ring.head();
    // The non-zero terms among those the run pushes out of the window.
    const std::size_t leaving = std::min(len, cap);
    std::uint64_t left_nonzero[3] = {0, 0, 0};
    for (std::size_t j = 0, at = head; j < leaving; ++j, at = at + 1 == cap ? 0 : at + 1)
        for (std::size_t k = 0; k < 3; ++k) left_nonzero[k] += (buf[at][k] != 0.0);
    const double n = static_cast<double>(s.period);
    double s0 = w.sums[0].sum, s1 = w.sums[1].sum, s2 = w.sums[2].sum;
    std::uint64_t counter = w.counter;
    double last = 0.0;
    for (std::size_t k = 0; k < len; ++k) {
        const Entry e{pv[k], v[k], c[k]};
        const Entry old = buf[head];
        buf[head] = e;
        head = head + 1 == cap ? 0 : head + 1;
        s0 = s0 - old[0];
        s1 = s1 - old[1];
        s2 = s2 - old[2];
        s0 = s0 + e[0];
        s1 = s1 + e[1];
        s2 = s2 + e[2];
        if (++counter >= s.period) {
            w.ring.set_indices(head, cap);
            double e3[3];
            w.exact_all(e3);
            s0 = e3[0];
            s1 = e3[1];
            s2 = e3[2];
            counter = 0;
        }
        const double sums[3] = {s0, s1, s2};
        last = vwma_value(sums, n);
        out[k] = last;
    }
    w.ring.set_indices(head, cap);
    w.sums[0].sum = s0;
    w.sums[1].sum = s1;
    w.sums[2].sum = s2;
    for (std::size_t k = 0; k < 3; ++k)
        w.sums[k].nonzero = w.sums[k].nonzero - left_nonzero[k] + leaving;
    w.counter = counter;
    s.has_value = true;
    s.last_value = last;
    return true;
}

}  // namespace

OptDouble vwma_update(VwmaState& s, double p, double v) {
    s.window.push({p * v, v, p});
    if (!s.window.full()) return std::nullopt;
    const double sums[3] = {s.window.sum(0), s.window.sum(1), s.window.sum(2)};
    const double value = vwma_value(sums, static_cast<double>(s.period));
    s.has_value = true;
    s.last_value = value;
    return value;
}

OptDouble evwma_update(EvwmaState& s, double p, double v) {
    if (s.window.full()) {
        const double old = s.window.front()[1];
        s.window.pop_front();
        s.volume_sum.remove_nonnegative(old);
    }
    s.window.push_back({p, v});
    s.volume_sum.add(v);
    // The volume sum is never re-summed on a schedule; the guard keeps it
    // exactly 0.0 for a window without volume and rebuilds it when rounding or
    // an overflow would otherwise stay in it.
    s.volume_sum.settle([&] {
        double t = 0.0;
        s.window.for_each([&](const std::array<double, 2>& e) { t = t + e[1]; });
        return t;
    });
    if (!s.window.full()) return std::nullopt;
    const double vs = s.volume_sum.sum;
    if (vs > 0.0) {
        const double prev = s.has_value ? s.last_value : p;
        const double value = ((p * v) + ((vs - v) * prev)) / vs;
        s.has_value = true;
        s.last_value = value;
        return value;
    }
    if (s.has_value) return s.last_value;
    s.has_value = true;
    s.last_value = p;
    return p;
}

Result<Vwma> Vwma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Vwma(period);
}

namespace {

// Bars 0 .. len - 1 through the candle checks, each run of checked bars with
// the window's state in locals: the step of vwma_update, bar by bar.
Result<void> checked_runs(VwmaState& s, const double* c, const double* v, double* out,
                          std::size_t len) {
    const double n = static_cast<double>(s.period);
    return candle_runs(len, close_volume_bars({c, len}, {v, len}), [&](std::size_t i0,
                                                                      std::size_t i1) {
        if (vwma_quick(s, c + i0, v + i0, out + i0, i1 - i0)) return;
        ResummedLocal<3> w(s.window);
        bool has_value = s.has_value;
        double last = s.last_value;
        for (std::size_t i = i0; i < i1; ++i) {
            const double p = c[i];
            w.push({p * v[i], v[i], p});
            if (!w.full()) {
                out[i] = MISSING;
                continue;
            }
            const double sums[3] = {w.sum(0), w.sum(1), w.sum(2)};
            last = vwma_value(sums, n);
            has_value = true;
            out[i] = last;
        }
        w.store();
        s.has_value = has_value;
        s.last_value = last;
    });
}

// The stretch road's buffers: the entries of the window and a chunk's bars,
// and the chunk's sums (see vwma_stretch_answers).
struct StretchBuffers {
    std::vector<double> entries, sums;
};

// The periods the stretch road takes (beyond them its buffers grow past the
// cache), the fewest bars it takes at once, the length its chunks aim at
// (whole groups of VWMA_STRETCH_GROUP stretches), and the bound on the sums
// it starts from: the n - 1 pushes before the first re-sum, each taking away
// and adding a term of at most 1e300, cannot carry such a sum to overflow,
// nor can any sum rolled from a re-sum of n such terms.
constexpr std::size_t STRETCH_MAX_PERIOD = 1024;
constexpr std::size_t STRETCH_MIN_BARS = 64;
constexpr std::size_t STRETCH_CHUNK = 2048;
constexpr double STRETCH_SUM_LIMIT = 1e306;

// Bars 0 .. len - 1, all passing vwma_entries (their entries in b.entries
// after n free ones), by the stretch road from a full window whose sums need
// no guard: no step of them could act (every term is non-zero, so no window
// is left without one, and no sum can reach overflow), so the state the
// pushes leave is that of the road's sums plus the ring's new entries.
void stretch_road(VwmaState& s, double* out, std::size_t len, StretchBuffers& b,
                  const double* next_close, const double* next_volume, std::size_t next_len) {
    ResummedWindow<3>& w = s.window;
    using Entry = ResummedWindow<3>::Entry;
    const std::size_t n = s.period;
    Entry* const ring = w.ring.data();
    const std::size_t head = w.ring.head();
    // The window before the first bar, oldest first, and the non-zero terms
    // among the entries the bars push out of it.
    const std::size_t leaving = std::min(len, n);
    std::uint64_t left_nonzero[3] = {0, 0, 0};
    double* const e = b.entries.data();
    for (std::size_t j = 0, at = head; j < n; ++j, at = at + 1 == n ? 0 : at + 1) {
        for (std::size_t k = 0; k < 3; ++k) {
            e[4 * j + k] = ring[at][k];
            if (j < leaving) left_nonzero[k] += (ring[at][k] != 0.0);
        }
        e[4 * j + 3] = 0.0;
    }
    double sums[3] = {w.sums[0].sum, w.sums[1].sum, w.sums[2].sum};
    const std::size_t counter = static_cast<std::size_t>(w.counter);
    vwma_stretch_answers(e, len, n, n - 1 - counter, sums, b.sums.data(), out, next_close,
                         next_volume, next_len);
    // The ring's slots of the last `leaving` bars, as the pushes leave them.
    std::size_t at = (head + (len - leaving)) % n;
    for (std::size_t i = len - leaving; i < len; ++i, at = at + 1 == n ? 0 : at + 1)
        for (std::size_t k = 0; k < 3; ++k) ring[at][k] = e[4 * (n + i) + k];
    w.ring.set_indices(at, n);
    for (std::size_t k = 0; k < 3; ++k) {
        w.sums[k].sum = sums[k];
        w.sums[k].nonzero = w.sums[k].nonzero - left_nonzero[k] + leaving;
    }
    w.counter = (counter + len) % n;
    s.has_value = true;
    s.last_value = out[len - 1];
}

}  // namespace

Result<void> Vwma::batch(std::span<const double> close, std::span<const double> volume,
                         std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    check_batch_lengths(volume.size(), close.size());
    const std::size_t len = close.size();
    const std::size_t n = s_.period;
    const double* c = close.data();
    const double* v = volume.data();
    double* o = out.data();
    // The road takes at least max(n, STRETCH_MIN_BARS) bars at once.
    if (n > STRETCH_MAX_PERIOD || len < std::max(n, STRETCH_MIN_BARS))
        return checked_runs(s_, c, v, o, len);
    // Chunks of whole groups of stretches from the next re-sum on (see
    // vwma_stretch_answers); a chunk's bars up to its first one that the
    // stretch road cannot take go by it when they are enough, the rest
    // through the checked runs.
    const std::size_t group = VWMA_STRETCH_GROUP * n;
    const std::size_t span = std::max<std::size_t>(1, STRETCH_CHUNK / group) * group;
    // Allocated before any bar is fed: a failure leaves the object as it was.
    StretchBuffers b;
    b.entries.resize(4 * (n + std::min(len, n + span)));
    b.sums.resize(4 * VWMA_STRETCH_GROUP * n);
    std::size_t i = 0;
    while (i < len) {
        const ResummedWindow<3>& w = s_.window;
        bool ready = w.full();
        for (const GuardedSum& g : w.sums)
            ready = ready && g.huge == 0 && std::fabs(g.sum) <= STRETCH_SUM_LIMIT;
        if (!ready) {
            // Until the window is full, or while it holds a huge term or a
            // sum near overflow: bar by bar.
            const std::size_t m = std::min(len - i, w.full() ? std::max(n, STRETCH_MIN_BARS)
                                                             : n - w.size());
            if (auto r = checked_runs(s_, c + i, v + i, o + i, m); !r) return r;
            i += m;
            continue;
        }
        const std::size_t m = std::min(len - i, n - static_cast<std::size_t>(w.counter) + span);
        const std::size_t passed = vwma_entries(c + i, v + i, m, b.entries.data() + 4 * n);
        const std::size_t take = passed >= STRETCH_MIN_BARS && passed >= n ? passed : 0;
        if (take > 0)
            stretch_road(s_, o + i, take, b, c + i + take, v + i + take,
                         std::min(len - i - take, n + span));
        i += take;
        if (take < m) {
            // The failing bar, and with a short passing stretch the bars
            // after it up to STRETCH_MIN_BARS, through the checked runs.
            const std::size_t rest = take > 0 ? 1 : std::min(len - i, passed + STRETCH_MIN_BARS);
            if (auto r = checked_runs(s_, c + i, v + i, o + i, rest); !r) return r;
            i += rest;
        }
    }
    return {};
}

Result<Evwma> Evwma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Evwma(period);
}

Result<void> Evwma::batch(std::span<const double> close, std::span<const double> volume,
                          std::span<double> out) {
    return close_volume_batch_of(*this, close, volume, out);
}

Result<VolumeWeightedMacd> VolumeWeightedMacd::create(std::uint64_t fast, std::uint64_t slow,
                                                      std::uint64_t signal) {
    if (fast == 0 || slow == 0 || signal == 0) return fail(CoreError::period_zero());
    if (fast >= slow) return fail(CoreError::invalid_period(ORDER_MESSAGE));
    for (std::uint64_t n : {fast, slow, signal})
        if (auto ok = check_period(n); !ok) return fail(ok.error());
    return VolumeWeightedMacd(fast, slow, signal);
}

std::optional<std::array<double, 3>> VolumeWeightedMacd::update(const Candle& c) {
    const auto f = vwma_update(fast_line_, c.close, c.volume);
    const auto s = vwma_update(slow_line_, c.close, c.volume);
    if (!f || !s) return std::nullopt;
    const double macd = *f - *s;
    // A non-finite macd leaves the signal line and the last output untouched.
    const auto sig = ema_stage_update(signal_line_, macd);
    if (!sig) return std::nullopt;
    const std::array<double, 3> row{macd, *sig, macd - *sig};
    last_ = row;
    return row;
}

Result<void> VolumeWeightedMacd::batch(std::span<const double> close,
                                       std::span<const double> volume, std::span<double> out) {
    return close_volume_batch<3>([&](const Candle& k) { return update(k); }, close, volume, out);
}

void VolumeWeightedMacd::reset() {
    fast_line_.reset();
    slow_line_.reset();
    last_.reset();
    signal_line_.reset();
}

}  // namespace tavelo
