// The processor level, the input scan, the fixed-order sums and the
// per-thread scratch buffer of the vectorised kernels.
#include "tavelo/fast/framework.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"

#include "lanes_portable.hpp"

#include "bodies.hpp"

#if TAVELO_FAST_X86
#include <cpuid.h>
#endif

namespace tavelo {

static_assert(fast::LAP_LAPS == RESUM_LAPS);
static_assert(fast::BLOCK == FAST_BLOCK);

std::atomic<std::uint8_t> CPU_LEVEL{0};

namespace {

#if TAVELO_FAST_X86
// The register state the operating system saves and restores (XCR0).
std::uint64_t enabled_register_state() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    if ((ecx & (1u << 27)) == 0) return 0;  // no OSXSAVE: XGETBV is not available
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

int detect_level() {
    __builtin_cpu_init();
    const std::uint64_t xcr0 = enabled_register_state();
    constexpr std::uint64_t ymm_state = 0x6;    // SSE and AVX registers
    constexpr std::uint64_t zmm_state = 0xE6;   // and the mask and 512-bit registers
    const bool ymm = (xcr0 & ymm_state) == ymm_state;
    const bool zmm = (xcr0 & zmm_state) == zmm_state;
    if (!(ymm && __builtin_cpu_supports("avx2"))) return 0;
    if (!__builtin_cpu_supports("fma")) return 0;
    return (zmm && __builtin_cpu_supports("avx512f")) ? 2 : 1;
}
#else
int detect_level() { return 0; }
#endif

// TAVELO_CPU_LEVEL=0, 1 or 2 (tests only); -1 when unset or anything else.
int requested_level() {
    const char* v = std::getenv("TAVELO_CPU_LEVEL");
    if (v == nullptr || v[0] < '0' || v[0] > '2' || v[1] != '\0') return -1;
    return v[0] - '0';
}

}  // namespace

int cpu_level() {
    const std::uint8_t held = CPU_LEVEL.load(std::memory_order_relaxed);
    if (held >= 1 && held <= 3) return held - 1;
    const int requested = requested_level();
    int level = detect_level();
    if (requested >= 0 && requested < level) level = requested;
    CPU_LEVEL.store(static_cast<std::uint8_t>(level + 1), std::memory_order_relaxed);
    return level;
}

bool input_within(std::span<const double> x, double limit) {
    // The answer is the same at every level; only its speed differs.
    const auto scan = fast::body_for_level(cpu_level(), fast::portable::input_within_limit,
                                           fast::avx2::input_within_limit);
    return scan(x.data(), x.size(), limit);
}

bool fast_input_ok(std::span<const double> x) { return input_within(x, FAST_ABS_LIMIT); }

double window_sum(std::span<const double> v) {
    return fast::bodies::window_sum<fast::PortableLanes>(v.data(), v.size());
}

double window_mean(std::span<const double> v) {
    return window_sum(v) / static_cast<double>(v.size());
}

double block_scan(double carry, const double* e, double* running, std::size_t m, unsigned g) {
    if (g != 8 && g != 4) panic("block_scan takes groups of 8 or 4");
    return fast::bodies::block_scan<fast::PortableLanes>(carry, e, running, m, g);
}

// ---- the per-thread scratch buffer

namespace {

constinit thread_local ScratchBuffer t_scratch{};

// Its thread-exit destructor is registered by the first borrow on a thread.
struct ScratchDropAtExit {
    ~ScratchDropAtExit() { scratch_buffer_drop(); }
};

void register_scratch_drop() {
    static thread_local ScratchDropAtExit registrar;
    (void)registrar;
}

// Lengthens the buffer to k elements, appending +0.0 (capacity grows as
// needed, at least doubling). May throw std::bad_alloc; then nothing changed.
void grow_scratch(ScratchBuffer& b, std::size_t k) {
    if (b.length >= k) return;
    if (k > b.capacity) {
        std::allocator<double> alloc;
        std::size_t want = b.capacity * 2 > k ? b.capacity * 2 : k;
        double* fresh = nullptr;
        try {
            fresh = alloc.allocate(want);
        } catch (const std::bad_alloc&) {
            if (want == k) throw;
            want = k;
            fresh = alloc.allocate(want);
        }
        if (b.length != 0) std::memcpy(fresh, b.storage, b.length * sizeof(double));
        if (b.capacity != 0) alloc.deallocate(b.storage, b.capacity);
        b.storage = fresh;
        b.capacity = want;
    }
    for (std::size_t i = b.length; i < k; ++i) b.storage[i] = 0.0;
    b.length = k;
}

}  // namespace

ScratchBuffer::Borrow::Borrow(std::size_t k) {
    ScratchBuffer& b = t_scratch;
    if (b.life == Life::destroyed) {
        panic("the thread's scratch buffer was used while the thread's storage is torn down");
    }
    if (b.borrow_state != 0) panic("the thread's scratch buffer is already borrowed");
    if (b.life == Life::unregistered) {
        register_scratch_drop();
        b.life = Life::alive;
    }
    b.borrow_state = -1;
    try {
        grow_scratch(b, k);
    } catch (...) {
        b.borrow_state = 0;
        throw;
    }
    data_ = b.storage;
}

ScratchBuffer::Borrow::~Borrow() { t_scratch.borrow_state = 0; }

void scratch_buffer_drop() noexcept {
    ScratchBuffer& b = t_scratch;
    b.life = ScratchBuffer::Life::destroyed;
    if (b.capacity != 0) {
        std::allocator<double>().deallocate(b.storage, b.capacity);
        b.storage = nullptr;
        b.capacity = 0;
        b.length = 0;
    }
}

}  // namespace tavelo
