// A run of bars as a column of per-bar terms, a chunk at a time in a buffer
// on the stack: for the batches that feed a whole-column step (an average's
// exact batch) with a value formed from each bar.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace tavelo {

inline constexpr std::size_t TERM_CHUNK = 512;

// chunk(i, t) gets the terms t[k] = term(i + k) of bars i .. i + t.size() - 1
// (at most TERM_CHUNK of them), consecutive chunks of i0 .. i1 - 1 in order.
template <class Term, class Chunk>
void term_chunks(std::size_t i0, std::size_t i1, Term&& term, Chunk&& chunk) {
    double t[TERM_CHUNK];
    for (std::size_t i = i0; i < i1;) {
        const std::size_t len = std::min(TERM_CHUNK, i1 - i);
        for (std::size_t k = 0; k < len; ++k) t[k] = term(i + k);
        chunk(i, std::span<const double>(t, len));
        i += len;
    }
}

// The chunk length of TermGather: long enough that an average's batch call
// costs little beside its inputs, short enough to stay in the cache.
inline constexpr std::size_t GATHER_CHUNK = 4096;

// Terms of consecutive bars gathered across the runs of checked bars (which a
// column check hands over in order, each starting where the last one ended)
// into chunks of up to buf.size() in the caller's buffer: chunk(i, t) gets
// the terms t of bars i .. i + t.size() - 1, in order; flush() hands over the
// rest, and must follow the last run.
template <class Chunk>
class TermGather {
public:
    TermGather(std::span<double> buf, Chunk& chunk) : buf_(buf), chunk_(chunk) {}

    template <class Term>
    void run(std::size_t i0, std::size_t i1, Term&& term) {
        run_block(i0, i1, [&](std::size_t i, double* t, std::size_t take) {
            for (std::size_t k = 0; k < take; ++k) t[k] = term(i + k);
        });
    }
    // As run, with the terms of bars i .. i + take - 1 written by
    // fill(i, t, take) into t[0 .. take) a block at a time.
    template <class Fill>
    void run_block(std::size_t i0, std::size_t i1, Fill&& fill) {
        for (std::size_t i = i0; i < i1;) {
            if (len_ == 0) start_ = i;
            const std::size_t take = std::min(i1 - i, buf_.size() - len_);
            fill(i, buf_.data() + len_, take);
            len_ += take;
            i += take;
            if (len_ == buf_.size()) flush();
        }
    }
    // For a chunk of bars i0 .. i1 - 1 whose checks run beside its terms:
    // fill(i0, t, m) writes the m = i1 - i0 terms into t[0 .. m) and answers
    // whether every bar passed; the terms are taken only then. Answers fill's
    // answer. (The chunks gathered before are handed over first when the
    // buffer has no room for all m: a term is never taken before its chunk
    // passed.) m is at most the buffer's length.
    template <class Fill>
    bool run_checked(std::size_t i0, std::size_t i1, Fill&& fill) {
        const std::size_t m = i1 - i0;
        if (buf_.size() - len_ < m) flush();
        if (!fill(i0, buf_.data() + len_, m)) return false;
        if (len_ == 0) start_ = i0;
        len_ += m;
        if (len_ == buf_.size()) flush();
        return true;
    }
    void flush() {
        if (len_ == 0) return;
        chunk_(start_, std::span<const double>(buf_.data(), len_));
        len_ = 0;
    }

private:
    std::span<double> buf_;
    Chunk& chunk_;
    std::size_t start_ = 0, len_ = 0;
};

}  // namespace tavelo
