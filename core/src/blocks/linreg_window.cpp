#include "tavelo/blocks/linreg_window.hpp"

#include <cmath>

#include "tavelo/blocks/batch_locals.hpp"

#include "tavelo/indicator.hpp"

namespace tavelo {

namespace {

// The re-centring of the window's sums (the count restarted with `restart`),
// sum_id re-summed about the new K in the same pass, oldest first.
void refresh_window(LinRegWindow& w, bool restart) {
    double acc = 0.0;
    double h = 0.0;
    recentered_refresh<2>(w.sums, w.window, [&](double diff) {
        acc += h * diff;
        h += 1.0;
    });
    if (restart) w.sums.updates_since_recentre = 0;
    w.sum_id = acc;
}

}  // namespace

LinRegWindow::LinRegWindow(std::uint64_t n) : window(n), period(n) {
    const double dn = static_cast<double>(n);
    const double t = (dn - 1.0) * dn;
    sum_x = t * 0.5;
    x_denominator = ((((dn + dn) - 1.0) * t) / 6.0) * dn - sum_x * sum_x;
}

bool linreg_push(LinRegWindow& w, double x) {
    if (!std::isfinite(x)) return false;
    RecenteredSums& s = w.sums;
    if (w.window.full()) {
        // Every remaining value moves down one position, which lowers sum_id by
        // the sum of the remaining offsets.
        const double v_old = w.window.front();
        w.window.pop_front();
        const double d_old = v_old - s.reference;
        w.sum_id = d_old + (w.sum_id - s.s1);
        recentered_remove<2>(s, v_old);
    }
    const std::size_t i = w.window.size();
    w.window.push_back(x);
    recentered_add<2>(s, x);
    const double d = x - s.reference;
    w.sum_id = w.sum_id + static_cast<double>(i) * d;
    // Only zero offsets held: the weighted sum is exactly zero as well.
    if (s.nonzero_terms == 0) w.sum_id = 0.0;
    s.updates_since_recentre += 1;
    if (s.updates_since_recentre == w.period) {
        refresh_window(w, true);
    } else if (s.run == w.period) {
        // Equal values fill the window: re-centred on that value, every sum is
        // exactly 0.0 rather than the residue of the values that left.
        refresh_window(w, false);
    } else if (s.huge_terms == 0 && !(recentered_finite<2>(s) && std::isfinite(w.sum_id))) {
        // Overflowed sums are rebuilt from the window once the values that
        // overflowed them have left.
        refresh_window(w, false);
    }
    return true;
}

LinRegLine linreg_line(const LinRegWindow& w) {
    const double dn = static_cast<double>(w.period);
    const double m = (dn * w.sum_id - w.sum_x * w.sums.s1) / w.x_denominator;
    const double b = (w.sums.s1 - w.sum_x * m) / dn;
    return {m, b};
}

std::optional<double> linreg_update(LinRegWindow& w, double x) {
    if (!linreg_push(w, x) || !w.full()) return std::nullopt;
    const LinRegLine l = linreg_line(w);
    const double dn = static_cast<double>(w.period);
    return (dn - 1.0) * l.slope + (w.sums.reference + l.offset);
}

std::optional<double> tsf_update(LinRegWindow& w, double x) {
    if (!linreg_push(w, x) || !w.full()) return std::nullopt;
    const LinRegLine l = linreg_line(w);
    const double dn = static_cast<double>(w.period);
    return l.slope * dn + (w.sums.reference + l.offset);
}

std::optional<double> linreg_intercept_update(LinRegWindow& w, double x) {
    if (!linreg_push(w, x) || !w.full()) return std::nullopt;
    const LinRegLine l = linreg_line(w);
    return w.sums.reference + l.offset;
}

std::optional<double> linreg_slope_update(LinRegWindow& w, double x) {
    if (!linreg_push(w, x) || !w.full()) return std::nullopt;
    return linreg_line(w).slope;
}

namespace {

// linreg_push and the chosen answer over a column, the sums held in locals and
// written back only around the re-summations (which run the shared steps).
template <LinRegPoint P>
void linreg_run(LinRegWindow& w, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    FixedRing<double>& ring = w.window;
    double* const buf = ring.data();
    const std::size_t cap = ring.capacity();
    std::size_t head = ring.head(), len = ring.size();
    RecenteredSums& s = w.sums;
    const std::uint64_t n = w.period;
    const double dn = static_cast<double>(n);
    const double sum_x = w.sum_x;
    const double x_den = w.x_denominator;
    double k = s.reference, s1 = s.s1, s2 = s.s2, sum_id = w.sum_id, last = s.last;
    bool ref_set = s.reference_set;
    std::uint64_t since = s.updates_since_recentre, nonzero = s.nonzero_terms,
                  huge = s.huge_terms, run = s.run;
    const auto store = [&] {
        s.reference = k;
        s.reference_set = ref_set;
        s.s1 = s1;
        s.s2 = s2;
        s.updates_since_recentre = since;
        s.nonzero_terms = nonzero;
        s.huge_terms = huge;
        s.last = last;
        s.run = run;
        w.sum_id = sum_id;
        ring.set_indices(head, len);
    };
    const auto load = [&] {
        k = s.reference;
        s1 = s.s1;
        s2 = s.s2;
        nonzero = s.nonzero_terms;
        since = s.updates_since_recentre;
        sum_id = w.sum_id;
    };
    for (std::size_t t = 0; t < x.size(); ++t) {
        const double v = x[t];
        if (!std::isfinite(v)) {
            out[t] = MISSING;
            continue;
        }
        // The new value's position: the oldest leaves a full window first.
        const std::size_t i = len == cap ? cap - 1 : len;
        double v_old = 0.0;
        if (ring_push_local(buf, cap, head, len, v, v_old)) {
            const double d_old = v_old - k;
            sum_id = d_old + (sum_id - s1);
            s1 = s1 - d_old;
            s2 = s2 - d_old * d_old;
            if (d_old != 0.0) nonzero -= 1;
            if (huge_value<2>(v_old)) huge -= 1;
        }
        if (!ref_set) {
            k = v;
            ref_set = true;
        }
        const double d = v - k;
        s1 = s1 + d;
        s2 = s2 + d * d;
        if (d != 0.0) nonzero += 1;
        if (huge_value<2>(v)) huge += 1;
        detail::count_run(run, last, v);
        if (nonzero == 0) {
            s1 = 0.0;
            s2 = 0.0;
        }
        sum_id = sum_id + static_cast<double>(i) * d;
        if (nonzero == 0) sum_id = 0.0;
        since += 1;
        if (since == n) {
            store();
            refresh_window(w, true);
            load();
        } else if (run == n ||
                   (huge == 0 && !(std::isfinite(k) && std::isfinite(s1) &&
                                   std::isfinite(s2) && std::isfinite(sum_id)))) {
            store();
            refresh_window(w, false);
            load();
        }
        if (len != cap) {
            out[t] = MISSING;
            continue;
        }
        const double m = (dn * sum_id - sum_x * s1) / x_den;
        if constexpr (P == LinRegPoint::slope) {
            out[t] = m;
        } else if constexpr (P == LinRegPoint::angle) {
            out[t] = std::atan(m) * 57.29577951308232;
        } else {
            const double b = (s1 - sum_x * m) / dn;
            if constexpr (P == LinRegPoint::end) out[t] = (dn - 1.0) * m + (k + b);
            if constexpr (P == LinRegPoint::forecast) out[t] = m * dn + (k + b);
            if constexpr (P == LinRegPoint::start) out[t] = k + b;
        }
    }
    store();
}

}  // namespace

void linreg_batch(LinRegWindow& w, LinRegPoint point, std::span<const double> x,
                  std::span<double> out) {
    switch (point) {
        case LinRegPoint::end: return linreg_run<LinRegPoint::end>(w, x, out);
        case LinRegPoint::forecast: return linreg_run<LinRegPoint::forecast>(w, x, out);
        case LinRegPoint::start: return linreg_run<LinRegPoint::start>(w, x, out);
        case LinRegPoint::slope: return linreg_run<LinRegPoint::slope>(w, x, out);
        case LinRegPoint::angle: return linreg_run<LinRegPoint::angle>(w, x, out);
    }
}

}  // namespace tavelo
