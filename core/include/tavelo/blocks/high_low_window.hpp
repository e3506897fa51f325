// The highest high and the lowest low of the last `w` bars, with the index of
// the bar holding each. Each extreme is kept as (value, bar index) and the window
// is rescanned only when the bar holding it leaves, so a bar costs O(1) unless
// its extreme just left. Ties go to the newest or to the oldest of the equal
// values (a parameter per side); -0.0 and 0.0 are equal values, and the value
// answered is the one the chosen bar holds.
//
// Bars are fed one at a time (push), or as a column batch: push_columns over
// runs of bars 0, 1, ... of the columns in order, then end_columns.
// A column bar whose window lies inside the columns is rescanned there; the
// held rings are brought up to date at the end. Both ways answer the same
// extremes and leave the same state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/window_extremes.hpp"

namespace tavelo {

enum class Ties { oldest, newest };

namespace detail {

// One side: the largest value (Highest) or the smallest.
template <bool Highest, Ties T>
struct RunningExtreme {
    double value = Highest ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
    std::uint64_t at = 0;  // index of the bar holding `value`

    // Whether x, newer than the holder of cur, takes its place.
    static bool takes(double x, double cur) {
        if constexpr (Highest) {
            if constexpr (T == Ties::newest) return x >= cur;
            else return x > cur;
        } else {
            if constexpr (T == Ties::newest) return x <= cur;
            else return x < cur;
        }
    }
    void reset() { *this = RunningExtreme{}; }
    // Bar g with value x enters a window whose oldest bar is `first`;
    // rescan(*this) is called when the holder has left and x does not take over.
    template <class Rescan>
    void enter(double x, std::uint64_t g, std::uint64_t first, Rescan&& rescan) {
        if (takes(x, value)) {
            value = x;
            at = g;
        } else if (at < first) {
            rescan(*this);
        }
    }
    // Rescans the contiguous values a[0 .. len) of bars first, first + 1, ...
    void scan(const double* a, std::size_t len, std::uint64_t first) {
        double v = a[0];
        std::size_t k = 0;
        for (std::size_t j = 1; j < len; ++j)
            if (takes(a[j], v)) {
                v = a[j];
                k = j;
            }
        value = v;
        at = first + k;
    }
    // Rescans a ring whose oldest value is bar `first`.
    void scan(const FixedRing<double>& r, std::uint64_t first) {
        bool any = false;
        std::uint64_t j = first;
        r.for_each([&](double x) {
            if (!any || takes(x, value)) {
                value = x;
                at = j;
                any = true;
            }
            ++j;
        });
    }
};

}  // namespace detail

template <Ties HighTies, Ties LowTies>
class HighLowWindow {
public:
    // w >= 1, validated by the owner.
    explicit HighLowWindow(std::size_t w) : highs_(w), lows_(w), w_(w) {}

    std::uint64_t count() const { return count_; }  // bars fed since build or reset
    // How many of the next bars leave the window short of full (no extremes).
    std::uint64_t silent_bars() const { return count_ + 1 >= w_ ? 0 : w_ - 1 - count_; }
    bool full() const { return count_ >= w_; }
    double highest() const { return hi_.value; }
    double lowest() const { return lo_.value; }
    // Bars between the newest bar and the holder of each extreme (0: the newest).
    std::uint64_t highest_age() const { return count_ - 1 - hi_.at; }
    std::uint64_t lowest_age() const { return count_ - 1 - lo_.at; }

    void reset() {
        highs_.clear();
        lows_.clear();
        hi_.reset();
        lo_.reset();
        count_ = 0;
    }

    void push(double high, double low) {
        if (highs_.full()) {
            highs_.pop_front();
            lows_.pop_front();
        }
        highs_.push_back(high);
        lows_.push_back(low);
        const std::uint64_t g = count_++;
        const std::uint64_t first = g + 1 - highs_.size();
        hi_.enter(high, g, first, [&](auto& e) { e.scan(highs_, first); });
        lo_.enter(low, g, first, [&](auto& e) { e.scan(lows_, first); });
    }

