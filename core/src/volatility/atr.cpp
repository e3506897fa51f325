#include "tavelo/volatility/atr.hpp"

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/hlc_columns.hpp"

namespace tavelo {

Result<void> TrueRange::batch(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return std::optional<double>(update(c)); }, high, low,
                     close, out);
}

Result<Atr> Atr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Atr(period);
}

bool Atr::columns_valid(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close) {
    return hlc_columns_valid(high, low, close);
}

Result<Natr> Natr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Natr(period);
}

Result<void> Natr::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
