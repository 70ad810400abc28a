/*
 * Builds the front-end key at run time, using the same word boundaries as the compile-time event
 * name.
 */
#include "events/event_name.hpp"

namespace razuvod::app::events {

std::string frontend_key(std::string_view type_name) {
    std::string key;
    key.reserve(type_name.size());
    for (std::size_t at = 0; at < type_name.size(); ++at) {
        // The test for 0 must come first, because starts_word reads the character before `at`.
        const bool later_word_start = at > 0 && detail::starts_word(type_name, at);
        key += later_word_start ? detail::to_upper(type_name[at]) : detail::to_lower(type_name[at]);
    }
    return key;
}

}  // namespace razuvod::app::events
