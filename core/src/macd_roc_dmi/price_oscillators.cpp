#include "tavelo/macd_roc_dmi/price_oscillators.hpp"

#include <cmath>
#include <type_traits>

#include "tavelo/blocks/fma_run.hpp"
#include "tavelo/blocks/quick_chunks.hpp"
#include "tavelo/blocks/steady_batch.hpp"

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

// The seeded fast and slow averages over x[i .. len): out[k] = value(fast,
// slow) after each finite input, NaN for the others (which change nothing);
// answers the last value, none without one. A chunk at a time without a test
// (a non-finite input leaves an average non-finite for good, so finite
// averages after the chunk mean every input was finite), else again with it.
template <class Value>
OptDouble spread_steady(EmaState& fast, EmaState& slow, std::span<const double> x,
                                    std::span<double> out, std::size_t i, std::size_t len,
                                    Value&& value) {
    return fma_run([&] {
        const double af = fast.alpha, bf = fast.one_minus_alpha;
        const double as = slow.alpha, bs = slow.one_minus_alpha;
        const double* const p = x.data();
        double* const o = out.data();
        struct Lines {
            double f, s;
            OptDouble last;
        } st{fast.value, slow.value, std::nullopt};
        quick_chunks(
            st, i, len,
            [&](Lines& c, std::size_t k0, std::size_t k1) {
                double f = c.f, s = c.s, r = 0.0;
                for (std::size_t k = k0; k < k1; ++k) {
                    f = std::fma(af, p[k], bf * f);
                    s = std::fma(as, p[k], bs * s);
                    r = value(f, s);
                    o[k] = r;
                }
                c = {f, s, r};
            },
            [](const Lines& c) { return finite(c.f) && finite(c.s); },
            [&](Lines& c, std::size_t k0, std::size_t k1) {
                double f = c.f, s = c.s;
                for (std::size_t k = k0; k < k1; ++k) {
                    const double v = p[k];
                    if (!finite(v)) {
                        o[k] = MISSING;
                        continue;
                    }
                    f = std::fma(af, v, bf * f);
                    s = std::fma(as, v, bs * s);
                    const double r = value(f, s);
                    c.last = r;
                    o[k] = r;
                }
                c.f = f;
                c.s = s;
            });
        fast.value = st.f;
        slow.value = st.s;
        return st.last;
    });
}

}  // namespace

// ------------------------------------------------------------ APO

Result<Apo> Apo::create(std::uint64_t fast, std::uint64_t slow) {
    if (auto ok = check_fast_slow(fast, slow, "APO fast period must be strictly less than slow");
        !ok)
        return fail(ok.error());
    return Apo(fast, slow);
}

OptDouble Apo::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto f = ema_stage_update(fast_ema_, x);
    const auto s = ema_stage_update(slow_ema_, x);
    if (!s || !f) return std::nullopt;
    return *f - *s;
}

// Once both averages are seeded: both steps with their values in locals.
void Apo::batch(std::span<const double> x, std::span<double> out) {
    steady_batch(
        x, out, [&] { return fast_ema_.seeded && slow_ema_.seeded; },
        [&](double v) { return update(v); },
        [&](std::size_t i, std::size_t len) {
            spread_steady(fast_ema_, slow_ema_, x, out, i, len,
                          [](double f, double s) { return f - s; });
        });
}

// ------------------------------------------------------------ PPO

Result<void> Ppo::check(std::uint64_t fast, std::uint64_t slow) {
    return check_fast_slow(fast, slow, PPO_ORDER_MESSAGE);
}

Result<Ppo> Ppo::create(std::uint64_t fast, std::uint64_t slow) {
    if (auto ok = check(fast, slow); !ok) return fail(ok.error());
    return Ppo(PpoState(fast, slow));
}

OptDouble Ppo::step(PpoState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const auto f = ema_stage_update(s.fast_ema, x);
    const auto sl = ema_stage_update(s.slow_ema, x);
    if (!sl || !f) return std::nullopt;
    const double r = (*sl == 0.0) ? 0.0 : (*f - *sl) * 100.0 / *sl;
    s.last = r;
    return r;
}

// Once both averages are seeded: the step with their values in locals.
void Ppo::batch(std::span<const double> x, std::span<double> out) {
    steady_batch(
        x, out, [&] { return s_.fast_ema.seeded && s_.slow_ema.seeded; },
        [&](double v) { return step(s_, v); },
        [&](std::size_t i, std::size_t len) {
            const auto last = spread_steady(s_.fast_ema, s_.slow_ema, x, out, i, len,
                                            [](double f, double s) {
                                                return (s == 0.0) ? 0.0 : (f - s) * 100.0 / s;
                                            });
            if (last) s_.last = last;
        });
}

// ------------------------------------------------------------ PpoHistogram

Result<PpoHistogram> PpoHistogram::create(std::uint64_t fast, std::uint64_t slow,
                                          std::uint64_t signal) {
    if (auto ok = check_period(signal); !ok) return fail(ok.error());
    if (auto ok = Ppo::check(fast, slow); !ok) return fail(ok.error());
    return PpoHistogram(fast, slow, signal);
}

OptDouble PpoHistogram::update(double x) {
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

OptDouble Trix::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (flat_) {
        const bool first = !run_.covers(1);
        flat_ = run_.push(x) > 1 || first;
    }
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
    const double r = (p == 0.0) ? 0.0 : (flat_ ? 0.0 : e - p) * 100.0 / p;
    previous_ = e;
    ready_ = true;
    return r;
}

