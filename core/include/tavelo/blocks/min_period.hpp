// The window-length rule of classes whose smallest window is above 1: a period
// below the smallest (0 included) is InvalidPeriod with the class's own message
// rather than PeriodZero, then the MAX_PERIOD bound applies.
#pragma once

#include <cstdint>

#include "tavelo/error.hpp"

namespace tavelo {

inline Result<void> check_min_period(std::uint64_t period, std::uint64_t smallest,
                                     const char* message) {
    if (period < smallest) return fail(CoreError::invalid_period(message));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

}  // namespace tavelo
