#include "tavelo/blocks/bollinger_state.hpp"

namespace tavelo {

void batch_bands(BollingerState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 4 * x.size()) panic("batch_bands output must hold four values per input");
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::optional<BollingerRow> r = bollinger_update(s, x[i]);
        for (std::size_t k = 0; k < 4; ++k) out[4 * i + k] = r ? (*r)[k] : MISSING;
    }
}

}  // namespace tavelo
