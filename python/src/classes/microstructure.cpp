// Python classes of the order-book and trade-flow family.
//
// Their inputs are not float series: an order book comes in as four lists
// (bid prices, bid sizes, ask prices, ask sizes) and a batch of books as a
// sequence of such 4-tuples; trades come in as price, size, is_buy (and mid)
// scalars, or as whole columns copied element by element. The conversions of
// those lists live here, once, as argument converters.
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binding/class.hpp"
#include "binding/lists.hpp"
#include "binding/format.hpp"
#include "tavelo/blocks/order_book.hpp"
#include "tavelo/microstructure/book_measures.hpp"
#include "tavelo/microstructure/footprint.hpp"
#include "tavelo/microstructure/order_flow_imbalance.hpp"
#include "tavelo/microstructure/price_impact.hpp"
#include "tavelo/microstructure/spreads.hpp"
#include "tavelo/microstructure/trade_flow.hpp"

namespace tavelo::py {

namespace {

// One text serves both sides of the book, so the message does not say whether the bids or the asks
// were at fault. The single-book and batch paths both raise it through raise_book_failure.
constexpr const char* BOOK_LENGTH_TEXT = "bid/ask price and size arrays must be equal length";
// Shared by trade_batch and footprint_batch, which take the same three columns.
constexpr const char* TRADE_LENGTH_TEXT = "price, size, is_buy must be equal length";
constexpr const char* QUOTED_TRADE_LENGTH_TEXT = "price, size, is_buy, mid must be equal length";

// ---------------------------------------------------------------- list conversion

bool load_double(PyObject* o, double& v) { return to_double(o, v); }

// A list of floats: an order-book side's prices or sizes, or a trade column.
struct FloatList {
    // The wrapper gives a column a type of its own, and that type is what selects the matching
    // ArgConv specialisation below when a bound function names FloatList as a parameter.
    std::vector<double> v;
};

// A column of sides: Python bools or numpy booleans only.
struct BoolList {
    // A plain bool array is used because std::vector<bool> packs its values into bits and could
    // not supply the contiguous bools that span() hands out. The span is valid only while this
    // object lives.
    std::unique_ptr<bool[]> data;
    std::size_t n = 0;
    std::span<const bool> span() const { return {data.get(), n}; }
};

// The converted `snapshots` of a book batch: four lists per snapshot.
struct SnapshotList {
    // The four vectors stand in the order bid prices, bid sizes, ask prices, ask sizes. book_batch
    // passes them to make_book by index, so the order must not change in one place only.
    std::vector<std::array<std::vector<double>, 4>> v;
};

// Converts one book of a batch. Only a tuple, or a subclass of it, is accepted as the outer
// container, so a list holding the same four lists is refused. On false the Python error is
// already set.
bool load_snapshot(PyObject* item, std::array<std::vector<double>, 4>& out) {
    if (!PyTuple_Check(item)) {
        set_not_instance_error(item, "tuple");
        return false;
    }
    const Py_ssize_t len = PyTuple_Size(item);
    // The length is checked before any item is read, so the loop below can index 0 to 3 without a
    // range error. A 3-tuple gives "expected tuple of length 4, but got tuple of length 3".
    if (len != 4) {
        const std::string text = fmt("expected tuple of length {}, but got tuple of length {}", 4,
                                     static_cast<long long>(len));
        PyErr_SetString(PyExc_ValueError, text.c_str());
        return false;
    }
    // PyTuple_GetItem lends its reference, so nothing is released here. The first list that fails
    // to convert ends the loop with its own error pending.
    for (Py_ssize_t k = 0; k < 4; ++k)
        if (!sequence_items(PyTuple_GetItem(item, k), out[static_cast<std::size_t>(k)], load_double))
            return false;
    return true;
}

}  // namespace

// The unnamed namespace is closed before the converters because a template may be specialised only
// in a namespace that encloses its primary. They must also stand ahead of the class blocks, whose
// bindings would otherwise instantiate the general template first.
template <>
struct ArgConv<FloatList> {
    static constexpr bool note = true;
    FloatList v;
    bool load(PyObject* o) { return column_items(o, v.v, load_double); }
    // The bound function receives a reference into the converter, not a copy, so the converter has
    // to outlive the call.
    const FloatList& get() const { return v; }
};

template <>
struct ArgConv<BoolList> {
    static constexpr bool note = true;
    BoolList v;
    bool load(PyObject* o) {
        // The flags are first gathered as bytes, because the final length is known only after the
        // whole column has been converted and the item converter needs a real reference to write
        // to, which std::vector<bool> cannot give.
        std::vector<unsigned char> flags;
        if (!column_items(o, flags, [](PyObject* item, unsigned char& f) {
                bool b = false;
                if (!to_bool(item, b)) return false;
                f = b ? 1 : 0;
                return true;
            }))
            return false;
        v.n = flags.size();
        // An empty column still gets one allocated element while n stays 0, so span() is empty but
        // its pointer is not null.
        v.data = std::make_unique<bool[]>(v.n ? v.n : 1);
        for (std::size_t i = 0; i < v.n; ++i) v.data[i] = flags[i] != 0;
        return true;
    }
    const BoolList& get() const { return v; }
};

template <>
struct ArgConv<SnapshotList> {
    static constexpr bool note = true;
    SnapshotList v;
    // The conversion is nested: each item goes through load_snapshot, which converts its four
    // lists in turn. All of it finishes before book_batch runs, so a malformed tuple anywhere
    // leaves the indicator untouched, whereas a well-formed but refused book is met only after the
    // earlier ones were accepted.
    bool load(PyObject* o) { return sequence_items(o, v.v, load_snapshot); }
    const SnapshotList& get() const { return v; }
};

namespace {

// ---------------------------------------------------------------- order books

// Why a snapshot was refused: a book check failed (the core error), or, with
// no error, a side's price and size lists differ in length (a plain ValueError).
struct BookFailure {
    // Empty means a length mismatch. raise_book_failure relies on this to choose between the two
    // kinds of exception, so any new cause of refusal needs a core error here or a change there.
    std::optional<CoreError> error;
};

std::expected<OrderBookSnapshot, BookFailure> make_book(const std::vector<double>& bid_px,
                                                        const std::vector<double>& bid_sz,
                                                        const std::vector<double>& ask_px,
                                                        const std::vector<double>& ask_sz) {
    // Prices are compared with sizes within each side only: 5 bid levels against 3 ask levels pass
    // this test, while 3 bid prices with 2 bid sizes do not. It runs first, so a mismatch is
    // reported even if the prices would fail the book checks too.
    if (bid_px.size() != bid_sz.size() || ask_px.size() != ask_sz.size())
        return std::unexpected(BookFailure{std::nullopt});
    auto book = build_order_book(bid_px, bid_sz, ask_px, ask_sz);
    if (!book) return std::unexpected(BookFailure{book.error()});
    return std::move(*book);
}

// Only sets the pending Python error; the caller still has to return nullptr.
void raise_book_failure(const BookFailure& f) {
    if (f.error)
        set_core_error(*f.error);
    else
        PyErr_SetString(PyExc_ValueError, BOOK_LENGTH_TEXT);
}

template <class S>
PyObject* book_update(S& s, const FloatList& bid_px, const FloatList& bid_sz,
                      const FloatList& ask_px, const FloatList& ask_sz) {
    // The book is built and checked before s is touched, so a refused snapshot leaves the
    // indicator's state as it was.
    auto book = make_book(bid_px.v, bid_sz.v, ask_px.v, ask_sz.v);
    if (!book) {
        raise_book_failure(book.error());
        return nullptr;
    }
    return to_py(s.update(*book));
}

// Builds the snapshots in order up to the first one refused, applies those
// before it, then raises the refusal or answers one value per snapshot.
template <class S>
PyObject* book_batch(S& s, const SnapshotList& snapshots) {
    std::vector<OrderBookSnapshot> books;
    books.reserve(snapshots.v.size());
    std::optional<BookFailure> failure;
    for (const auto& snap : snapshots.v) {
        auto book = make_book(snap[0], snap[1], snap[2], snap[3]);
        if (!book) {
            // The refusal is kept rather than raised at once, because the books accepted so far
            // must still be applied below.
            failure = book.error();
            break;
        }
        books.push_back(std::move(*book));
    }
    // Sized by the accepted books, not by the input. With five snapshots of which the third is
    // refused, books and out both have two entries.
    std::vector<double> out(books.size());
    s.batch(books, out);
    // Raised only after the batch has advanced the state. In that example the indicator has taken
    // in two books, their two values are dropped and the caller sees the exception, so repeating
    // the whole batch on the same object would apply those two again.
    if (failure) {
        raise_book_failure(*failure);
        return nullptr;
    }
    return to_output_array(out);
}

// ---------------------------------------------------------------- trades

template <class S>
Result<OptDouble> trade_update(S& s, double price, double size, bool is_buy) {
    // The Result is passed on unopened, so turning a refused trade into a Python error is left to
    // the method binding. The batch functions return a Python object and have to set the error
    // themselves.
    return s.update(price, size, is_buy);
}

template <class S>
Result<OptDouble> quoted_trade_update(S& s, double price, double size, bool is_buy,
                                                  double mid) {
    // The mid comes last here, as it does in quoted_trade_batch, so scalars and columns are given
    // in the same order.
    return s.update(price, size, is_buy, mid);
}

template <class S>
PyObject* trade_batch(S& s, const FloatList& price, const FloatList& size, const BoolList& is_buy) {
    const std::size_t n = price.v.size();
    // The price column sets the length and the others are compared with it, which proves all three
    // equal. The test comes before s.batch, so 3 prices with 2 flags raise ValueError without
    // changing the state.
    if (size.v.size() != n || is_buy.n != n) {
        PyErr_SetString(PyExc_ValueError, TRADE_LENGTH_TEXT);
        return nullptr;
    }
    std::vector<double> out(n);
    // The core fills out in place, one slot per trade. If it reports an error the array is
    // dropped, and no partial result reaches Python.
    if (auto r = s.batch(price.v, size.v, is_buy.span(), out); !r) {
        set_core_error(r.error());
        return nullptr;
    }
    return to_output_array(out);
}

template <class S>
PyObject* quoted_trade_batch(S& s, const FloatList& price, const FloatList& size,
                             const BoolList& is_buy, const FloatList& mid) {
    const std::size_t n = price.v.size();
    // The mid column is held to the same length as the rest, and the message names all four
    // columns, hence the separate text.
    if (size.v.size() != n || is_buy.n != n || mid.v.size() != n) {
        PyErr_SetString(PyExc_ValueError, QUOTED_TRADE_LENGTH_TEXT);
        return nullptr;
    }
    std::vector<double> out(n);
    if (auto r = s.batch(price.v, size.v, is_buy.span(), mid.v, out); !r) {
        set_core_error(r.error());
        return nullptr;
    }
    return to_output_array(out);
}

// ---------------------------------------------------------------- footprint

PyObject* footprint_matrix(FootprintRows&& rows) {
    // The row count is taken before the buffer is moved away in the next statement; merged into
    // the call, the two could be evaluated in either order. A buffer of 3 * COLUMNS values gives 3
    // rows, and an empty one gives a matrix of shape (0, COLUMNS).
    const std::uint64_t nrows = rows.size() / Footprint::COLUMNS;
    return matrix_new(std::move(rows), nrows, Footprint::COLUMNS);
}

PyObject* footprint_update(Footprint& s, double price, double size, bool is_buy) {
    // The answer is a table instead of one number, so this function builds the Matrix and raises
    // the core error itself instead of returning a Result as trade_update does.
    auto r = s.update(price, size, is_buy);
    if (!r) {
        set_core_error(r.error());
        return nullptr;
    }
    return footprint_matrix(std::move(*r));
}

PyObject* footprint_batch(Footprint& s, const FloatList& price, const FloatList& size,
                          const BoolList& is_buy) {
    const std::size_t n = price.v.size();
    if (size.v.size() != n || is_buy.n != n) {
        PyErr_SetString(PyExc_ValueError, TRADE_LENGTH_TEXT);
        return nullptr;
    }
    std::vector<FootprintRows> footprints;
    if (auto r = s.batch(price.v, size.v, is_buy.span(), footprints); !r) {
        set_core_error(r.error());
        return nullptr;
    }
    // The new list starts with empty slots that the loop must fill before the list is returned.
    // Releasing it halfway is fine: the matrices already stored go with it and the empty slots are
    // skipped.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(footprints.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < footprints.size(); ++i) {
        // Each table is moved out of its entry, which empties that entry but leaves the outer
        // vector's length, and so the loop bound, unchanged.
        PyObject* m = footprint_matrix(std::move(footprints[i]));
        if (!m) {
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SetItem takes over the reference to m, so it must not be released here as well.
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), m);
    }
    return list;
}

