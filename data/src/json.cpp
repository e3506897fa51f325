/*
 * Reads JSON text in one forward pass, either into a list of fixed-shape rows or into a Value tree
 * that holds just the parts a Pattern asks for. Both entry points at the end build a fresh Parser
 * over the caller's text and make one call on it; its methods then share a single read position
 * and nesting count. Whatever is not kept is still checked for syntax, so a malformed part nobody
 * asked for fails the whole read. The first error travels straight up to the caller with its
 * message, line and column, and no partial result comes back.
 */
#include "tavelo/data/json.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "tavelo/data/http.hpp"

namespace tavelo::data::json {

namespace {

// Goes into error messages only: as the expected type when a row is not an array, and in the text
// for a row that is too short.
constexpr const char* ROW_NAME = "tuple struct RawRestKline";
// Elements a row must have, no more and no fewer. The message in kline() spells out the 12 itself,
// so the two have to change together.
constexpr int ROW_LEN = 12;

// A recursive-descent reader for a single use: klines() or whole() is called once, starting at
// position 0. After an error the position and depth stay where the failure left them, which is
// harmless because each caller returns the error at once and nothing reads on.
class Parser {
public:
    Parser(std::string_view t, int max_depth) : t_(t), max_depth_(max_depth) {}

    // Reads the whole text as an array of rows. The outer array takes nesting level 1 and each row
    // level 2, so containers inside a row's unread elements start at level 3. An empty array gives
    // an empty vector.
    DataResult<std::vector<RawRestKline>> klines() {
        std::vector<RawRestKline> rows;
        ws();
        if (eof()) return fail("EOF while parsing a value", i_);
        if (peek() != '[') return invalid_type(i_, "a sequence");
        // The depth is checked before the bracket is passed, so the error points at the bracket
        // that went one level too deep.
        if (!enter()) return refuse("recursion limit exceeded", i_);
        ++i_;
        ws();
        if (!eof() && peek() == ']') {
            ++i_;
        } else {
            for (;;) {
                auto row = kline();
                if (!row) return data_fail(std::move(row.error()));
                rows.push_back(std::move(*row));
                ws();
                if (eof()) return fail("EOF while parsing a list", i_);
                if (peek() == ']') {
                    ++i_;
                    break;
                }
                if (peek() != ',') return refuse("expected `,` or `]`", i_);
                ++i_;
                ws();
                // Looking past the comma here gives `[[...],]` its own message; without it kline()
                // would report the bracket as a value of the wrong kind. If the text ends after
                // the comma, kline() reports the end instead.
                if (!eof() && peek() == ']') return refuse("trailing comma", i_);
            }
        }
        --depth_;
        ws();
        // Only whitespace may follow the closing bracket, so a second value after the array is an
        // error rather than ignored.
        if (!eof()) return refuse("trailing characters", i_);
        return rows;
    }

