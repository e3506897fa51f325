// The Python class BinanceFeed: a live kline feed polled by blocking calls.
// The constructor makes the first connection (at most the connection
// time-out) and `next` waits for an event (at most its limit), both with the
// interpreter lock released; `close` sends the close frame, also released.
// The stream runs on the calling thread, reading with poll() up to each
// call's time limit; Ctrl-C stops every one of these waits (at once when it
// wakes the wait, else within a wait slice, net::WAIT_SLICE) and raises
// KeyboardInterrupt, leaving the feed usable: a later `next` goes on where
// the interrupted one stood, and an event taken as the signal landed is kept
// for it. The calls may run on any thread (a daemon thread included, whose
// waits never take the interpreter lock back). Built only
// where the TLS library is available; elsewhere the module simply lacks the
// class.
#if TAVELO_HAVE_TLS

#include <cmath>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/class.hpp"
#include "classes/data_py.hpp"
#include "classes/net_py.hpp"
#include "tavelo/data/feed.hpp"
#include "tavelo/data/interval.hpp"
#include "tavelo/data/net.hpp"

namespace tavelo::py {

namespace {

using Clock = std::chrono::steady_clock;

struct FeedState {
    std::unique_ptr<data::BinanceKlineStream> stream;
    // An event taken off the stream as a signal handler raised: the next
    // call hands it out first, whatever its limit; close() drops it.
    std::optional<data::KlineEvent> kept;
};

// A refused construction raises ValueError: plain text for the argument
// checks, a data error's own text otherwise (a first connection that ran out
// of time included); an interrupted one leaves the exception of the signal
// handlers pending.
struct FeedFailure {
    std::optional<data::DataError> error;
    const char* text = nullptr;
};

inline void set_core_error(const FeedFailure& f) {
    if (f.error && f.error->kind == data::DataError::Kind::Interrupted) {
        interrupted_to_py();
    } else if (f.error) {
        data_error_to_py(*f.error);
    } else if (f.text) {
        PyErr_SetString(PyExc_ValueError, f.text);
    }
    // Otherwise the interpreter's own exception is already pending.
}

// `s` lower-cased by the interpreter's full Unicode mapping (final sigma
// included); nullopt with the exception pending on failure.
std::optional<std::string> unicode_lower(const std::string& s) {
    PyObject* u = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (!u) return std::nullopt;
    PyObject* low = PyObject_CallMethod(u, "lower", nullptr);
    Py_DECREF(u);
    if (!low) return std::nullopt;
    std::string out;
    const bool ok = PyUnicode_Check(low) && to_string(low, out);
    Py_DECREF(low);
    if (!ok) {
        if (!PyErr_Occurred()) set_panic("str.lower() did not answer a str");
        return std::nullopt;
    }
    return out;
}

bool ascii_only(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::expected<FeedState, FeedFailure> make_feed(const std::string& symbols, std::uint8_t code,
                                                std::optional<std::string> base_url) {
    const auto interval = data::interval_from_code(code);
    if (!interval) return std::unexpected(FeedFailure{std::nullopt, data::UNKNOWN_INTERVAL_MESSAGE});
    std::vector<std::string> list = data::split_symbols(symbols);
    if (list.empty())
        return std::unexpected(FeedFailure{std::nullopt, "at least one symbol is required"});
    for (auto& s : list) {
        if (ascii_only(s)) continue;  // the data layer lower-cases ASCII itself
        auto low = unicode_lower(s);
        if (!low) return std::unexpected(FeedFailure{});
        s = std::move(*low);
    }
    data::BinanceConfig config;
    if (base_url) config.base_url = std::move(*base_url);
    // The object does not exist yet, so no other thread can reach it: the
    // connection is made with the interpreter lock released.
    const auto deadline = data::net::later(Clock::now(), data::net::limits().connect);
    auto stream = call_interruptible([&] {
        return data::BinanceKlineStream::connect_with_config(std::move(config), list, *interval,
                                                             deadline);
    });
    if (PyErr_Occurred()) return std::unexpected(FeedFailure{});  // interrupted
    if (!stream) return std::unexpected(FeedFailure{std::move(stream.error()), nullptr});
    return FeedState{std::move(*stream)};
}

// The time limit in whole milliseconds: NaN and values not above 0 give 0,
// fractions are truncated, and values beyond the 64-bit range saturate.
std::uint64_t limit_ms(double t) {
    if (!(t > 0.0)) return 0;
    if (t >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(t);
}

Clock::time_point deadline_after(std::uint64_t ms) {
    const auto now = Clock::now();
    using Ms = std::chrono::milliseconds;
    const auto room = std::chrono::duration_cast<Ms>(Clock::time_point::max() - now).count();
    if (room < 0 || ms > static_cast<std::uint64_t>(room))
        return now + std::chrono::seconds(946'080'000);
    return now + Ms(static_cast<Ms::rep>(ms));
}

// Set by a test hook: the next event's tuple fails with MemoryError.
bool g_fail_next_tuple = false;

PyObject* event_tuple(const data::KlineEvent& e) {
    if (g_fail_next_tuple) [[unlikely]] {
        g_fail_next_tuple = false;
        return PyErr_NoMemory();
    }
    std::string symbol = e.symbol;
    if (!ascii_only(symbol)) {
        auto low = unicode_lower(symbol);
        if (!low) return nullptr;
        symbol = std::move(*low);
    }
    const Candle& c = e.candle;
    return to_py(std::tuple{symbol, c.open, c.high, c.low, c.close, c.volume, c.timestamp,
                            e.is_closed});
}

// Hands an event out, unless a signal handler raises first (or its exception
// is already pending): the handlers run here, before the event becomes a
// tuple, because an exception they raised once the call had returned would
// drop the tuple with the event in it. A withheld event is kept for the next
// call. An event whose tuple cannot be made is dropped and its error raised:
// kept, a failure that repeats (memory short for a huge symbol) would be
// raised by every later call and stop the stream behind it.
PyObject* hand_out(FeedState& st, data::KlineEvent&& e) {
    if (PyErr_Occurred() || PyErr_CheckSignals() < 0) {
        st.kept = std::move(e);
        return nullptr;
    }
    return event_tuple(e);
}

PyObject* feed_next(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        const SurfaceMethod* m = surface_method_of(self, "next");
        if (!m || m->nparams != 1) {
            set_panic("method parameters disagree with the surface table");
            return nullptr;
        }
        PyObject* raw[1] = {nullptr};
        if (!match_fastcall(CallName{class_name_of(self), "next"}, m->params, m->nparams, args,
                            nargs, kwnames, raw))
            return nullptr;
        auto* o = as_obj<FeedState>(self);
        Borrowed<FeedState, true> borrow(o);
        if (!borrow.ok) return nullptr;
        double timeout = 1000.0;
        if (raw[0] && !to_double(raw[0], timeout)) {
            add_argument_note("timeout_ms");
            return nullptr;
        }
        const std::uint64_t ms = limit_ms(timeout);

        if (o->state.kept) {
            data::KlineEvent e = std::move(*o->state.kept);
            o->state.kept.reset();
            return hand_out(o->state, std::move(e));
        }
        auto* stream = o->state.stream.get();
        auto outcome =
            call_interruptible([&] { return stream->next_event(deadline_after(ms)); });

        using Step = data::BinanceKlineStream::Step;
        // An event is never dropped, not even when a handler raised during the call.
        if (outcome.step == Step::Event) return hand_out(o->state, std::move(outcome.event));
        if (PyErr_Occurred()) return nullptr;  // interrupted
        if (outcome.step == Step::Deadline) Py_RETURN_NONE;
        if (outcome.step == Step::Interrupted) return interrupted_to_py();
        // Closed or Failed: a failure's own text is not shown.
        PyErr_SetString(PyExc_RuntimeError, "binance feed closed");
        return nullptr;
    });
}

PyObject* feed_close(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto* o = as_obj<FeedState>(self);
        Borrowed<FeedState, true> borrow(o);
        if (!borrow.ok) return nullptr;
        // The close frame is written with the lock released, giving up after
        // the read time-out; a failure is ignored, an interrupt raised (the
        // feed is closed all the same).
        const auto deadline = data::net::later(Clock::now(), data::net::limits().read);
        o->state.kept.reset();
        auto* stream = o->state.stream.get();
        const auto r = call_interruptible([&] { return stream->close_stream(deadline); });
        if (PyErr_Occurred()) return nullptr;  // interrupted
        if (!r && r.error().kind == data::DataError::Kind::Interrupted) return interrupted_to_py();
        Py_RETURN_NONE;
    });
}

}  // namespace

void fail_next_event_tuple() { g_fail_next_tuple = true; }

TAVELO_CLASS(BinanceFeed, FeedState) {
    c.ctor<&make_feed>();
    c.raw("next", reinterpret_cast<void*>(&feed_next), SURFACE_FLAG_ARGS);
    c.raw("close", reinterpret_cast<void*>(&feed_close), SURFACE_FLAG_NOARGS);
}

}  // namespace tavelo::py

#endif  // TAVELO_HAVE_TLS
