// Row stores of a batch's output. A fresh output's lines are in no cache, so
// an ordinary store reads each line in before writing it; an output too large
// for the caches is better written past them with streaming stores, which
// write whole lines without reading them. The choice is made once per batch
// call (streams_rows), the loop is compiled for each choice (its stores
// through CachedRows or StreamedRows), and the streamed stores are ordered by
// a fence (stream_rows_fence) before the batch returns. Only how a value is
// stored changes, never the value: the same bits either way.
//
// A loop that reads its own output back should keep those values out of the
// streamed stores (or take them from its registers): they may still sit in the
// write-combining buffers, which a read has to drain.
//
// Everything here has internal linkage: the header is also compiled into the
// per-processor-level sources, whose copies must not be merged.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TAVELO_STREAM_ROWS 1
#else
#define TAVELO_STREAM_ROWS 0
#endif

namespace tavelo {
namespace {

// Outputs of at least this many bytes are streamed.
constexpr std::size_t STREAM_ROWS_BYTES = std::size_t{1} << 23;

// Whether count doubles from out are written with streaming stores: a large
// enough output whose start is `align` bytes aligned (8 for single values,
// 16 where the loop stores two values as one 16-byte vector).
inline bool streams_rows(const double* out, std::size_t count, std::size_t align = 8) {
#if TAVELO_STREAM_ROWS
    return count >= STREAM_ROWS_BYTES / sizeof(double) &&
           reinterpret_cast<std::uintptr_t>(out) % align == 0;
#else
    (void)out;
    (void)count;
    (void)align;
    return false;
#endif
}

// Orders the streamed stores before whatever follows (the batch's return).
inline void stream_rows_fence() {
#if TAVELO_STREAM_ROWS
    _mm_sfence();
#endif
}

// Ordinary stores.
struct CachedRows {
    static void put(double* p, double v) { *p = v; }
    static void put2(double* p, double a, double b) {
        p[0] = a;
        p[1] = b;
    }
#if TAVELO_STREAM_ROWS
    // Two adjacent values as one vector (p need not be aligned here).
    static void put2(double* p, __m128d v) { _mm_storeu_pd(p, v); }
#endif
};

// Streaming stores: one value as a 64-bit integer store (its bits unchanged;
// an ordinary store where there is none), two values on a 16-byte boundary as
// one vector.
struct StreamedRows {
#if defined(__x86_64__) && TAVELO_STREAM_ROWS
    static void put(double* p, double v) {
        _mm_stream_si64(reinterpret_cast<long long*>(p), std::bit_cast<long long>(v));
    }
#else
    static void put(double* p, double v) { *p = v; }
#endif
    static void put2(double* p, double a, double b) {
        put(p, a);
        put(p + 1, b);
    }
#if TAVELO_STREAM_ROWS
    // p on a 16-byte boundary.
    static void put2(double* p, __m128d v) { _mm_stream_pd(p, v); }
#endif
};

}  // namespace
}  // namespace tavelo