    // A column batch: bars i0 .. i1 - 1 of the columns high, low (bar 0 first)
    // enter in order, runs of bars following each other from bar 0, and
    // end_columns(high, low, k) follows once bars 0 .. k - 1 have entered. After
    // bar i entered, emit(i, highest, lowest, highest_age, lowest_age) is called
    // when the window is full. The running state stays in locals over the run.
    template <class Emit>
    void push_columns(const double* high, const double* low, std::size_t i0, std::size_t i1,
                      Emit&& emit) {
        std::size_t i = i0;
        for (; i < i1 && i + 1 < w_; ++i) {  // the window reaches back before the columns
            push(high[i], low[i]);
            if (full()) emit(i, hi_.value, lo_.value, highest_age(), lowest_age());
        }
        if (i >= i1) return;
        const std::size_t w = w_;
        // Bar i of the columns is bar g0 + i of the stream.
        const std::uint64_t g0 = count_ - i;
        // Local copies, so the extremes stay in registers over the run.
        auto hi = hi_;
        auto lo = lo_;
        for (; i < i1; ++i) {
            const std::uint64_t g = g0 + i;
            const std::uint64_t first = g + 1 - w;
            const std::size_t start = i + 1 - w;
            hi.enter(high[i], g, first, [&](auto& e) { e.scan(high + start, w, first); });
            lo.enter(low[i], g, first, [&](auto& e) { e.scan(low + start, w, first); });
            emit(i, hi.value, lo.value, g - hi.at, g - lo.at);
        }
        hi_ = hi;
        lo_ = lo;
        count_ = g0 + i1;
    }
    // The same column batch for owners that need the extremes only:
    // emit(i, highest, lowest). Windows up to BLOCKED_WINDOW long take the
    // blocked scan: the columns cut into blocks of w bars, a window inside the
    // columns is the tail of one block and the head of the next, and its
    // extreme is the better of the tail's (suffix scan, run once per block) and
    // the head's (prefix scan), ties settled by the same rule, so every window
    // answers exactly the value the running extreme holds. The running extremes
    // are rescanned from the last window at the end.
    static constexpr std::size_t BLOCKED_WINDOW = 512;

    template <class Emit>
    void push_columns_extremes(const double* high, const double* low, std::size_t i0,
                               std::size_t i1, Emit&& emit) {
        const std::size_t w = w_;
        // Short runs keep the running extremes: the blocked scan's set-up and
        // closing rescan cost a few windows.
        if (w > BLOCKED_WINDOW || w < 2 || i1 - i0 < 4 * w) {
            push_columns(high, low, i0, i1,
                         [&](std::size_t i, double hh, double ll, std::uint64_t, std::uint64_t) {
                             emit(i, hh, ll);
                         });
            return;
        }
        std::size_t i = i0;
        for (; i < i1 && i + 1 < w; ++i) {  // the window reaches back before the columns
            push(high[i], low[i]);
            if (full()) emit(i, hi_.value, lo_.value);
        }
        if (i >= i1) return;
        using Hi = detail::RunningExtreme<true, HighTies>;
        using Lo = detail::RunningExtreme<false, LowTies>;
        const std::uint64_t g0 = count_ - i;  // bar i of the columns is bar g0 + i
        // The suffix extremes of the block before i's, by offset in that block.
        double sh[BLOCKED_WINDOW];
        double sl[BLOCKED_WINDOW];
        const auto suffixes = [&](std::size_t start) {
            std::size_t q = w - 1;
            double h = high[start + q];
            double l = low[start + q];
            sh[q] = h;
            sl[q] = l;
            while (q-- > 0) {
                const double a = high[start + q];
                const double b = low[start + q];
                h = Hi::takes(h, a) ? h : a;  // the later bar wins only as takes says
                l = Lo::takes(l, b) ? l : b;
                sh[q] = h;
                sl[q] = l;
            }
        };
        std::size_t bs = i / w * w;  // start of i's block
        if (bs >= w) suffixes(bs - w);
        double ph = high[bs];  // prefix extremes of i's block up to the bar before i
        double pl = low[bs];
        for (std::size_t q = bs + 1; q < i; ++q) {
            if (Hi::takes(high[q], ph)) ph = high[q];
            if (Lo::takes(low[q], pl)) pl = low[q];
        }
        while (i < i1) {
            const std::size_t be = bs + w;
            const std::size_t stop = i1 < be ? i1 : be;
            for (; i < stop; ++i) {
                if (i == bs) {
                    ph = high[i];
                    pl = low[i];
                } else {
                    ph = Hi::takes(high[i], ph) ? high[i] : ph;
                    pl = Lo::takes(low[i], pl) ? low[i] : pl;
                }
                double hh = ph;
                double ll = pl;
                if (i + 1 != be) {  // the window starts in the block before
                    const std::size_t k = i + 1 - bs;  // its offset there
                    hh = Hi::takes(ph, sh[k]) ? ph : sh[k];
                    ll = Lo::takes(pl, sl[k]) ? pl : sl[k];
                }
                emit(i, hh, ll);
            }
            if (i < i1) {
                suffixes(bs);
                bs = be;
            }
        }
        const std::size_t start = i1 - w;
        hi_.scan(high + start, w, g0 + start);
        lo_.scan(low + start, w, g0 + start);
        count_ = g0 + i1;
    }