    // Reads exactly one value of any type, with whitespace allowed on both sides. Empty or blank
    // text fails in value() with the end-of-text error.
    DataResult<Value> whole(const Pattern& keep) {
        auto v = value(&keep);
        if (!v) return v;
        ws();
        if (!eof()) return refuse("trailing characters", i_);
        return v;
    }

private:
    // Any JSON value: its type and a scalar's text, and of a container the
    // parts `keep` names (nothing of it without a pattern). What is not kept
    // is read by skip(), which checks it the same way and fails at the same
    // places with the same messages.
    DataResult<Value> value(const Pattern* keep) {
        ws();
        if (eof()) return fail("EOF while parsing a value", i_);
        Value v;
        const char c = peek();
        if (c == '"') {
            std::string decoded;
            auto s = text(decoded);
            if (!s) return data_fail(std::move(s.error()));
            v.type = Value::Type::String;
            // text() returns either a view into the input or a view of `decoded`, and comparing
            // the pointers tells which. Only in the second case does the Value need storage of its
            // own.
            if (s->data() == decoded.data()) {
                // The decoded string moves to the heap before `text` is pointed at it. A short
                // std::string keeps its characters inside the object, so a view into a direct
                // member would dangle once the Value is moved, as happens when it is returned or
                // put into a vector.
                v.decoded = std::make_unique<const std::string>(std::move(decoded));
                v.text = *v.decoded;
            } else {
                // This view points into the input text, as the one for numbers below does, so the
                // text must outlive the Value.
                v.text = *s;
            }
        } else if (c == '-' || is_digit(c)) {
            auto n = number(v.integral);
            if (!n) return refuse("invalid number", i_);
            v.type = Value::Type::Number;
            v.text = *n;
        } else if (c == 't' || c == 'f') {
            auto r = literal(c == 't' ? "true" : "false");
            if (!r) return data_fail(std::move(r.error()));
            v.type = Value::Type::Bool;
            v.boolean = c == 't';
        } else if (c == 'n') {
            // Nothing is set for null: the Value stays as default-constructed.
            auto r = literal("null");
            if (!r) return data_fail(std::move(r.error()));
        } else if (c == '[' || c == '{') {
            const bool obj = c == '{';
            v.type = obj ? Value::Type::Object : Value::Type::Array;
            // Without a pattern a container records its type and nothing else; its elements are
            // not even counted, so `length` keeps its initial value.
            if (!keep) {
                if (auto r = skip(); !r) return data_fail(std::move(r.error()));
                return v;
            }
            const char close = obj ? '}' : ']';
            if (!enter()) return refuse("recursion limit exceeded", i_);
            ++i_;
            ws();
            if (!eof() && peek() == close) {
                ++i_;
            } else {
                // Each pass reads one member or element and then its separator. Text that ends
                // after the opening bracket or after a comma is caught at the top of the next
                // pass.
                for (;;) {
                    if (obj) {
                        ws();
                        if (eof()) return fail("EOF while parsing an object", i_);
                        if (peek() != '"') return refuse("key must be a string", i_);
                        std::string decoded;
                        auto k = text(decoded);
                        if (!k) return data_fail(std::move(k.error()));
                        ws();
                        if (eof()) return fail("EOF while parsing an object", i_);
                        if (peek() != ':') return refuse("expected `:`", i_);
                        ++i_;
                        // The scan does not stop at a match, so if a pattern lists a key twice its
                        // last entry decides. Keys are compared after decoding, so one written
                        // with escapes matches its plain spelling.
                        const Pattern::Member* wanted = nullptr;
                        for (const auto& m : keep->members)
                            if (m.key == *k) wanted = &m;
                        if (wanted) {
                            // The member's own pattern, which may be null, governs the next level
                            // down. With a null one, a scalar is kept in full and a container by
                            // type alone.
                            auto m = value(wanted->pattern);
                            if (!m) return m;
                            // The key is copied because `k` may view `decoded`, which ends with
                            // this pass of the loop.
                            keep_member(v.members, std::string(*k), std::move(*m));
                        } else if (auto r = skip(); !r) {
                            return data_fail(std::move(r.error()));
                        }
                    } else {
                        // Keeps the first `items` elements and checks the rest, while `length`
                        // counts them all. With items = 2, `[7,8,9]` gives two kept values and
                        // length 3. Kept elements are read without a pattern, so a nested
                        // container among them keeps only its type.
                        if (v.length < keep->items) {
                            auto m = value(nullptr);
                            if (!m) return m;
                            v.items.push_back(std::move(*m));
                        } else if (auto r = skip(); !r) {
                            return data_fail(std::move(r.error()));
                        }
                        ++v.length;
                    }
                    ws();
                    if (eof()) return fail(obj ? "EOF while parsing an object" : "EOF while parsing a list", i_);
                    if (peek() == close) {
                        ++i_;
                        break;
                    }
                    if (peek() != ',') return refuse(obj ? "expected `,` or `}`" : "expected `,` or `]`", i_);
                    ++i_;
                    ws();
                    if (!eof() && peek() == close) return refuse("trailing comma", i_);
                }
            }
            --depth_;
        } else {
            return refuse("expected value", i_);
        }
        return v;
    }