// ---------------------------------------------------------------- common methods

// reset, name, is_ready and warmup_period through wrappers on the class itself,
// so that a method a class inherits is still called on the right object layout.
template <class S>
void reset_of(S& s) {
    s.reset();
}
template <class S>
const char* name_of(const S& s) {
    return s.name();
}
template <class S>
bool is_ready_of(const S& s) {
    return s.is_ready();
}
template <class S>
std::uint64_t warmup_of(const S& s) {
    return s.warmup_period();
}

template <class S>
void common_of(ClassBuilder<S>& c) {
    // The template keyword is needed because the builder's type depends on S; without it the
    // compiler would read the following < as a comparison.
    c.template method<"reset", &reset_of<S>>();
    c.template method<"name", &name_of<S>>();
    c.template method<"is_ready", &is_ready_of<S>>();
    c.template method<"warmup_period", &warmup_of<S>>();
}

// Registers what the order-book classes have in common. S must offer create, an update taking one
// book and a batch filling one double per book. The repr is left to each class block, since the
// parameters to show differ.
template <class S>
void book_class(ClassBuilder<S>& c) {
    c.template ctor<&S::create>();
    c.template method<"update", &book_update<S>>();
    c.template method<"batch", &book_batch<S>>();
    common_of(c);
}

template <class S>
void trade_class(ClassBuilder<S>& c) {
    c.template ctor<&S::create>();
    c.template method<"update", &trade_update<S>>();
    c.template method<"batch", &trade_batch<S>>();
    common_of(c);
}

