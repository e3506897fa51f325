#include "tavelo/macd_roc_dmi/price_oscillators.hpp"

namespace tavelo {

namespace {

Result<void> check_fast_slow(std::uint64_t fast, std::uint64_t slow, const char* order_message) {
    if (fast == 0) return fail(CoreError::period_zero());
    if (slow == 0) return fail(CoreError::period_zero());
    if (fast >= slow) return fail(CoreError::invalid_period(order_message));
    // fast < slow, so this bounds both windows.
    if (slow > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

constexpr const char* PPO_ORDER_MESSAGE = "PPO fast period must be < slow period";

}  // namespace

// ------------------------------------------------------------ APO

Result<Apo> Apo::create(std::uint64_t fast, std::uint64_t slow) {
    if (auto ok = check_fast_slow(fast, slow, "APO fast period must be strictly less than slow");
        !ok)
        return fail(ok.error());
    return Apo(fast, slow);
}

std::optional<double> Apo::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto f = ema_stage_update(fast_ema_, x);
    const auto s = ema_stage_update(slow_ema_, x);
    if (!s || !f) return std::nullopt;
    return *f - *s;
}

void Apo::batch(std::span<const double> x, std::span<double> out) { batch_driver(*this, x, out); }

// ------------------------------------------------------------ PPO

Result<void> Ppo::check(std::uint64_t fast, std::uint64_t slow) {
    return check_fast_slow(fast, slow, PPO_ORDER_MESSAGE);
}

Result<Ppo> Ppo::create(std::uint64_t fast, std::uint64_t slow) {
    if (auto ok = check(fast, slow); !ok) return fail(ok.error());
    return Ppo(PpoState(fast, slow));
}

std::optional<double> Ppo::step(PpoState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const auto f = ema_stage_update(s.fast_ema, x);
    const auto sl = ema_stage_update(s.slow_ema, x);
    if (!sl || !f) return std::nullopt;
    const double r = (*sl == 0.0) ? 0.0 : (*f - *sl) * 100.0 / *sl;
    s.last = r;
    return r;
}

void Ppo::batch(std::span<const double> x, std::span<double> out) { batch_driver(*this, x, out); }

// ------------------------------------------------------------ PpoHistogram

Result<PpoHistogram> PpoHistogram::create(std::uint64_t fast, std::uint64_t slow,
                                          std::uint64_t signal) {
    if (auto ok = check_period(signal); !ok) return fail(ok.error());
    if (auto ok = Ppo::check(fast, slow); !ok) return fail(ok.error());
    return PpoHistogram(fast, slow, signal);
}

std::optional<double> PpoHistogram::update(double x) {
    const auto p = Ppo::step(ppo_, x);
    if (!p || !finite(*p)) return std::nullopt;
    const auto g = ema_stage_update(signal_ema_, *p);
    if (!g) return std::nullopt;
    const double h = *p - *g;
    last_ = h;
    return h;
}

void PpoHistogram::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ------------------------------------------------------------ TRIX

Result<Trix> Trix::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Trix(period);
}

std::optional<double> Trix::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto e1 = ema_stage_update(first_, x);
    if (!e1 || !finite(*e1)) return std::nullopt;
    const auto e2 = ema_stage_update(second_, *e1);
    if (!e2 || !finite(*e2)) return std::nullopt;
    const auto e3 = ema_stage_update(third_, *e2);
    if (!e3) return std::nullopt;
    const double e = *e3;
    if (!previous_) {
        previous_ = e;
        return std::nullopt;
    }
    const double p = *previous_;
    const double r = (p == 0.0) ? 0.0 : (e - p) * 100.0 / p;
    previous_ = e;
    ready_ = true;
    return r;
}

void Trix::batch(std::span<const double> x, std::span<double> out) { batch_driver(*this, x, out); }

void Trix::reset() {
    previous_.reset();
    first_.reset();
    second_.reset();
    third_.reset();
    ready_ = false;
}

}  // namespace tavelo
