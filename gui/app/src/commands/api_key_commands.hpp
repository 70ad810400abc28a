#pragma once

// The bodies of the API-key commands of the command list (commands/command_list.def).

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Whether a key is stored; a failed read is answered as the failure, not as false.
CommandResult<bool> settings_is_openai_api_key_available();
CommandResult<Unit> settings_set_openai_api_key(Text api_key);
CommandResult<Unit> settings_delete_openai_api_key();
// No rule says how many hours are left: answers FeatureNotEnabled rather than a made-up number.
CommandResult<U16> settings_get_openai_api_monthly_available_hours();

}  // namespace razuvod::app::commands::bodies
