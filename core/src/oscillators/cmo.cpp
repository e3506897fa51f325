#include "tavelo/oscillators/cmo.hpp"

namespace tavelo {

Result<Cmo> Cmo::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Cmo(period);
}

}  // namespace tavelo