    // A member read again replaces the one read before: the last counts.
    static void keep_member(std::vector<std::pair<std::string, Value>>& members, std::string key,
                            Value v) {
        // A linear search is enough, as the list holds only keys the pattern names. The replaced
        // member keeps its place in the order.
        for (auto& m : members) {
            if (m.first == key) {
                m.second = std::move(v);
                return;
            }
        }
        members.emplace_back(std::move(key), std::move(v));
    }

    // ------------------------------------------------------------ positions

    // The error with the line and column of byte `end` - 1 (the last byte
    // looked at, the reader having gone past it); column 0 when nothing of
    // the line was read.
    std::unexpected<DataError> fail(std::string m, std::size_t end) const {
        return located(std::move(m), end, false);
    }

    // The error at byte `at`, which the reader looked at and refused.
    std::unexpected<DataError> refuse(std::string m, std::size_t at) const {
        return located(std::move(m), at + 1, true);
    }

    // Columns count bytes of the text as repaired UTF-8, each invalid
    // sequence replaced by the three bytes of U+FFFD as http::repair_utf8
    // writes them (valid text counts as it is). The reader takes every byte
    // of 0x80 and above alike, inside a string or refused outside one, and
    // an invalid sequence and U+FFFD are made of such bytes only, so the
    // text and its repaired copy are read alike and fail at the same places:
    // after whole sequences, or at the first byte of a refused one, which
    // counts one byte there as in the copy.
    std::unexpected<DataError> located(std::string m, std::size_t end, bool refused) const {
        std::size_t line = 1, start = 0;
        for (std::size_t k = 0; k < end && k < t_.size(); ++k) {
            if (t_[k] == '\n') {
                ++line;
                start = k + 1;
            }
        }
        std::size_t col = 0;
        // A refused byte counts as one column whatever it is, so only the bytes before it are
        // measured as repaired. In `[1 2]` the `2` is at index 3: `end` is 4, the three bytes
        // before it measure 3, and the column is 4.
        if (end > start) col = refused ? repaired_span(start, end - 1) + 1 : repaired_span(start, end);
        m += " at line " + std::to_string(line) + " column " + std::to_string(col);
        return data_fail(DataError{DataError::Kind::Json, std::move(m)});
    }

    // The repaired length of bytes [start, end), bytes past the text
    // counting one each.
    std::size_t repaired_span(std::size_t start, std::size_t end) const {
        const auto* s = reinterpret_cast<const unsigned char*>(t_.data());
        const std::size_t n = t_.size();
        std::size_t len = 0, i = start;
        while (i < end && i < n) {
            if (s[i] < 0x80) {
                ++len;
                ++i;
                continue;
            }
            bool valid = true;
            const std::size_t seq = http::utf8_sequence(s, n, i, valid);
            // An invalid sequence adds 3 whatever its own length. A valid one counts its bytes,
            // but only those before `end`, in case the range stops inside it.
            len += valid ? std::min(seq, end - i) : 3;
            i += seq;
        }
        return end > i ? len + (end - i) : len;
    }

    // The position can equal the text's size but must not be used to read there: peek() has no
    // check of its own, so each call needs an eof() test or a known byte before it.
    bool eof() const { return i_ >= t_.size(); }
    char peek() const { return t_[i_]; }
    // Skips the four whitespace characters JSON allows and no others.
    void ws() {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
    }
    // Counts one container level and tells whether it is allowed; a container at exactly
    // max_depth_ still is. Each successful enter() needs one `--depth_` when its container closes,
    // or siblings would add up as if they were nested. The limit also bounds the recursion of
    // value() and skip().
    bool enter() { return ++depth_ <= max_depth_; }

    // ------------------------------------------------------------ scalars

