// A first-in, first-out ring of fixed capacity, allocated once and never grown.
//
// The trailing windows of the averages (the last n inputs, errors or move pairs)
// all have this shape: append at the back, drop at the front once full, read by
// age with index 0 the oldest.
#pragma once

#include <cstddef>
#include <vector>

namespace tavelo {

// Visits the len values held from slot head of a ring buffer of cap slots,
// oldest first, over the two contiguous runs of the buffer.
template <class T, class F>
void ring_for_each(const T* buf, std::size_t cap, std::size_t head, std::size_t len, F&& f) {
    const std::size_t first_end = (head + len <= cap) ? head + len : cap;
    for (std::size_t j = head; j < first_end; ++j) f(buf[j]);
    const std::size_t wrapped = len - (first_end - head);
    for (std::size_t j = 0; j < wrapped; ++j) f(buf[j]);
}

// A ring's values through the indices that a batch loop holds in locals.
template <class T>
struct RingView {
    const T* buf;
    std::size_t cap, head, len;
    template <class F>
    void for_each(F&& f) const {
        ring_for_each(buf, cap, head, len, f);
    }
};

template <class T>
class FixedRing {
public:
    // cap must already be validated by the owner (at least 1).
    explicit FixedRing(std::size_t cap = 1) : buf_(cap) {}

    std::size_t capacity() const { return buf_.size(); }
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool full() const { return len_ == buf_.size(); }

    // The i-th held value, 0 the oldest.
    const T& operator[](std::size_t i) const { return buf_[slot(i)]; }
    const T& front() const { return buf_[head_]; }
    const T& back() const { return buf_[slot(len_ - 1)]; }

    // Appends x; the ring must not be full.
    void push_back(const T& x) {
        buf_[slot(len_)] = x;
        ++len_;
    }
    // Drops the oldest value; the ring must not be empty.
    void pop_front() {
        head_ = (head_ + 1 == buf_.size()) ? 0 : head_ + 1;
        --len_;
    }
    // Empties the ring and keeps its storage.
    void clear() { head_ = len_ = 0; }

    // For batch loops that keep the indices in locals: the storage, the slot
    // of the oldest value, and the indices written back.
    T* data() { return buf_.data(); }
    std::size_t head() const { return head_; }
    void set_indices(std::size_t head, std::size_t len) {
        head_ = head;
        len_ = len;
    }

    // Visits the held values oldest first, over the two contiguous runs of the buffer.
    template <class F>
    void for_each(F&& f) const {
        ring_for_each(buf_.data(), buf_.size(), head_, len_, f);
    }

private:
    std::size_t slot(std::size_t i) const {
        const std::size_t j = head_ + i;
        return j >= buf_.size() ? j - buf_.size() : j;
    }

    std::vector<T> buf_;
    std::size_t head_ = 0;  // slot of the oldest value
    std::size_t len_ = 0;   // values held, 0..capacity
};

// The held values summed oldest first from -0.0: the exact re-sum of a window
// whose running sum is kept elsewhere.
inline double ring_sum(const FixedRing<double>& w) {
    double s = -0.0;
    w.for_each([&](double v) { s = s + v; });
    return s;
}

}  // namespace tavelo
