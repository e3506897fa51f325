/*
 * Splits CSV text into records of unquoted, trimmed fields. Each call to next skips empty lines,
 * notes where the record starts, then calls read_field until it meets a line ending or the end of
 * the text. These methods share pos_ and line_, and line endings are consumed through end_line, so
 * the line count stays in step even across quoted fields.
 */
#include "tavelo/data/csv.hpp"

namespace tavelo::data {

namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point whose encoding starts at s[i] and its length in bytes; an
// invalid sequence reads as one byte that is not white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3
                                     : (b0 >> 3) == 0x1E ? 4 : 0;
    // A stray continuation byte or a sequence cut off by the end of the text counts as one byte,
    // so callers still move forward.
    if (n == 0 || i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    len = n;
    return c;
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the first byte of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        std::size_t len = 0;
        const char32_t c = decode_at(s, start, len);
        // The decoded sequence must end exactly at end. For "a" followed by the bytes C2 A0, end
        // is 3, start steps back to 1 and len is 2, so the no-break space is dropped and end
        // becomes 1.
        if (start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

CsvRecordReader::CsvRecordReader(std::string_view text) : text_(text) {
    // Skips the UTF-8 byte order mark, which would otherwise stick to the first header name; byte
    // positions still count it.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

void CsvRecordReader::end_line() {
    // Needs pos_ to be on a line ending. CR LF is taken as one, so it adds one line, not two.
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
        pos_ += 2;
    else
        pos_ += 1;
    ++line_;
}

// Appends to out, so the caller must clear it first. Text after a closing quote joins the field:
// "ab"cd reads as abcd.
void CsvRecordReader::read_field(std::string& out) {
    const std::size_t n = text_.size();
    if (pos_ < n && text_[pos_] == '"') {
        ++pos_;
        while (pos_ < n) {
            const char c = text_[pos_];
            if (c == '"') {
                if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
                    out.push_back('"');
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            if (is_line_end(c)) {
                // A line ending inside quotes belongs to the field.
                const std::size_t from = pos_;
                end_line();
                out.append(text_.substr(from, pos_ - from));
                continue;
            }
            out.push_back(c);
            ++pos_;
        }
    }
    while (pos_ < n && text_[pos_] != ',' && !is_line_end(text_[pos_])) out.push_back(text_[pos_++]);
}

bool CsvRecordReader::next(CsvRecord& out) {
    const std::size_t n = text_.size();
    while (pos_ < n && is_line_end(text_[pos_])) end_line();
    if (pos_ >= n) return false;
    out.fields.clear();
    // Taken after empty lines are skipped and before quoted line endings advance line_, so a
    // record reports the line it starts on.
    out.line = line_;
    out.byte = pos_;
    std::string field;
    for (;;) {
        field.clear();
        read_field(field);
        // Trimming comes after unquoting, so white space at the edges of a quoted field is removed
        // too.
        out.fields.emplace_back(trim_unicode_space(field));
        if (pos_ < n && text_[pos_] == ',') {
            ++pos_;
            // Looping again after a trailing comma adds an empty last field, so "a," gives two
            // fields.
            continue;
        }
        if (pos_ < n) end_line();
        return true;
    }
}

}  // namespace tavelo::data
