// The bar builders driven by closing prices alone: Renko bricks, range bars,
// Kagi segments, point-and-figure columns and line-break lines. Each close
// completes zero or more bars; only completed bars are answered, as rows of
// three values (integer members as exact floats), appended to a BarRows.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "tavelo/blocks/bar_rows.hpp"

namespace tavelo {

// Bricks of `box_size`; a reversal needs two boxes against the last brick.
class RenkoBars {
public:
    static constexpr std::size_t WIDTH = 3;
    static constexpr unsigned INT_COLUMNS = 0b100;  // direction
    using Rows = BarRows<WIDTH>;

    static Result<RenkoBars> create(double box_size);

    // Appends the bricks this close completes (open, close, direction). A
    // non-finite close, or one that would complete more than
    // MAX_BARS_PER_INPUT bricks, is refused and changes nothing.
    Result<void> update(double close, Rows& out);
    Result<void> batch(std::span<const double> close, Rows& out);
    void reset() {
        has_anchor_ = false;
        anchor_ = 0.0;
        direction_ = 0;
    }
    const char* name() const { return "RenkoBars"; }
    double box_size() const { return box_; }

private:
    explicit RenkoBars(double box) : box_(box) {}
    double box_;
    bool has_anchor_ = false;
    double anchor_ = 0.0;        // the first close, then the close of the last brick
    std::int8_t direction_ = 0;  // of the last brick; 0 before the first
};

// Bars of `range`; a reversal needs one range from the last bar's close.
class RangeBars {
public:
    static constexpr std::size_t WIDTH = 3;
    static constexpr unsigned INT_COLUMNS = 0b100;
    using Rows = BarRows<WIDTH>;

    static Result<RangeBars> create(double range);

    Result<void> update(double close, Rows& out);
    Result<void> batch(std::span<const double> close, Rows& out);
    void reset() {
        has_anchor_ = false;
        anchor_ = 0.0;
    }
    const char* name() const { return "RangeBars"; }
    double range() const { return range_; }

private:
    explicit RangeBars(double range) : range_(range) {}
    double range_;
    bool has_anchor_ = false;
    double anchor_ = 0.0;
};

// Kagi segments (start, end, direction): a segment completes when the close
// turns back from its extreme by at least `reversal` price units.
class KagiBars {
public:
    static constexpr std::size_t WIDTH = 3;
    static constexpr unsigned INT_COLUMNS = 0b100;
    using Rows = BarRows<WIDTH>;

    static Result<KagiBars> create(double reversal);

    Result<void> update(double close, Rows& out);
    Result<void> batch(std::span<const double> close, Rows& out);
    void reset() {
        started_ = false;
        extreme_ = start_ = 0.0;
        direction_ = 0;
    }
    const char* name() const { return "KagiBars"; }
    double reversal() const { return reversal_; }

private:
    explicit KagiBars(double reversal) : reversal_(reversal) {}
    double reversal_;
    bool started_ = false;
    double extreme_ = 0.0;  // running end of the forming segment
    double start_ = 0.0;    // where the forming segment began
    std::int8_t direction_ = 0;
};

// Point-and-figure columns (direction, high, low) on a grid of `box_size`; a
// column completes when the snapped close turns back `reversal` boxes.
class PointAndFigureBars {
public:
    static constexpr std::size_t WIDTH = 3;
    static constexpr unsigned INT_COLUMNS = 0b001;
    using Rows = BarRows<WIDTH>;
    // A close whose place on the box grid is beyond the float range.
    static constexpr const char* SNAP_OVERFLOW = "close is too large for the box size";

    static Result<PointAndFigureBars> create(double box_size, std::uint64_t reversal);

    Result<void> update(double close, Rows& out);
    Result<void> batch(std::span<const double> close, Rows& out);
    void reset() {
        started_ = false;
        high_ = low_ = 0.0;
        direction_ = 0;
    }
    const char* name() const { return "PointAndFigureBars"; }
    double box_size() const { return box_; }
    std::uint64_t reversal() const { return reversal_; }

private:
    PointAndFigureBars(double box, std::uint64_t reversal) : box_(box), reversal_(reversal) {}
    double box_;
    std::uint64_t reversal_;
    bool started_ = false;
    double high_ = 0.0;
    double low_ = 0.0;
    std::int8_t direction_ = 0;
};

// Line-break lines (open, close, direction): a close beyond the newest line
// extends the chart, a close beyond the extreme of the last `lines` lines
// reverses it.
class ThreeLineBreakBars {
public:
    static constexpr std::size_t WIDTH = 3;
    static constexpr unsigned INT_COLUMNS = 0b100;
    using Rows = BarRows<WIDTH>;

    static Result<ThreeLineBreakBars> create(std::uint64_t lines);

    Result<void> update(double close, Rows& out);
    Result<void> batch(std::span<const double> close, Rows& out);
    void reset() {
        started_ = false;
        first_ = 0.0;
        recent_.clear();
    }
    const char* name() const { return "ThreeLineBreakBars"; }
    std::uint64_t lines() const { return lines_; }

private:
    struct Line {
        double open;
        double close;
        std::int8_t direction;
    };
    explicit ThreeLineBreakBars(std::uint64_t lines) : lines_(lines) {}
    void draw(double open, double close, std::int8_t direction, Rows& out);

    std::uint64_t lines_;
    bool started_ = false;
    double first_ = 0.0;
    // The newest `lines_` lines, oldest first. Grown as lines are drawn rather
    // than allocated for `lines_` up front: a large setting costs nothing until used.
    std::deque<Line> recent_;
};

}  // namespace tavelo