// Differs from trade_class only in binding the functions that also take a mid, so a class moved
// from one to the other changes its Python signature.
template <class S>
void quoted_trade_class(ClassBuilder<S>& c) {
    c.template ctor<&S::create>();
    c.template method<"update", &quoted_trade_update<S>>();
    c.template method<"batch", &quoted_trade_batch<S>>();
    common_of(c);
}

}  // namespace

// ---- order-book measures

TAVELO_CLASS(OrderBookImbalanceTop1, OrderBookImbalanceTop1) {
    book_class(c);
    c.repr<[](const OrderBookImbalanceTop1&) { return std::string("OrderBookImbalanceTop1()"); }>();
}

TAVELO_CLASS(OrderBookImbalanceTopN, OrderBookImbalanceTopN) {
    book_class(c);
    // Classes with a parameter print it under a fixed label, such as
    // OrderBookImbalanceTopN(levels=5), while those without one print a constant text.
    c.repr<[](const OrderBookImbalanceTopN& s) {
        return fmt("OrderBookImbalanceTopN(levels={})", s.levels());
    }>();
}

TAVELO_CLASS(OrderBookImbalanceFull, OrderBookImbalanceFull) {
    book_class(c);
    c.repr<[](const OrderBookImbalanceFull&) { return std::string("OrderBookImbalanceFull()"); }>();
}

