/*
 * Turns a stream of closing prices into bars that depend on price movement alone: Renko bricks,
 * range bars, Kagi lines, point-and-figure columns and line-break lines. Each create function
 * checks its parameters, then update takes one close at a time, appends any finished rows to the
 * caller's Rows and moves the state that the next close is measured from. The first accepted close
 * only sets that state and yields no row. The batch functions run closes through the same update,
 * so they carry on from earlier calls and the order of closes matters.
 */
#include "tavelo/bars/close_bars.hpp"

#include <algorithm>
#include <cmath>

namespace tavelo {

// ------------------------------------------------------------------ RenkoBars

Result<RenkoBars> RenkoBars::create(double box_size) {
    if (auto r = check_positive_amount(box_size, "box_size must be finite and positive"); !r)
        return fail(r.error());
    return RenkoBars(box_size);
}

// Each pass measures the close from the last brick's close and makes one brick, until no more fit.
// Going on takes one box, turning takes two. With box 1, anchor 10 and direction 1, a close of
// 12.5 makes 10 to 11 and 11 to 12; the anchor stays at 12, not 12.5, so the next rising brick
// needs 13.
Result<void> RenkoBars::update(double x, Rows& out) {
    if (auto r = check_close(x); !r) return r;
    if (!has_anchor_) {
        anchor_ = x;
        has_anchor_ = true;
        return {};
    }
    // Bricks are made on copies of the anchor and direction and kept only when
    // the close is accepted as a whole.
    const std::size_t first_row = out.count();
    const double b = box_;
    const double b2 = box_ + box_;
    double a = anchor_;
    std::int8_t dir = direction_;
    std::size_t made = 0;
    for (;;) {
        double open = 0.0;
        double close = 0.0;
        std::int8_t d = 0;
        // Direction 0 means no brick exists yet, so the first one may go either way after a single
        // box.
        if (dir >= 0 && x >= a + b) {
            open = a;
            close = a + b;
            d = 1;
        } else if (dir == 0 && x <= a - b) {
            open = a;
            close = a - b;
            d = -1;
        } else if (dir == 1 && x <= a - b2) {
            // A turn opens one box back from the anchor, so the brick is still one box tall: with
            // box 1 and anchor 12, a close of 10 gives open 11 and close 10.
            open = a - b;
            close = a - b2;
            d = -1;
        } else if (dir == -1 && x <= a - b) {
            open = a;
            close = a - b;
            d = -1;
        } else if (dir == -1 && x >= a + b2) {
            open = a + b;
            close = a + b2;
            d = 1;
        } else {
            break;
        }
        // A brick that leaves the anchor where it was would repeat forever.
        if (close == a || ++made > MAX_BARS_PER_INPUT) {
            out.truncate(first_row);
            return fail(CoreError::invalid_candle(TOO_MANY_BARS));
        }
        out.push({open, close, static_cast<double>(d)});
        dir = d;
        a = close;
    }
    anchor_ = a;
    direction_ = dir;
    return {};
}

Result<void> RenkoBars::batch(std::span<const double> close, Rows& out) {
    return close_rows_batch([&](double x, Rows& o) { return update(x, o); }, close, out);
}

// ------------------------------------------------------------------ RangeBars

Result<RangeBars> RangeBars::create(double range) {
    if (auto r = check_positive_amount(range, "range must be finite and positive"); !r)
        return fail(r.error());
    return RangeBars(range);
}

// A turn needs no extra distance here, unlike Renko. With range 2 and anchor 10, a close of 15
// makes 10 to 12 and 12 to 14; from anchor 14 the next bar comes at 16 or at 12.
Result<void> RangeBars::update(double x, Rows& out) {
    if (auto r = check_close(x); !r) return r;
    if (!has_anchor_) {
        anchor_ = x;
        has_anchor_ = true;
        return {};
    }
    const std::size_t first_row = out.count();
    const double r = range_;
    double a = anchor_;
    std::size_t made = 0;
    // anchor_ is written only after both loops, so dropping the rows of this close is enough to
    // undo it.
    auto refuse = [&] {
        out.truncate(first_row);
        return fail(CoreError::invalid_candle(TOO_MANY_BARS));
    };
    while (x >= a + r) {
        const double next = a + r;
        if (next == a || ++made > MAX_BARS_PER_INPUT) return refuse();
        out.push({a, next, 1.0});
        a = next;
    }
    // After a rise the close is at or above the new anchor, so this loop adds bars only for a
    // fall.
    while (x <= a - r) {
        const double next = a - r;
        if (next == a || ++made > MAX_BARS_PER_INPUT) return refuse();
        out.push({a, next, -1.0});
        a = next;
    }
    anchor_ = a;
    return {};
}

Result<void> RangeBars::batch(std::span<const double> close, Rows& out) {
    return close_rows_batch([&](double x, Rows& o) { return update(x, o); }, close, out);
}

// ------------------------------------------------------------------- KagiBars

Result<KagiBars> KagiBars::create(double reversal) {
    if (auto r = check_positive_amount(reversal, "reversal must be finite and positive"); !r)
        return fail(r.error());
    return KagiBars(reversal);
}

// A line is written only when the opposite move completes it; until then it lives in start_ and
// extreme_. With reversal 2, the closes 10, 13, 12, 11 write nothing until 11, which pushes {10,
// 13, 1} and begins a falling line from 13 with its extreme at 11.
Result<void> KagiBars::update(double x, Rows& out) {
    if (auto r = check_close(x); !r) return r;
    if (!started_) {
        started_ = true;
        extreme_ = start_ = x;
        return {};
    }
    switch (direction_) {
        case 0:
            // The first direction comes from any change at all, without the reversal amount; equal
            // closes leave it undecided.
            if (x > extreme_) {
                direction_ = 1;
                extreme_ = x;
            } else if (x < extreme_) {
                direction_ = -1;
                extreme_ = x;
            }
            break;
        case 1:
            if (x > extreme_) {
                extreme_ = x;
            } else if (x <= extreme_ - reversal_) {
                out.push({start_, extreme_, 1.0});
                // The new line starts where the old one ended, so start_ must take the old extreme
                // before extreme_ is overwritten.
                start_ = extreme_;
                direction_ = -1;
                extreme_ = x;
            }
            break;
        // Direction -1 mirrors the rising case, with extreme_ now the lowest close of the line.
        default:
            if (x < extreme_) {
                extreme_ = x;
            } else if (x >= extreme_ + reversal_) {
                out.push({start_, extreme_, -1.0});
                start_ = extreme_;
                direction_ = 1;
                extreme_ = x;
            }
            break;
    }
    return {};
}

Result<void> KagiBars::batch(std::span<const double> close, Rows& out) {
    return close_rows_batch([&](double x, Rows& o) { return update(x, o); }, close, out);
}

// --------------------------------------------------------- PointAndFigureBars

Result<PointAndFigureBars> PointAndFigureBars::create(double box_size, std::uint64_t reversal) {
    if (auto r = check_positive_amount(box_size, "box_size must be finite and positive"); !r)
        return fail(r.error());
    if (auto r = check_period(reversal); !r) return fail(r.error());
    return PointAndFigureBars(box_size, reversal);
}

// Columns are tracked on prices snapped to the box grid, and a row {direction, high, low} is
// written only when a reversal ends the column.
Result<void> PointAndFigureBars::update(double x, Rows& out) {
    if (auto r = check_close(x); !r) return r;
    const double s = box_;
    // Snapping goes down to a multiple of the box: with box 2, a close of 15.7 counts as 14, so
    // moves inside a box change nothing.
    const double p = std::floor(x / s) * s;
    // The division can overflow for a very small box, so this is checked before any state changes.
    if (!std::isfinite(p)) return fail(CoreError::invalid_candle(SNAP_OVERFLOW));
    const double reach = static_cast<double>(reversal_) * s;
    if (!started_) {
        started_ = true;
        high_ = low_ = p;
        return {};
    }
    switch (direction_) {
        case 0:
            // The first column needs one box rather than the full reach, and its other end stays
            // at the first snapped price.
            if (p >= high_ + s) {
                direction_ = 1;
                high_ = p;
            } else if (p <= low_ - s) {
                direction_ = -1;
                low_ = p;
            }
            break;
        case 1:
            if (p > high_) {
                high_ = p;
            } else if (p <= high_ - reach) {
                out.push({1.0, high_, low_});
                direction_ = -1;
                // The new column begins one box inside the old one. With box 1 and reversal 3, a
                // column from 10 to 15 ends when the price snaps to 12: the row is {1, 15, 10} and
                // the new column spans 14 down to 12.
                high_ = high_ - s;
                low_ = p;
            }
            break;
        default:
            if (p < low_) {
                low_ = p;
            } else if (p >= low_ + reach) {
                out.push({-1.0, high_, low_});
                direction_ = 1;
                low_ = low_ + s;
                high_ = p;
            }
            break;
    }
    return {};
}

Result<void> PointAndFigureBars::batch(std::span<const double> close, Rows& out) {
    return close_rows_batch([&](double x, Rows& o) { return update(x, o); }, close, out);
}

// --------------------------------------------------------- ThreeLineBreakBars

Result<ThreeLineBreakBars> ThreeLineBreakBars::create(std::uint64_t lines) {
    if (auto r = check_period(lines); !r) return fail(r.error());
    return ThreeLineBreakBars(lines);
}

// The oldest line leaves before the new one enters, so recent_ holds no more than lines_ lines,
// the window a reversal has to break.
void ThreeLineBreakBars::draw(double open, double close, std::int8_t direction, Rows& out) {
    if (recent_.size() == lines_) recent_.pop_front();
    recent_.push_back({open, close, direction});
    out.push({open, close, static_cast<double>(direction)});
}

Result<void> ThreeLineBreakBars::update(double x, Rows& out) {
    if (auto r = check_close(x); !r) return r;
    // Before the first line, closes are compared with the first one, which stays the reference
    // until a close differs from it.
    if (recent_.empty()) {
        if (!started_) {
            started_ = true;
            first_ = x;
        } else if (x > first_) {
            draw(first_, x, 1, out);
        } else if (x < first_) {
            draw(first_, x, -1, out);
        }
        return {};
    }
    // newest must not be used after draw, which can drop the very line it refers to when lines_ is
    // 1.
    const Line& newest = recent_.back();
    const double c = newest.close;
    if (newest.direction == 1) {
        if (x > c) {
            draw(c, x, 1, out);
        } else {
            double lowest = std::min(recent_.front().open, recent_.front().close);
            for (const Line& l : recent_) lowest = std::min(lowest, std::min(l.open, l.close));
            if (x < lowest) draw(c, x, -1, out);
        }
    } else {
        if (x < c) {
            draw(c, x, -1, out);
        } else {
            // The mirror case: a rise must exceed the highest end of the kept lines, and equalling
            // it draws nothing.
            double highest = std::max(recent_.front().open, recent_.front().close);
            for (const Line& l : recent_) highest = std::max(highest, std::max(l.open, l.close));
            if (x > highest) draw(c, x, 1, out);
        }
    }
    return {};
}

Result<void> ThreeLineBreakBars::batch(std::span<const double> close, Rows& out) {
    return close_rows_batch([&](double x, Rows& o) { return update(x, o); }, close, out);
}

}  // namespace tavelo