// Once the third average is seeded and has a previous value: the step with
// the three averages and the previous value in locals, a chunk at a time
// without a test where the first two averages stay finite (a non-finite input
// or value leaves them non-finite for good, and the full step feeds the next
// average only finite ones). The test-free form runs the three averages a row
// apart from each other; each still takes the same values in the same order.
// While the series is flat from its start, the same loop answers 0 in the
// form update gives it.
void Trix::batch(std::span<const double> x, std::span<double> out) {
    const auto steady = [&](std::size_t i, std::size_t len, auto flat) {
        constexpr bool FLAT = decltype(flat)::value;
        if (i < len)
            fma_run([&] {
                const double a1 = first_.alpha, b1 = first_.one_minus_alpha;
                const double a2 = second_.alpha, b2 = second_.one_minus_alpha;
                const double a3 = third_.alpha, b3 = third_.one_minus_alpha;
                const double* const p = x.data();
                double* const o = out.data();
                struct Lines {
                    double e1, e2, e3, prev;
                    bool any;
                } st{first_.value, second_.value, third_.value, *previous_, false};
                quick_chunks(
                    st, i, len,
                    [&](Lines& c, std::size_t k0, std::size_t k1) {
                        double e1 = c.e1, e2 = c.e2, e3 = c.e3, prev = c.prev;
                        const auto answer = [&](std::size_t k) {
                            o[k] = (prev == 0.0) ? 0.0 : (FLAT ? 0.0 : e3 - prev) * 100.0 / prev;
                            prev = e3;
                        };
                        std::size_t k = k0;
                        if (k1 - k0 >= 3) {
                            // In one turn the third average takes row k - 2,
                            // the second row k - 1 and the first row k, each
                            // from the value the one before had after the
                            // turn before: a turn waits only on the last one,
                            // not on the whole chain of one row.
                            e1 = std::fma(a1, p[k], b1 * e1);
                            e2 = std::fma(a2, e1, b2 * e2);
                            e1 = std::fma(a1, p[k + 1], b1 * e1);
                            for (k += 2; k < k1; ++k) {
                                e3 = std::fma(a3, e2, b3 * e3);
                                e2 = std::fma(a2, e1, b2 * e2);
                                e1 = std::fma(a1, p[k], b1 * e1);
                                answer(k - 2);
                            }
                            e3 = std::fma(a3, e2, b3 * e3);
                            e2 = std::fma(a2, e1, b2 * e2);
                            answer(k1 - 2);
                            e3 = std::fma(a3, e2, b3 * e3);
                            answer(k1 - 1);
                        }
                        for (; k < k1; ++k) {
                            e1 = std::fma(a1, p[k], b1 * e1);
                            e2 = std::fma(a2, e1, b2 * e2);
                            e3 = std::fma(a3, e2, b3 * e3);
                            answer(k);
                        }
                        c = {e1, e2, e3, prev, true};
                    },
                    [](const Lines& c) { return finite(c.e1) && finite(c.e2); },
                    [&](Lines& c, std::size_t k0, std::size_t k1) {
                        double e1 = c.e1, e2 = c.e2, e3 = c.e3, prev = c.prev;
                        for (std::size_t k = k0; k < k1; ++k) {
                            const double v = p[k];
                            o[k] = MISSING;
                            if (!finite(v)) continue;
                            e1 = std::fma(a1, v, b1 * e1);
                            if (!finite(e1)) continue;
                            e2 = std::fma(a2, e1, b2 * e2);
                            if (!finite(e2)) continue;
                            e3 = std::fma(a3, e2, b3 * e3);
                            o[k] = (prev == 0.0) ? 0.0 : (FLAT ? 0.0 : e3 - prev) * 100.0 / prev;
                            prev = e3;
                            c.any = true;
                        }
                        c.e1 = e1;
                        c.e2 = e2;
                        c.e3 = e3;
                        c.prev = prev;
                    });
                first_.value = st.e1;
                second_.value = st.e2;
                third_.value = st.e3;
                previous_ = st.prev;
                if (st.any) ready_ = true;
            });
    };
    steady_batch(
        x, out, [&] { return third_.seeded && previous_.has_value(); },
        [&](double v) { return update(v); },
        [&](std::size_t i, std::size_t len) {
            std::size_t from = i;
            if (flat_) {
                // The inputs that keep it flat: equal to the run's value, or
                // not finite (which change nothing).
                std::uint64_t skipped = 0;
                while (from < len) {
                    if (x[from] == run_.last) {
                        from = equal_run_end(x.data(), from + 1, len);
                    } else if (!finite(x[from])) {
                        ++from;
                        ++skipped;
                    } else {
                        break;
                    }
                }
                if (from - i > skipped) run_.push_run(run_.last, from - i - skipped);
                steady(i, from, std::true_type{});
                if (from < len) {
                    flat_ = false;
                    run_.push(x[from]);
                }
            }
            steady(from, len, std::false_type{});
        });
}

void Trix::reset() {
    previous_.reset();
    first_.reset();
    second_.reset();
    third_.reset();
    ready_ = false;
    flat_ = true;
    run_.reset();
}

}  // namespace tavelo
