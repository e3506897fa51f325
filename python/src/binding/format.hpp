// Text formatting for reprs: "{}" placeholders filled in order. Floats print as
// the shortest decimal that reads back to the same float64, positional, with
// no fractional part when integral ("0.85", "6", "0"); "-0", "NaN", "inf".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavelo::py {

std::string fmt_float(double v);

inline std::string fmt_arg(double v) { return fmt_float(v); }
inline std::string fmt_arg(bool v) { return v ? "true" : "false"; }
inline std::string fmt_arg(const char* v) { return v; }
inline std::string fmt_arg(const std::string& v) { return v; }
template <class T>
    requires std::is_integral_v<T>
std::string fmt_arg(T v) {
    return std::to_string(v);
}

inline void fmt_into(std::string& out, std::string_view f) { out.append(f); }
template <class A, class... R>
void fmt_into(std::string& out, std::string_view f, const A& a, const R&... rest) {
    auto p = f.find("{}");
    if (p == std::string_view::npos) {
        out.append(f);
        return;
    }
    out.append(f.substr(0, p));
    out.append(fmt_arg(a));
    fmt_into(out, f.substr(p + 2), rest...);
}

template <class... A>
std::string fmt(std::string_view f, const A&... a) {
    std::string out;
    fmt_into(out, f, a...);
    return out;
}

}  // namespace tavelo::py
