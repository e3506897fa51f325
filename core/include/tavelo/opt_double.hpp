// OptDouble: a float or none, the answer of a step.
//
// It behaves as std::optional<double> does where the steps use it; the
// difference is the flag, a whole 64-bit word instead of one byte. Both are
// returned in two registers, but GCC builds a std::optional<double> on the
// stack first and reads it back: the one-byte store of its flag, then an
// eight-byte load over it, which the processor cannot forward from the store
// and waits out on every return (measured: 2 to 11 ns of an update called
// from Python, 13 ns of each warm-up step of a batch). A full-width flag is
// written and read whole, so the answer comes back without touching memory.
#pragma once

#include <cstdint>
#include <optional>

namespace tavelo {

class OptDouble {
public:
    using value_type = double;

    constexpr OptDouble() noexcept = default;
    constexpr OptDouble(std::nullopt_t) noexcept {}
    constexpr OptDouble(double v) noexcept : value_(v), has_(1) {}

    constexpr OptDouble& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }
    constexpr OptDouble& operator=(double v) noexcept {
        value_ = v;
        has_ = 1;
        return *this;
    }

    constexpr bool has_value() const noexcept { return has_ != 0; }
    constexpr explicit operator bool() const noexcept { return has_ != 0; }

    // As std::optional: reading the value of none is the caller's fault,
    // except through value(), which throws.
    constexpr double operator*() const noexcept { return value_; }
    constexpr double& operator*() noexcept { return value_; }
    constexpr double value() const {
        if (has_ == 0) throw std::bad_optional_access();
        return value_;
    }
    constexpr double value_or(double other) const noexcept { return has_ != 0 ? value_ : other; }

    constexpr void reset() noexcept {
        value_ = 0.0;
        has_ = 0;
    }
    constexpr double& emplace(double v) noexcept {
        value_ = v;
        has_ = 1;
        return value_;
    }

    // Equal as std::optional: both none, or both values and equal as floats.
    friend constexpr bool operator==(const OptDouble& a, const OptDouble& b) noexcept {
        return a.has_ == b.has_ && (a.has_ == 0 || a.value_ == b.value_);
    }
    friend constexpr bool operator==(const OptDouble& a, std::nullopt_t) noexcept {
        return a.has_ == 0;
    }
    friend constexpr bool operator==(const OptDouble& a, double b) noexcept {
        return a.has_ != 0 && a.value_ == b;
    }

private:
    double value_ = 0.0;
    std::uint64_t has_ = 0;
};

}  // namespace tavelo
