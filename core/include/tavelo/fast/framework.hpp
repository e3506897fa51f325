// What every vectorised batch kernel shares: the processor level that picks a
// kernel's body, the input scan that decides between the fast road and the
// exact one, two summation procedures with a fixed order of operations, and
// the per-thread scratch buffer.
//
// Every body of one kernel performs the same floating-point operations in the
// same order (fixed four-lane accumulation, fixed scan order, fused
// multiply-adds only where every body has them), so the processor level never
// changes a result: it only changes how fast the result comes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace tavelo {

// The processor level of the whole process, plus one; 0 until determined.
// Written once by whichever thread needs it first (all threads store the
// same value), read and written as a relaxed atomic byte.
extern std::atomic<std::uint8_t> CPU_LEVEL;

// Input values that the scan examines at a time; also the block length of
// the kernels that smooth through fixed stack buffers.
inline constexpr std::size_t FAST_BLOCK = 512;

// The largest magnitude the fast road accepts (binary64 0x54b249ad2594c37d).
// Below it no running sum or product of a kernel can overflow.
inline constexpr double FAST_ABS_LIMIT = 1e100;

// 0: portable body (baseline instruction set); 1: AVX2 and FMA; 2: AVX2, FMA
// and AVX-512F. Determined once per process from the processor's features and
// the register state the operating system has enabled.
//
// For tests only, the environment variable TAVELO_CPU_LEVEL (0, 1 or 2) is
// read once, just before the detection, and lowers the level to the value it
// names (it can never raise it above what the machine supports).
int cpu_level();

// True when the whole of x may take the fast road: every value has
// |v| <= FAST_ABS_LIMIT (so NaN and infinities fail). x is examined in blocks
// of FAST_BLOCK values and the scan stops after the first failing block.
bool fast_input_ok(std::span<const double> x);
// The same scan against any limit: every |v| <= limit, NaN failing.
bool input_within(std::span<const double> x, double limit);

// Inputs a kernel scans and computes at a time once past its warm-up: a run
// of FAST_BLOCK multiples, so a chunk start is also a block start of every
// body that works in FAST_BLOCK blocks, and a multiple of eight, so chunked
// calls of an eight-step scan split it where it splits itself.
inline constexpr std::size_t FAST_CHUNK = 8 * FAST_BLOCK;

// The input scan fused with the work: for each chunk [start, end) of
// [begin, stop), in order, step(start, end) runs, then every column's values
// start .. end - 1 are scanned as fast_input_ok scans them while they are
// still in cache (the step's reads overlap its arithmetic; a scan first would
// wait for memory alone). False at the first chunk that fails the scan (its
// step and those before it have run on values that may lie beyond the
// limit, harmlessly: a kernel that gets false writes all its outputs again
// on the exact road and has not yet touched its object's state); true when
// every chunk passed.
template <class Step>
bool scanned_chunks(std::initializer_list<std::span<const double>> cols, std::size_t begin,
                    std::size_t stop, Step step) {
    for (std::size_t start = begin; start < stop;) {
        const std::size_t end = stop - start > FAST_CHUNK ? start + FAST_CHUNK : stop;
        step(start, end);
        for (const std::span<const double>& c : cols) {
            if (!fast_input_ok(c.subspan(start, end - start))) return false;
        }
        start = end;
    }
    return true;
}

// The total of v in the kernels' fixed order: two four-lane accumulators take
// groups of eight, one more group of four goes to the first, the lanes pair
// up as (L0 + L1) + (L2 + L3), and the last 0 to 3 values follow one at a time.
double window_sum(std::span<const double> v);
// window_sum(v) divided by the count (a division, not a reciprocal product).
double window_mean(std::span<const double> v);

// Running values of a carry and its changes: running[i] = carry after
// e[0..i] were added, in groups of g (8 or 4) through the fixed four-lane
// scan tree, the last m mod g changes one at a time. Returns the final carry.
double block_scan(double carry, const double* e, double* running, std::size_t m, unsigned g);

// The per-thread growable float64 buffer of the kernels that need one
// intermediate series (and of the median batches of AwesomeOscillator and
// AcceleratorOscillator, which gather their chunks in it). One lives in each
// thread that used it, from its first borrow to the thread's exit; it never
// shrinks, so a later user that needs fewer elements finds them already there.
struct ScratchBuffer {
    enum class Life : std::uint8_t { unregistered, alive, destroyed };

    std::int64_t borrow_state = 0;  // 0 free, -1 in use
    double* storage = nullptr;
    std::size_t capacity = 0;
    std::size_t length = 0;
    Life life = Life::unregistered;

    // Exclusive use of elements 0 .. k - 1 of the calling thread's buffer,
    // for the lifetime of the object; released on every exit, also when an
    // exception passes. Elements below the old length keep what the previous
    // user left: a kernel writes every element before it reads it. Growing
    // the buffer may throw std::bad_alloc. A nested borrow on one thread, or a
    // borrow while the thread's storage is being torn down, is a panic.
    class Borrow {
    public:
        explicit Borrow(std::size_t k);
        ~Borrow();
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        double* data() const { return data_; }

    private:
        double* data_;
    };
};

// Thread-exit clean-up of the calling thread's buffer: marks it destroyed
// first, then frees its storage.
void scratch_buffer_drop() noexcept;

}  // namespace tavelo
