// What the stop and trend classes share: the texts of their column batches.
#pragma once

namespace tavelo {

inline constexpr const char* STOPS_HLC_LENGTH_MESSAGE = "high, low, close must be equal length";
inline constexpr const char* STOPS_HL_LENGTH_MESSAGE = "high and low must be equal length";

}  // namespace tavelo
