/*
 * Writes an instant as text by pairing it with an empty UTC offset; the current time is first cast
 * to nanoseconds.
 */
#include "rag_chat/db/timestamp.hpp"

#include <chrono>

namespace razuvod::app::rag_chat::db {

std::string rfc3339_utc(engine::SystemNanoseconds instant) {
    return engine::to_rfc3339(engine::LocalDateTime{.instant = instant, .utc_offset = {}});
}

std::string now_rfc3339() {
    return rfc3339_utc(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace razuvod::app::rag_chat::db
