/*
 * Builds the text shown for errors: display puts a prefix for the kind before the detail, and
 * quoted_peer_text shortens quoted input.
 */
#include "tavelo/data/error.hpp"

namespace tavelo::data {

std::string quoted_peer_text(std::string_view text) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Reached only when one more character starts after the limit, so text of exactly
        // MAX_QUOTED_CHARS stays whole and the cut does not split a valid sequence.
        if (chars == MAX_QUOTED_CHARS) return std::string(text.substr(0, i)) + "\u2026";
        ++chars;
    }
    return std::string(text);
}

std::string DataError::display() const {
    switch (kind) {
        case Kind::Io: return "I/O error: " + message;
        case Kind::Csv: return "CSV error: " + message;
        case Kind::Timeframe: return "invalid timeframe: " + message;
        // This kind takes its detail from core, not from message.
        case Kind::Core: return "indicator-core error: " + core.display();
        case Kind::Malformed: return "malformed payload: " + message;
        case Kind::WebSocket: return "websocket error: " + message;
        case Kind::Json: return "JSON decode error: " + message;
        case Kind::Http: return "HTTP error: " + message;
        case Kind::Interrupted: return "interrupted";
    }
    return message;
}

}  // namespace tavelo::data
