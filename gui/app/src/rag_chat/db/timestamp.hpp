#pragma once

#include <string>

#include "util/time/local_date_time.hpp"

namespace razuvod::app::rag_chat::db {

// The chat store's timestamp text of `instant`: UTC RFC 3339 to the second, a fraction of 3, 6
// or 9 digits only when it is not zero, and the offset "+00:00" (never "Z").
std::string rfc3339_utc(engine::SystemNanoseconds instant);

// The current time as the store's timestamp text.
std::string now_rfc3339();

}  // namespace razuvod::app::rag_chat::db
