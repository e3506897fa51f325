// Core error values, the window-length rule and the internal-failure exception.
//
// Indicator code never touches Python: a failure is a CoreError value carried in
// Result<T>; the binding layer turns it into ValueError with display() as text.
#pragma once

#include <cstdint>
#include <expected>
#include <new>
#include <stdexcept>
#include <string>

namespace tavelo {

// Largest window length any constructor accepts (2^24).
inline constexpr std::uint64_t MAX_PERIOD = 16'777'216;

inline constexpr const char* MAX_PERIOD_MESSAGE =
    "period exceeds the maximum supported window length (see MAX_PERIOD)";

struct CoreError {
    enum class Kind : std::uint8_t {
        PeriodZero,
        InvalidPeriod,
        NonFiniteInput,
        InvalidCandle,
        InvalidTick,
        NonPositiveMultiplier,
        InvalidOrderBook,
        InvalidTrade,
        InvalidDerivatives,
        InvalidCrossSection,
        InvalidParameter,
        // A whole input refused before anything was fed: the message alone,
        // no prefix (the bulk column checks).
        InputRefused,
    };

    Kind kind;
    // A constant text of the program for the nine kinds that carry a message;
    // nullptr for PeriodZero, NonFiniteInput and NonPositiveMultiplier.
    const char* message = nullptr;

    static constexpr CoreError period_zero() { return {Kind::PeriodZero, nullptr}; }
    static constexpr CoreError invalid_period(const char* m) { return {Kind::InvalidPeriod, m}; }
    static constexpr CoreError non_finite_input() { return {Kind::NonFiniteInput, nullptr}; }
    static constexpr CoreError invalid_candle(const char* m) { return {Kind::InvalidCandle, m}; }
    static constexpr CoreError invalid_tick(const char* m) { return {Kind::InvalidTick, m}; }
    static constexpr CoreError non_positive_multiplier() {
        return {Kind::NonPositiveMultiplier, nullptr};
    }
    static constexpr CoreError invalid_order_book(const char* m) {
        return {Kind::InvalidOrderBook, m};
    }
    static constexpr CoreError invalid_trade(const char* m) { return {Kind::InvalidTrade, m}; }
    static constexpr CoreError invalid_derivatives(const char* m) {
        return {Kind::InvalidDerivatives, m};
    }
    static constexpr CoreError invalid_cross_section(const char* m) {
        return {Kind::InvalidCrossSection, m};
    }
    static constexpr CoreError invalid_parameter(const char* m) {
        return {Kind::InvalidParameter, m};
    }
    static constexpr CoreError input_refused(const char* m) { return {Kind::InputRefused, m}; }

    // "invalid candle: high must be >= low", "period must be greater than zero", ...
    std::string display() const;
    // Kind name and fields, for internal-failure reports only:
    // PeriodZero, InvalidPeriod { message: "..." }.
    std::string debug() const;
    const char* kind_name() const;

    friend bool operator==(const CoreError& a, const CoreError& b);
};

template <class T>
using Result = std::expected<T, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(e); }

// A broken internal invariant. Caught only at the Python boundary, where it
// becomes PanicException (a BaseException subclass).
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& what) : std::runtime_error(what) {}
};

[[noreturn]] void panic(const std::string& message);

// An allocation that failed, with a text saying what it was for. Caught only
// at the Python boundary, where it becomes MemoryError carrying that text.
class AllocationFailure : public std::bad_alloc {
public:
    explicit AllocationFailure(const std::string& what) : what_(what) {}
    const char* what() const noexcept override { return what_.what(); }

private:
    std::runtime_error what_;  // holds the text; copies share it without allocating
};

// The window-length rule shared by every constructor that takes a window:
// 0 is PeriodZero, above MAX_PERIOD is InvalidPeriod.
inline Result<void> check_period(std::uint64_t period) {
    if (period == 0) return fail(CoreError::period_zero());
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

// Equal lengths of a batch's input and output; the default driver's assertion.
inline void check_batch_lengths(std::size_t n_in, std::size_t n_out) {
    if (n_in != n_out) panic("batch output length must equal input length");
}

}  // namespace tavelo
