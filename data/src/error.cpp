#include "tavelo/data/error.hpp"

namespace tavelo::data {

std::string DataError::display() const {
    switch (kind) {
        case Kind::Io: return "I/O error: " + message;
        case Kind::Csv: return "CSV error: " + message;
        case Kind::Timeframe: return "invalid timeframe: " + message;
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