    // A JSON number starting at i_; its text, and whether it is an integer.
    std::optional<std::string_view> number(bool& integral) {
        // On failure i_ stays at the byte that broke the number, which is where the callers place
        // the error.
        const std::size_t s = i_;
        integral = true;
        if (!eof() && peek() == '-') ++i_;
        if (eof() || !is_digit(peek())) return std::nullopt;
        // A leading zero stands alone. For `01` this reads `0` and succeeds, and the caller then
        // refuses the `1` where it expects a separator or the end.
        if (peek() == '0') {
            ++i_;
        } else {
            while (!eof() && is_digit(peek())) ++i_;
        }
        if (!eof() && peek() == '.') {
            // A fraction or an exponent makes the number non-integral by its spelling, not its
            // value: `1.0` and `1e3` both count as floating point.
            integral = false;
            ++i_;
            if (eof() || !is_digit(peek())) return std::nullopt;
            while (!eof() && is_digit(peek())) ++i_;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++i_;
            if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
            if (eof() || !is_digit(peek())) return std::nullopt;
            while (!eof() && is_digit(peek())) ++i_;
        }
        return t_.substr(s, i_ - s);
    }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    DataResult<unsigned> hex4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) return fail("EOF while parsing a string", i_);
            const int h = hex(peek());
            if (h < 0) return refuse("invalid escape", i_);
            v = v * 16 + static_cast<unsigned>(h);
            ++i_;
        }
        return v;
    }

    // Appends a code point as one to four UTF-8 bytes. U+20AC falls in the three-byte range and
    // becomes E2 82 AC. The caller has already combined or rejected surrogates, so none arrives
    // here and the largest value is 0x10FFFF.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // A string starting at the opening quote at i_, as a view of the text
    // when it is written without escapes, else decoded into `decoded`.
    DataResult<std::string_view> text(std::string& decoded) {
        // The scan leaves i_ alone, so when it stops at a backslash, a control character or the
        // end of the text, string() can start over from the opening quote and either decode the
        // text or report the error.
        const std::size_t start = i_ + 1;
        std::size_t j = start;
        while (j < t_.size() && t_[j] != '"' && t_[j] != '\\' &&
               static_cast<unsigned char>(t_[j]) >= 0x20)
            ++j;
        if (j < t_.size() && t_[j] == '"') {
            i_ = j + 1;
            return t_.substr(start, j - start);
        }
        auto s = string(true);
        if (!s) return data_fail(std::move(s.error()));
        decoded = std::move(*s);
        return std::string_view(decoded);
    }

    // A string starting at the opening quote at i_; its decoded text when
    // `keep`, else checked only (an empty text).
    DataResult<std::string> string(bool keep) {
        std::string out;
        ++i_;
        if (keep) {
            // The decoded text is never longer than the text up to the closing
            // quote (or the end): room for it at once, and nothing more.
            std::size_t j = i_;
            while (j < t_.size() && t_[j] != '"') j += t_[j] == '\\' ? 2 : 1;
            // Stepping over an escape can carry j one past the end when the text stops at a
            // backslash, hence the min.
            out.reserve(std::min(j, t_.size()) - i_);
        }
        for (;;) {
            if (eof()) return fail("EOF while parsing a string", i_);
            const char c = peek();
            ++i_;
            if (c == '"') return out;
            // The cast matters where char is signed: bytes of 0x80 and above would be negative and
            // be taken for control characters. As it is, they pass into the result unchanged.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
            if (c != '\\') {
                if (keep) out += c;
                continue;
            }
            if (eof()) return fail("EOF while parsing a string", i_);
            const char e = peek();
            ++i_;
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    auto u = hex4();
                    if (!u) return data_fail(std::move(u.error()));
                    unsigned cp = *u;
                    // A low surrogate may only come second in a pair, so one met first is refused.
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return fail("lone leading surrogate in hex escape", i_);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u')
                            return fail("unexpected end of hex escape", i_);
                        i_ += 2;
                        auto lo = hex4();
                        if (!lo) return data_fail(std::move(lo.error()));
                        if (*lo < 0xDC00 || *lo > 0xDFFF)
                            return fail("lone leading surrogate in hex escape", i_);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    if (keep) put_utf8(out, cp);
                    continue;
                }
                // The position is already past the escape letter, so one is taken off to point at
                // the letter.
                default: return refuse("invalid escape", i_ - 1);
            }
            if (keep) out += plain;
        }
    }

    // Matches the word byte by byte and stops right after it. What follows is left to the caller:
    // in `truex` the word is accepted and the `x` is then refused as a missing separator or
    // trailing text.
    DataResult<void> literal(std::string_view word) {
        for (char c : word) {
            if (eof()) return fail("EOF while parsing a value", i_);
            if (peek() != c) return refuse("expected ident", i_);
            ++i_;
        }
        return {};
    }

    // "invalid type: {what the value at `at` is}, expected {expected}".
    std::unexpected<DataError> invalid_type(std::size_t at, const char* expected) {
        i_ = at;
        std::string what;
        const char c = peek();
        if (c == '{') {
            what = "map";
            ++i_;
        } else if (c == '[') {
            what = "sequence";
            ++i_;
        } else if (c == '"') {
            auto s = string(true);
            if (!s) return std::unexpected(std::move(s.error()));
            what = "string \"" + quoted_peer_text(*s) + "\"";
        } else if (c == '-' || is_digit(c)) {
            bool integral = true;
            auto n = number(integral);
            if (!n) return refuse("invalid number", i_);
            what = std::string(integral ? "integer `" : "floating point `") +
                   quoted_peer_text(*n) + "`";
        } else if (c == 't' || c == 'f') {
            auto r = literal(c == 't' ? "true" : "false");
            if (!r) return std::unexpected(std::move(r.error()));
            what = std::string("boolean `") + (c == 't' ? "true" : "false") + "`";
        } else if (c == 'n') {
            auto r = literal("null");
            if (!r) return std::unexpected(std::move(r.error()));
            what = "null";
        } else {
            return refuse("expected value", i_);
        }
        return fail("invalid type: " + what + ", expected " + expected, i_);
    }

    // ------------------------------------------------------------ values

    // Any JSON value, checked and dropped.
    DataResult<void> skip() {
        ws();
        if (eof()) return fail("EOF while parsing a value", i_);
        const char c = peek();
        if (c == '"') {
            // The string is checked without building its text; only success or failure matters
            // here.
            auto s = string(false);
            if (!s) return data_fail(std::move(s.error()));
            return {};
        }
        if (c == '-' || is_digit(c)) {
            bool integral = true;
            if (!number(integral)) return refuse("invalid number", i_);
            return {};
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        if (c == '[' || c == '{') {
            const bool obj = c == '{';
            const char close = obj ? '}' : ']';
            // Unread containers count toward the same limit as kept ones, so whether a text is too
            // deep does not depend on the pattern.
            if (!enter()) return refuse("recursion limit exceeded", i_);
            ++i_;
            ws();
            if (!eof() && peek() == close) {
                ++i_;
                --depth_;
                return {};
            }
            for (;;) {
                if (obj) {
                    ws();
                    if (eof()) return fail("EOF while parsing an object", i_);
                    if (peek() != '"') return refuse("key must be a string", i_);
                    // Keys are checked but not compared, so repeated keys pass.
                    auto k = string(false);
                    if (!k) return data_fail(std::move(k.error()));
                    ws();
                    if (eof()) return fail("EOF while parsing an object", i_);
                    if (peek() != ':') return refuse("expected `:`", i_);
                    ++i_;
                }
                auto v = skip();
                if (!v) return v;
                ws();
                if (eof()) return fail(obj ? "EOF while parsing an object" : "EOF while parsing a list", i_);
                if (peek() == close) {
                    ++i_;
                    --depth_;
                    return {};
                }
                if (peek() != ',') return refuse(obj ? "expected `,` or `}`" : "expected `,` or `]`", i_);
                ++i_;
                ws();
                if (!eof() && peek() == close) return refuse("trailing comma", i_);
            }
        }
        return refuse("expected value", i_);
    }

    // Reads a whole number that fits 64 signed bits. Another type, or a number with a fraction or
    // exponent, is an invalid type; an integer out of range, such as 9223372036854775808, is an
    // invalid value.
    DataResult<std::int64_t> element_i64() {
        ws();
        if (eof()) return fail("EOF while parsing a value", i_);
        const std::size_t at = i_;
        const char c = peek();
        if (c != '-' && !is_digit(c)) return invalid_type(at, "i64");
        bool integral = true;
        auto n = number(integral);
        if (!n) return refuse("invalid number", i_);
        if (!integral)
            return fail("invalid type: floating point `" + quoted_peer_text(*n) + "`, expected i64",
                        i_);
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(n->data(), n->data() + n->size(), v);
        // The text is already known to be a plain integer, so in practice this catches a value too
        // large or too small for the type.
        if (ec != std::errc() || p != n->data() + n->size())
            return fail("invalid value: integer `" + quoted_peer_text(*n) + "`, expected i64", i_);
        return v;
    }

    // Returns the decoded text as an owned string. Its content is not examined: an empty string or
    // one that is not a number passes.
    DataResult<std::string> element_string() {
        ws();
        if (eof()) return fail("EOF while parsing a value", i_);
        if (peek() != '"') return invalid_type(i_, "a string");
        return string(true);
    }

    // Reads one row by position: element 0 is the integer open time, elements 1 to 5 are strings
    // stored in fields[0] to fields[4], and elements 6 to 11 may be any valid JSON and are
    // dropped.
    DataResult<RawRestKline> kline() {
        ws();
        if (eof()) return fail("EOF while parsing a value", i_);
        if (peek() != '[') return invalid_type(i_, ROW_NAME);
        if (!enter()) return refuse("recursion limit exceeded", i_);
        ++i_;
        RawRestKline row;
        for (int k = 0; k < ROW_LEN; ++k) {
            ws();
            if (eof()) return fail("EOF while parsing a list", i_);
            // A bracket before element k means that k elements were read, so `[]` reports length 0
            // and a row closed after three elements reports length 3. The test comes before the
            // comma test, which would otherwise refuse the bracket.
            if (peek() == ']') {
                ++i_;
                return fail("invalid length " + std::to_string(k) + ", expected " + ROW_NAME +
                                " with 12 elements",
                            i_);
            }
            if (k > 0) {
                if (peek() != ',') return refuse("expected `,` or `]`", i_);
                ++i_;
                ws();
                if (!eof() && peek() == ']') return refuse("trailing comma", i_);
            }
            if (k == 0) {
                auto v = element_i64();
                if (!v) return data_fail(std::move(v.error()));
                row.open_time = *v;
            } else if (k <= 5) {
                auto s = element_string();
                if (!s) return data_fail(std::move(s.error()));
                row.fields[k - 1] = std::move(*s);
            } else {
                auto v = skip();
                if (!v) return data_fail(std::move(v.error()));
            }
        }
        ws();
        if (eof()) return fail("EOF while parsing a list", i_);
        if (peek() == ']') {
            ++i_;
            --depth_;
            return row;
        }
        // A comma after the twelfth element means the row is too long, which gets a different
        // message from a missing separator.
        if (peek() == ',') return refuse("trailing characters", i_);
        return refuse("expected `,` or `]`", i_);
    }

    // A view only: the caller's text must stay alive and unchanged while the parser runs.
    std::string_view t_;
    // Index of the next byte to read. The reading methods leave it just past what they accepted,
    // and error positions are worked out from it.
    std::size_t i_ = 0;
    // Containers open at the moment, compared with max_depth_ by enter().
    int depth_ = 0;
    int max_depth_;
};

}  // namespace

DataResult<std::vector<RawRestKline>> parse_klines(std::string_view text) {
    return Parser(text, MAX_DEPTH).klines();
}

// Returns null when the key is absent, which includes a key the text had but the pattern did not
// name. The pointer refers into `members` and is good only while that vector is unchanged. Objects
// read by the parser hold a key once; in a list with repeats, the search from the back finds the
// last.
const Value* Value::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

// The result holds views into `text`, so the caller must keep that buffer alive as long as the
// Value is used. `keep` is needed only during the call, since kept keys are copied.
DataResult<Value> parse_value(std::string_view text, const Pattern& keep) {
    return Parser(text, MAX_VALUE_DEPTH).whole(keep);
}

}  // namespace tavelo::data::json
