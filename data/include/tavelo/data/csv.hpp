// A reader of comma-separated records over UTF-8 text.
//
// Fields are separated by ","; a field that begins with a double quote runs to
// the matching closing quote, a doubled quote inside standing for one quote
// (characters after the closing quote, up to the next delimiter, are kept as
// they are). Records end at a carriage return, a line feed or the pair; lines
// with no characters at all are skipped. A UTF-8 byte-order mark at the very
// start is skipped. Every field is trimmed of leading and trailing Unicode
// white space after unquoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::data {

struct CsvRecord {
    std::vector<std::string> fields;
    std::uint64_t line = 0;  // line of the record's first byte, from 1
    std::uint64_t byte = 0;  // offset of the record's first byte, from 0 (the BOM counts)
};

class CsvRecordReader {
public:
    explicit CsvRecordReader(std::string_view text);

    // The next record, or false at the end of the text.
    bool next(CsvRecord& out);

private:
    // Consumes the line ending at pos_ (CR, LF or CRLF) and counts the line.
    void end_line();
    void read_field(std::string& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint64_t line_ = 1;
};

// `s` without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace tavelo::data
