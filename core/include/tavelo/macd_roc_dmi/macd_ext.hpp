// MACDEXT: the MACD with the kind of moving average chosen per line. Each line
// is a MaByType, one of six averages selected by a type code (MaType) and built
// on the shared average blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "tavelo/blocks/dema_state.hpp"
#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/blocks/tema_state.hpp"
#include "tavelo/blocks/trima_state.hpp"
#include "tavelo/blocks/wma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Moving-average type codes: 0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA.
using MaType = std::uint32_t;
inline constexpr MaType MA_TYPE_COUNT = 6;

// A moving average of the kind given by its code: the variant's index is the code.
using MaByType = std::variant<SmaState, EmaState, WmaState, DemaState, TemaState, TrimaState>;

// Builds the line of kind `kind` (< MA_TYPE_COUNT) and period n: 0 is
// PeriodZero, above MAX_PERIOD InvalidPeriod.
Result<MaByType> ma_by_type_new(MaType kind, std::uint64_t n);
// One value through the line: its value, or none while warming up and for a
// non-finite x (which changes nothing).
OptDouble ma_by_type_update(MaByType& line, double x);
// Back to the state right after the build.
void ma_by_type_reset(MaByType& line);
// Finite values up to and including the line's first value.
std::uint64_t ma_by_type_warmup(const MaByType& line);

class MacdExt {
public:
    static Result<MacdExt> create(std::uint64_t fast, MaType fast_matype, std::uint64_t slow,
                                  MaType slow_matype, std::uint64_t signal,
                                  MaType signal_matype);

    std::optional<std::array<double, 3>> update(double x);
    // Rows (line, signal, histogram), n * 3 values, NaN rows without an output.
    void batch(std::span<const double> x, std::span<double> out);
    void reset();
    const char* name() const { return "MACDEXT"; }
    bool is_ready() const { return ready_; }
    // Inputs up to and including the first output: the MACD line exists once
    // the slower of the two lines has warmed up (a TEMA fast line can be the
    // slower one), and the signal line then needs its own warm-up, less one.
    std::uint64_t warmup_period() const {
        return std::max(ma_by_type_warmup(fast_), ma_by_type_warmup(slow_)) +
               ma_by_type_warmup(signal_) - 1;
    }

private:
    MacdExt(MaByType fast, MaByType slow, MaByType signal)
        : fast_(std::move(fast)), slow_(std::move(slow)), signal_(std::move(signal)) {}
    MaByType fast_;
    MaByType slow_;
    MaByType signal_;
    bool ready_ = false;
};

}  // namespace tavelo
