#include "tavelo/blocks/linreg_window.hpp"

#include <cmath>

#include "tavelo/blocks/recentered_sums.hpp"

namespace tavelo {

// The re-centring of the window's sums (the count and the lap's budget of early
// re-centrings restarted with `restart`), sum_id re-summed about the new K in
// the same pass, oldest first.
void linreg_refresh(LinRegWindow& w, bool restart) {
    double acc = 0.0;
    double h = 0.0;
    recentered_refresh<2>(w.sums, w.window, [&](double diff) {
        acc += h * diff;
        h += 1.0;
    });
    if (restart) {
        w.sums.updates_since_recentre = 0;
        w.sums.early_recentres = 0;
    }
    w.sum_id = acc;
}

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
        linreg_refresh(w, true);
    } else if (s.run == w.period) {
        // Equal values fill the window: re-centred on that value, every sum is
        // exactly 0.0 rather than the residue of the values that left.
        linreg_refresh(w, false);
    } else if (s.huge_terms == 0 && !(recentered_finite<2>(s) && std::isfinite(w.sum_id))) {
        // Overflowed sums are rebuilt from the window once the values that
        // overflowed them have left.
        linreg_refresh(w, false);
    } else if (s.huge_terms == 0 &&
               recentre_early<2>(s, static_cast<double>(w.window.size()))) [[unlikely]] {
        // A bad print has left, or the window has moved far from K: the sums
        // are made exact again before they answer (or marked lost, the lap's
        // budget spent).
        linreg_refresh(w, false);
    }
    return true;
}

bool linreg_answers(LinRegWindow& w, double x) {
    return linreg_push(w, x) && w.full() && !w.sums.lost;
}

LinRegLine linreg_line(const LinRegWindow& w) {
    const double dn = static_cast<double>(w.period);
    const double m = (dn * w.sum_id - w.sum_x * w.sums.s1) / w.x_denominator;
    const double b = (w.sums.s1 - w.sum_x * m) / dn;
    return {m, b};
}

OptDouble linreg_update(LinRegWindow& w, double x) {
    if (!linreg_answers(w, x)) return std::nullopt;
    const LinRegLine l = linreg_line(w);
    const double dn = static_cast<double>(w.period);
    return (dn - 1.0) * l.slope + (w.sums.reference + l.offset);
}

OptDouble tsf_update(LinRegWindow& w, double x) {
    if (!linreg_answers(w, x)) return std::nullopt;
    const LinRegLine l = linreg_line(w);
    const double dn = static_cast<double>(w.period);
    return l.slope * dn + (w.sums.reference + l.offset);
}

OptDouble linreg_intercept_update(LinRegWindow& w, double x) {
    if (!linreg_answers(w, x)) return std::nullopt;
    const LinRegLine l = linreg_line(w);
    return w.sums.reference + l.offset;
}

OptDouble linreg_slope_update(LinRegWindow& w, double x) {
    if (!linreg_answers(w, x)) return std::nullopt;
    return linreg_line(w).slope;
}

}  // namespace tavelo
