/*
 * Wraps libuuid to produce identifier text.
 */
#include "util/id/random_uuid.hpp"

#include <array>

#include <uuid/uuid.h>

namespace razuvod::engine {

std::string random_uuid_text() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // Room for 36 characters plus the null that ends them.
    std::array<char, 37> text{};
    uuid_unparse_lower(uuid, text.data());
    return text.data();
}

}  // namespace razuvod::engine