    // The extremes batch over checked runs of the columns: runs(feed) calls
    // feed(i0, i1) on consecutive runs of bars from bar 0 and answers the
    // check's result, which this answers. The runs are gathered into spans of
    // COLUMN_SPAN bars or more before they enter (so the blocked scan's set-up
    // is spread thin), the rings are brought up to date at the end; emit(i,
    // highest, lowest) for every bar whose window is full, silent(i) for the
    // others.
    static constexpr std::size_t COLUMN_SPAN = 4096;
    // The spans of the batches with a map (push_columns_doubled's mapped):
    // shorter, so a span's checks and its windows follow each other while
    // its columns are still in the nearest caches.
    static constexpr std::size_t MAPPED_SPAN = 1024;

    template <class Runs, class Emit, class Silent>
    auto extremes_over_runs(const double* high, const double* low, Runs&& runs, Emit&& emit,
                            Silent&& silent) {
        return gathered_runs(high, low, runs, silent, COLUMN_SPAN,
                             [&](std::size_t i0, std::size_t i1) {
                                 push_columns_extremes(high, low, i0, i1, emit);
                             });
    }

    // The column batch by doubling (window_extremes.hpp) for windows up to
    // DOUBLING_WINDOW long, over bars i0 .. i1 - 1 as for push_columns:
    // emit(i, m, hh, ll, h_at, l_at) for bars i .. i + m - 1 of full windows,
    // hh[k] and ll[k] the extremes of bar i + k and, with Index, h_at[k] and
    // l_at[k] the offsets of the bars holding them from the window's oldest
    // bar (as doubles; nullptr without Index). The running extremes are
    // rescanned from the last window at the end. With `mapped` (whose close
    // and out are bar 0 of the columns; not with Index), the levels that have
    // mapped chunks (window_extremes_mapped_chunk) write the map's values of
    // a chunk's full windows straight into its out instead of emitting them.
    template <bool Index, class Emit>
    void push_columns_doubled(const double* high, const double* low, std::size_t i0,
                              std::size_t i1, Emit&& emit,
                              const ExtremesMap* mapped = nullptr) {
        const std::size_t w = w_;
        std::size_t i = i0;
        for (; i < i1 && i + 1 < w; ++i) {  // the window reaches back before the columns
            push(high[i], low[i]);
            if (!full()) continue;
            const double ha = static_cast<double>(w - 1 - highest_age());
            const double la = static_cast<double>(w - 1 - lowest_age());
            emit(i, std::size_t{1}, &hi_.value, &lo_.value, Index ? &ha : nullptr,
                 Index ? &la : nullptr);
        }
        if (i >= i1) return;
        const std::uint64_t g0 = count_ - i;  // bar i of the columns is bar g0 + i
        constexpr std::size_t A = Index ? 1 : 0;  // the offset arrays, when wanted
        double work_h[DOUBLING_SPAN], work_l[DOUBLING_SPAN];
        double hh[DOUBLING_CHUNK], ll[DOUBLING_CHUNK];
        double work_ha[A ? DOUBLING_SPAN : 1], work_la[A ? DOUBLING_SPAN : 1];
        double ha[A ? DOUBLING_CHUNK : 1], la[A ? DOUBLING_CHUNK : 1];
        constexpr bool hn = HighTies == Ties::newest, ln = LowTies == Ties::newest;
        const int level = cpu_level();
        while (i < i1) {
            const std::size_t m = i1 - i < DOUBLING_CHUNK ? i1 - i : DOUBLING_CHUNK;
            const std::size_t start = i + 1 - w;
            if (!A && mapped) {
                const ExtremesMap at{mapped->kind, mapped->close ? mapped->close + i : nullptr,
                                     mapped->out + i};
                if (window_extremes_mapped_chunk<hn, ln>(level, at, high + start, low + start, m,
                                                         w, work_h, work_l)) {
                    i += m;
                    continue;
                }
            }
            if (!A && hn == ln && high == low) {  // one column: read once for both
                window_extremes_both_chunk<hn>(level, high + start, m, w, hh, ll, work_h, work_l);
            } else {
                window_extremes_chunk<true, hn>(level, high + start, m, w, hh, work_h,
                                                A ? ha : nullptr, A ? work_ha : nullptr);
                window_extremes_chunk<false, ln>(level, low + start, m, w, ll, work_l,
                                                 A ? la : nullptr, A ? work_la : nullptr);
            }
            emit(i, m, static_cast<const double*>(hh), static_cast<const double*>(ll),
                 A ? static_cast<const double*>(ha) : nullptr,
                 A ? static_cast<const double*>(la) : nullptr);
            i += m;
        }
        const std::size_t start = i1 - w;
        hi_.scan(high + start, w, g0 + start);
        lo_.scan(low + start, w, g0 + start);
        count_ = g0 + i1;
    }