TAVELO_CLASS(Microprice, Microprice) {
    book_class(c);
    c.repr<[](const Microprice&) { return std::string("Microprice()"); }>();
}

TAVELO_CLASS(QuotedSpread, QuotedSpread) {
    book_class(c);
    c.repr<[](const QuotedSpread&) { return std::string("QuotedSpread()"); }>();
}

TAVELO_CLASS(DepthSlope, DepthSlope) {
    book_class(c);
    c.repr<[](const DepthSlope&) { return std::string("DepthSlope()"); }>();
}

TAVELO_CLASS(OrderFlowImbalance, OrderFlowImbalance) {
    book_class(c);
    c.repr<[](const OrderFlowImbalance& s) {
        return fmt("OrderFlowImbalance(period={})", s.period());
    }>();
}

// ---- trade flow

TAVELO_CLASS(SignedVolume, SignedVolume) {
    trade_class(c);
    c.repr<[](const SignedVolume&) { return std::string("SignedVolume()"); }>();
}

TAVELO_CLASS(CumulativeVolumeDelta, CumulativeVolumeDelta) {
    trade_class(c);
    c.repr<[](const CumulativeVolumeDelta&) { return std::string("CumulativeVolumeDelta()"); }>();
}

TAVELO_CLASS(TradeImbalance, TradeImbalance) {
    trade_class(c);
    c.repr<[](const TradeImbalance& s) { return fmt("TradeImbalance(window={})", s.window()); }>();
}

