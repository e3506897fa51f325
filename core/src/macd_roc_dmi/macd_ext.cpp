#include "tavelo/macd_roc_dmi/macd_ext.hpp"

#include "tavelo/blocks/macd_state.hpp"
#include "tavelo/blocks/term_chunks.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavelo {

Result<MaByType> ma_by_type_new(MaType kind, std::uint64_t n) {
    if (kind == 5) {
        auto t = trima_new(n);
        if (!t) return fail(t.error());
        return MaByType(std::in_place_index<5>, std::move(*t));
    }
    if (auto ok = check_period(n); !ok) return fail(ok.error());
    switch (kind) {
        case 0: return MaByType(std::in_place_index<0>, n);
        case 1: return MaByType(std::in_place_index<1>, n);
        case 2: return MaByType(std::in_place_index<2>, n);
        case 3: return MaByType(std::in_place_index<3>, n);
        case 4: return MaByType(std::in_place_index<4>, n);
        default: panic("moving-average type code out of range");
    }
}

OptDouble ma_by_type_update(MaByType& line, double x) {
    switch (line.index()) {
        case 0: return sma_update(std::get<0>(line), x);
        case 1: return ema_stage_update(std::get<1>(line), x);
        case 2: return wma_update(std::get<2>(line), x);
        case 3: return dema_update(std::get<3>(line), x);
        case 4: return tema_update(std::get<4>(line), x);
        default: return trima_update(std::get<5>(line), x);
    }
}

void ma_by_type_reset(MaByType& line) {
    std::visit([](auto& s) { s.reset(); }, line);
}

std::uint64_t ma_by_type_warmup(const MaByType& line) {
    switch (line.index()) {
        case 0: return std::get<0>(line).period;
        case 1: return std::get<1>(line).period;
        case 2: return std::get<2>(line).period;
        case 3: return std::get<3>(line).warmup();
        case 4: return std::get<4>(line).warmup();
        default: return std::get<5>(line).period;
    }
}

Result<MacdExt> MacdExt::create(std::uint64_t fast, MaType fast_matype, std::uint64_t slow,
                                MaType slow_matype, std::uint64_t signal,
                                MaType signal_matype) {
    for (MaType code : {fast_matype, slow_matype, signal_matype})
        if (code >= MA_TYPE_COUNT)
            return fail(CoreError::invalid_period(
                "unsupported moving-average type code (expected 0..=5)"));
    if (fast == 0 || slow == 0 || signal == 0) return fail(CoreError::period_zero());
    if (fast >= slow) return fail(CoreError::invalid_period("fast period must be < slow period"));
    auto f = ma_by_type_new(fast_matype, fast);
    if (!f) return fail(f.error());
    auto s = ma_by_type_new(slow_matype, slow);
    if (!s) return fail(s.error());
    auto g = ma_by_type_new(signal_matype, signal);
    if (!g) return fail(g.error());
    return MacdExt(std::move(*f), std::move(*s), std::move(*g));
}

std::optional<std::array<double, 3>> MacdExt::update(double x) {
    // Both lines take every input; each refuses a non-finite one itself.
    const auto f = ma_by_type_update(fast_, x);
    const auto s = ma_by_type_update(slow_, x);
    if (!f || !s) return std::nullopt;
    const double m = *f - *s;
    const auto g = ma_by_type_update(signal_, m);
    if (!g) return std::nullopt;
    ready_ = true;
    return std::array<double, 3>{m, *g, m - *g};
}

namespace {

// The line's answers to x, as ma_by_type_update gives them one at a time (NaN
// for none), through the average's own exact batch.
void ma_by_type_batch(MaByType& line, std::span<const double> x, std::span<double> out) {
    switch (line.index()) {
        case 0: return sma_batch_exact(std::get<0>(line), x, out);
        case 1: return ema_batch_exact(std::get<1>(line), x, out);
        case 2: return wma_batch_exact(std::get<2>(line), x, out);
        case 3: return dema_batch_exact(std::get<3>(line), x, out);
        case 4: return tema_batch_exact(std::get<4>(line), x, out);
        default: return trima_batch_exact(std::get<5>(line), x, out);
    }
}

// One value through a line of a known kind (ma_by_type_update's choice, made
// once per chunk so that the step inlines into its loop).
OptDouble line_update(SmaState& s, double x) { return sma_update(s, x); }
OptDouble line_update(EmaState& s, double x) { return ema_stage_update(s, x); }
OptDouble line_update(WmaState& s, double x) { return wma_update(s, x); }
OptDouble line_update(DemaState& s, double x) { return dema_update(s, x); }
OptDouble line_update(TemaState& s, double x) { return tema_update(s, x); }
OptDouble line_update(TrimaState& s, double x) { return trima_update(s, x); }

}  // namespace

// A chunk of GATHER_CHUNK inputs at a time (each line's batch call costs little
// beside them): the fast and the slow line through their own batches
// (they take the same inputs and share no state), then the signal line step by
// step on the differences. A NaN from either line stands for none or for a NaN
// value, and either way update leaves the signal line alone (it is not fed, or
// refuses the non-finite difference), so such a bar is not fed to it. The
// signal line steps one at a time: its none and a NaN value give other rows.
void MacdExt::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(3 * x.size(), out.size());
    std::vector<double> lines(2 * std::min(GATHER_CHUNK, x.size()));
    double* const fast = lines.data();
    double* const slow = lines.data() + lines.size() / 2;
    for (std::size_t i = 0; i < x.size(); i += GATHER_CHUNK) {
        const std::size_t len = std::min(GATHER_CHUNK, x.size() - i);
        const std::span<const double> c = x.subspan(i, len);
        ma_by_type_batch(fast_, c, {fast, len});
        ma_by_type_batch(slow_, c, {slow, len});
        double* const row = out.data() + 3 * i;
        std::visit(
            [&](auto& signal) {
                for (std::size_t k = 0; k < len; ++k) {
                    OptDouble g;
                    double m = 0.0;
                    if (!std::isnan(fast[k]) && !std::isnan(slow[k])) {
                        m = fast[k] - slow[k];
                        g = line_update(signal, m);
                    }
                    if (g) {
                        row[3 * k] = m;
                        row[3 * k + 1] = *g;
                        row[3 * k + 2] = m - *g;
                        ready_ = true;
                    } else {
                        row[3 * k] = row[3 * k + 1] = row[3 * k + 2] = MISSING;
                    }
                }
            },
            signal_);
    }
}

void MacdExt::reset() {
    ma_by_type_reset(fast_);
    ma_by_type_reset(slow_);
    ma_by_type_reset(signal_);
    ready_ = false;
}

}  // namespace tavelo
