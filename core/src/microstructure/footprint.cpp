/*
 * Accumulates traded size per price level, with one total for buys and one for the rest. Single
 * and batch updates take the same path: make_trade checks the input, footprint_step adds it to the
 * level map, and rows flattens the whole map. Both add to the same levels, so totals carry over
 * between calls.
 */
#include "tavelo/microstructure/footprint.hpp"

#include <cmath>
#include <limits>

namespace tavelo {

Result<Footprint> Footprint::create(double tick_size) {
    if (!(std::isfinite(tick_size) && tick_size > 0.0))
        return fail(CoreError::invalid_tick("footprint tick_size must be finite and positive"));
    return Footprint(tick_size);
}

std::int64_t Footprint::level_key(double price) const {
    // With a tick of 0.25, a price of 100.30 gives q = 401.2 and key 401, which rows turns back
    // into 100.25.
    const double q = price / tick_;
    // Truncating q plus the float64 just below one half rounds halves away from
    // zero; adding 0.5 itself would carry q = 0.49999999999999994 up to 1.
    const double k = std::trunc(q + std::copysign(0.49999999999999994, q));
    constexpr double TWO_63 = 9223372036854775808.0;
    // The negated test also sends NaN here; 2^63 itself does not fit the integer, while -2^63 does
    // and reaches the cast.
    if (!(k < TWO_63)) return std::numeric_limits<std::int64_t>::max();
    if (k < -TWO_63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(k);
}

void Footprint::footprint_step(const Trade& t) {
    ready_ = true;
    auto& level = levels_.try_emplace(level_key(t.price), 0.0, 0.0).first->second;
    if (t.is_buy)
        level.second = level.second + t.size;
    else
        level.first = level.first + t.size;
}

FootprintRows Footprint::rows() const {
    FootprintRows out;
    out.reserve(levels_.size() * COLUMNS);
    for (const auto& [key, vol] : levels_) {
        out.push_back(static_cast<double>(key) * tick_);
        out.push_back(vol.first);
        out.push_back(vol.second);
    }
    return out;
}

Result<FootprintRows> Footprint::update(double price, double size, bool is_buy) {
    auto t = make_trade(price, size, is_buy);
    if (!t) return fail(t.error());
    footprint_step(*t);
    return rows();
}

Result<void> Footprint::batch(std::span<const double> price, std::span<const double> size,
                              std::span<const bool> is_buy, std::vector<FootprintRows>& out) {
    check_batch_lengths(size.size(), price.size());
    check_batch_lengths(is_buy.size(), price.size());
    out.clear();
    out.reserve(price.size());
    for (std::size_t i = 0; i < price.size(); ++i) {
        auto t = make_trade(price[i], size[i], is_buy[i]);
        // Trades before the rejected one stay counted, and their rows stay in out.
        if (!t) return fail(t.error());
        footprint_step(*t);
        out.push_back(rows());
    }
    return {};
}

}  // namespace tavelo
