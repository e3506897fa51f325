#include "tavelo/blocks/bollinger_state.hpp"

namespace tavelo {

void batch_bands(BollingerState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 4 * x.size()) panic("batch_bands output must hold four values per input");
    step_rows<4>([&](double v) { return bollinger_update(s, v); }, x, out);
}

}  // namespace tavelo