    // push_columns_doubled for every window length: longer windows take
    // push_columns (Index) or push_columns_extremes, a bar at a time (m = 1).
    template <bool Index, class Emit>
    void push_columns_blocks(const double* high, const double* low, std::size_t i0,
                             std::size_t i1, Emit&& emit,
                             const ExtremesMap* mapped = nullptr) {
        if (w_ <= DOUBLING_WINDOW) {
            push_columns_doubled<Index>(high, low, i0, i1, emit, mapped);
        } else if constexpr (Index) {
            const double n = static_cast<double>(w_ - 1);
            push_columns(high, low, i0, i1,
                         [&](std::size_t i, double hh, double ll, std::uint64_t hage,
                             std::uint64_t lage) {
                             const double ha = n - static_cast<double>(hage);
                             const double la = n - static_cast<double>(lage);
                             emit(i, std::size_t{1}, &hh, &ll, &ha, &la);
                         });
        } else {
            push_columns_extremes(high, low, i0, i1, [&](std::size_t i, double hh, double ll) {
                emit(i, std::size_t{1}, &hh, &ll, static_cast<const double*>(nullptr),
                     static_cast<const double*>(nullptr));
            });
        }
    }

    // extremes_over_runs by push_columns_blocks: emit(i, m, hh, ll, h_at,
    // l_at) as there (and mapped as there), silent(i) for the bars whose
    // window is not full.
    template <bool Index, class Runs, class Emit, class Silent>
    auto blocks_over_runs(const double* high, const double* low, Runs&& runs, Emit&& emit,
                          Silent&& silent, const ExtremesMap* mapped = nullptr) {
        const std::size_t span = mapped ? MAPPED_SPAN : COLUMN_SPAN;
        return gathered_runs(high, low, runs, silent, span, [&](std::size_t i0, std::size_t i1) {
            push_columns_blocks<Index>(high, low, i0, i1, emit, mapped);
        });
    }

    void end_columns(const double* high, const double* low, std::size_t k) {
        if (k < w_) return;  // every bar went through push
        highs_.clear();
        lows_.clear();
        for (std::size_t i = k - w_; i < k; ++i) {
            highs_.push_back(high[i]);
            lows_.push_back(low[i]);
        }
    }

private:
    // The runs of extremes_over_runs gathered into spans of `span` bars or
    // more: enter(i0, i1) pushes a span through a column batch, silent(i) as
    // there.
    template <class Runs, class Silent, class Enter>
    auto gathered_runs(const double* high, const double* low, Runs& runs, Silent& silent,
                       std::size_t span, Enter&& enter) {
        std::size_t fed = 0;
        std::size_t done = 0;
        const auto flush = [&] {
            const std::uint64_t quiet = silent_bars();
            for (std::size_t i = done; i < fed && i - done < quiet; ++i) silent(i);
            enter(done, fed);
            done = fed;
        };
        auto r = runs([&](std::size_t, std::size_t i1) {
            fed = i1;
            if (fed - done >= span) flush();
        });
        if (fed > done) flush();
        end_columns(high, low, fed);
        return r;
    }

    FixedRing<double> highs_;  // the last at most w highs, oldest first
    FixedRing<double> lows_;   // their lows
    std::size_t w_;
    std::uint64_t count_ = 0;
    detail::RunningExtreme<true, HighTies> hi_;
    detail::RunningExtreme<false, LowTies> lo_;
};

}  // namespace tavelo
