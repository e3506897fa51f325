#include "tavelo/moving_averages/zlema.hpp"

namespace tavelo {

Result<Zlema> Zlema::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Zlema(period);
}

}  // namespace tavelo
