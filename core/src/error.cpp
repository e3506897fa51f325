/*
 * Renders a CoreError as text, compares two of them and raises a Panic. An error is a kind plus an
 * optional C string; display builds a readable sentence from them, and debug builds a structured
 * form around kind_name.
 */
#include "tavelo/error.hpp"

#include <cstring>

namespace tavelo {

namespace {
const char* prefix(CoreError::Kind k) {
    using K = CoreError::Kind;
    switch (k) {
        case K::InvalidPeriod: return "invalid period: ";
        case K::InvalidCandle: return "invalid candle: ";
        case K::InvalidTick: return "invalid tick: ";
        case K::InvalidOrderBook: return "invalid order book: ";
        case K::InvalidTrade: return "invalid trade: ";
        case K::InvalidDerivatives: return "invalid derivatives tick: ";
        case K::InvalidCrossSection: return "invalid cross-section: ";
        case K::InvalidParameter: return "invalid parameter: ";
        // Reached by the kinds whose display text is fixed and by InputRefused, which therefore
        // shows its message without a prefix.
        default: return "";
    }
}
}  // namespace

const char* CoreError::kind_name() const {
    switch (kind) {
        case Kind::PeriodZero: return "PeriodZero";
        case Kind::InvalidPeriod: return "InvalidPeriod";
        case Kind::NonFiniteInput: return "NonFiniteInput";
        case Kind::InvalidCandle: return "InvalidCandle";
        case Kind::InvalidTick: return "InvalidTick";
        case Kind::NonPositiveMultiplier: return "NonPositiveMultiplier";
        case Kind::InvalidOrderBook: return "InvalidOrderBook";
        case Kind::InvalidTrade: return "InvalidTrade";
        case Kind::InvalidDerivatives: return "InvalidDerivatives";
        case Kind::InvalidCrossSection: return "InvalidCrossSection";
        case Kind::InvalidParameter: return "InvalidParameter";
        case Kind::InputRefused: return "InputRefused";
    }
    // Reached only by a value outside the cases above. Having no default lets a compiler warn when
    // a new kind is not handled.
    return "?";
}

std::string CoreError::display() const {
    switch (kind) {
        case Kind::PeriodZero: return "period must be greater than zero";
        case Kind::NonFiniteInput: return "input value must be finite (got NaN or infinity)";
        case Kind::NonPositiveMultiplier: return "multiplier must be greater than zero";
        // A null message becomes an empty string, as std::string cannot be built from a null
        // pointer.
        default: return std::string(prefix(kind)) + (message ? message : "");
    }
}

std::string CoreError::debug() const {
    if (kind == Kind::PeriodZero || kind == Kind::NonFiniteInput ||
        kind == Kind::NonPositiveMultiplier)
        return kind_name();
    std::string out = std::string(kind_name()) + " { message: \"";
    for (const char* p = message ? message : ""; *p; ++p) {
        // Quotes and backslashes are escaped so that the quoted message keeps clear ends: a"b is
        // written as a\"b. Other characters pass unchanged.
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\" }";
}

bool operator==(const CoreError& a, const CoreError& b) {
    if (a.kind != b.kind) return false;
    // Equal pointers also cover two null messages. Below, a single null makes the errors unequal
    // before strcmp could read it.
    if (a.message == b.message) return true;
    return a.message && b.message && std::strcmp(a.message, b.message) == 0;
}

void panic(const std::string& message) { throw Panic(message); }

}  // namespace tavelo
