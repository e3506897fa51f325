#include "tavelo/macd_roc_dmi/dm.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

template <DmSide S>
Result<void> DirectionalMovementSmoothed<S>::batch(std::span<const double> high,
                                                   std::span<const double> low,
                                                   std::span<const double> close,
                                                   std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

template <DmSide S>
Result<void> DirectionalIndicator<S>::batch(std::span<const double> high,
                                            std::span<const double> low,
                                            std::span<const double> close,
                                            std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

template class DirectionalMovementSmoothed<DmSide::Plus>;
template class DirectionalMovementSmoothed<DmSide::Minus>;
template class DirectionalIndicator<DmSide::Plus>;
template class DirectionalIndicator<DmSide::Minus>;

Result<Dx> Dx::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Dx(period);
}

Result<void> Dx::batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
