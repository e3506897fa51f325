/*
 * Wraps rolling least-squares fits as streaming objects: create checks the period and returns an
 * error or an object, and update feeds one input to the window state w_ and passes on a shared
 * routine's answer. The angle alone reworks that answer, from slope to degrees. State carries over
 * between calls, so inputs must come in series order.
 */
#include "tavelo/statistics/linear_regression.hpp"

#include <cmath>

namespace tavelo {

Result<void> check_linreg_period(std::uint64_t period, const char* message) {
    // A period of 0 also lands here and gets the caller's message; 2 is the least because one
    // point fixes no slope.
    if (period < 2) return fail(CoreError::invalid_period(message));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

Result<LinearRegression> LinearRegression::create(std::uint64_t period) {
    if (auto ok = check_linreg_period(period, "linear regression needs period >= 2"); !ok)
        return fail(ok.error());
    return LinearRegression(period);
}

OptDouble LinearRegression::update(double x) { return linreg_update(w_, x); }

Result<Tsf> Tsf::create(std::uint64_t period) {
    if (auto ok = check_linreg_period(period, "time series forecast needs period >= 2"); !ok)
        return fail(ok.error());
    return Tsf(period);
}

OptDouble Tsf::update(double x) { return tsf_update(w_, x); }

Result<LinearregIntercept> LinearregIntercept::create(std::uint64_t period) {
    if (auto ok = check_linreg_period(period, "linear regression intercept needs period >= 2");
        !ok)
        return fail(ok.error());
    return LinearregIntercept(period);
}

OptDouble LinearregIntercept::update(double x) {
    return linreg_intercept_update(w_, x);
}

Result<LinRegSlope> LinRegSlope::create(std::uint64_t period) {
    if (auto ok = check_linreg_period(period, "linear regression slope needs period >= 2"); !ok)
        return fail(ok.error());
    return LinRegSlope(period);
}

OptDouble LinRegSlope::update(double x) { return linreg_slope_update(w_, x); }

Result<LinRegAngle> LinRegAngle::create(std::uint64_t period) {
    if (auto ok = check_linreg_period(period, "linear regression slope needs period >= 2"); !ok)
        return fail(ok.error());
    return LinRegAngle(period);
}

OptDouble LinRegAngle::update(double x) {
    const auto m = linreg_slope_update(w_, x);
    if (!m) return std::nullopt;
    // atan answers in radians, hence the factor: a slope of 1 gives 45 degrees, a slope of -1
    // gives -45.
    return std::atan(*m) * 57.29577951308232;  // 180 / pi
}

}  // namespace tavelo