TAVELO_CLASS(TradeSignAutocorrelation, TradeSignAutocorrelation) {
    trade_class(c);
    c.repr<[](const TradeSignAutocorrelation& s) {
        return fmt("TradeSignAutocorrelation(period={})", s.period());
    }>();
}

TAVELO_CLASS(Pin, Pin) {
    trade_class(c);
    c.repr<[](const Pin& s) { return fmt("Pin(window={})", s.window()); }>();
}

TAVELO_CLASS(Vpin, Vpin) {
    trade_class(c);
    c.repr<[](const Vpin& s) {
        // The two arguments follow the labels by position: the volume per bucket first, then the
        // number of buckets.
        return fmt("Vpin(bucket_volume={}, num_buckets={})", s.bucket_volume(), s.num_buckets());
    }>();
}

TAVELO_CLASS(AmihudIlliquidity, AmihudIlliquidity) {
    trade_class(c);
    c.repr<[](const AmihudIlliquidity& s) {
        return fmt("AmihudIlliquidity(period={})", s.period());
    }>();
}

TAVELO_CLASS(RollMeasure, RollMeasure) {
    trade_class(c);
    c.repr<[](const RollMeasure& s) { return fmt("RollMeasure(period={})", s.period()); }>();
}

TAVELO_CLASS(EffectiveSpread, EffectiveSpread) {
    // update and batch need the mid as a fourth input here, as in RealizedSpread and KylesLambda,
    // which is why trade_class does not fit.
    quoted_trade_class(c);
    c.repr<[](const EffectiveSpread&) { return std::string("EffectiveSpread()"); }>();
}

TAVELO_CLASS(RealizedSpread, RealizedSpread) {
    quoted_trade_class(c);
    c.repr<[](const RealizedSpread& s) { return fmt("RealizedSpread(horizon={})", s.horizon()); }>();
}

TAVELO_CLASS(KylesLambda, KylesLambda) {
    quoted_trade_class(c);
    c.repr<[](const KylesLambda& s) { return fmt("KylesLambda(window={})", s.window()); }>();
}

TAVELO_CLASS(Footprint, Footprint) {
    c.ctor<&Footprint::create>();
    // Footprint takes the same inputs as the trade classes but answers tables, so trade_class,
    // whose update returns an optional double, cannot serve it. Its own two functions are bound,
    // and only the common methods are shared.
    c.method<"update", &footprint_update>();
    c.method<"batch", &footprint_batch>();
    common_of(c);
    c.repr<[](const Footprint& s) { return fmt("Footprint(tick_size={})", s.tick_size()); }>();
}

}  // namespace tavelo::py
