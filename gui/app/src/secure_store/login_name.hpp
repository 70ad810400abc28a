#pragma once

#include <string>

#include "error_stack/result.hpp"

namespace razuvod::app::secure_store {

// The login name of the process's effective user, as the user database gives it. Fails with
// the lookup's error, or an I/O error "not found" when the database has no entry for it.
Result<std::string> effective_login_name(Location where = std::source_location::current());

}  // namespace razuvod::app::secure_store
