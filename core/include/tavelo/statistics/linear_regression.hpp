// Rolling least squares over the last `period` values against their positions in
// the window: the end point of the line (LinearRegression), the forecast one step
// past it (TSF), the start point (LINEARREG_INTERCEPT), the slope (LinRegSlope)
// and the slope as an angle in degrees (LinRegAngle). All five run a LinRegWindow.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/linreg_window.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Period check of the five classes: below 2 (0 included) the class's own message,
// then the MAX_PERIOD bound.
Result<void> check_linreg_period(std::uint64_t period, const char* message);

// POINT: the LinRegPoint the class answers (its batch runs linreg_batch).
#define TAVELO_LINREG_BATCH_POINT(point) linreg_batch(w_, LinRegPoint::point, x, out);
#define TAVELO_LINREG_CLASS_COMMON(Cls, NAME, BATCH)                                     \
public:                                                                                  \
    OptDouble update(double x);                                              \
    void batch(std::span<const double> x, std::span<double> out) { BATCH }               \
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); } \
    void reset() { w_.reset(); }                                                         \
    const char* name() const { return NAME; }                                            \
    bool is_ready() const { return w_.full(); }                                          \
    std::uint64_t warmup_period() const { return w_.period; }                            \
    std::uint64_t period() const { return w_.period; }                                   \
                                                                                         \
private:                                                                                 \
    explicit Cls(std::uint64_t n) : w_(n) {}                                             \
    LinRegWindow w_;

// The fitted line at the newest position.
class LinearRegression {
public:
    static Result<LinearRegression> create(std::uint64_t period);
    TAVELO_LINREG_CLASS_COMMON(LinearRegression, "LinearRegression",
                               TAVELO_LINREG_BATCH_POINT(end))
};

// Time series forecast: the fitted line one position past the newest.
class Tsf {
public:
    static Result<Tsf> create(std::uint64_t period);
    TAVELO_LINREG_CLASS_COMMON(Tsf, "TSF",
                               TAVELO_LINREG_BATCH_POINT(forecast))
};

// The fitted line at the oldest position.
class LinearregIntercept {
public:
    static Result<LinearregIntercept> create(std::uint64_t period);
    TAVELO_LINREG_CLASS_COMMON(LinearregIntercept, "LINEARREG_INTERCEPT",
                               TAVELO_LINREG_BATCH_POINT(start))
};

// The slope of the fitted line, per position.
class LinRegSlope {
public:
    static Result<LinRegSlope> create(std::uint64_t period);
    TAVELO_LINREG_CLASS_COMMON(LinRegSlope, "LinRegSlope",
                               TAVELO_LINREG_BATCH_POINT(slope))
};

// The slope of the fitted line as an angle in degrees.
class LinRegAngle {
public:
    static Result<LinRegAngle> create(std::uint64_t period);
    TAVELO_LINREG_CLASS_COMMON(LinRegAngle, "LinRegAngle",
                               TAVELO_LINREG_BATCH_POINT(angle))
};

#undef TAVELO_LINREG_CLASS_COMMON
#undef TAVELO_LINREG_BATCH_POINT

}  // namespace tavelo
