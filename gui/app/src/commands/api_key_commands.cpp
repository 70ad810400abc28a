/*
 * Runs each secure-store call in a lambda under process_result_async, which yields the
 * CommandResult. RZ_TRY leaves only the lambda, so a store failure still passes through that
 * conversion.
 */
#include "commands/api_key_commands.hpp"

#include "error/process_result.hpp"
#include "secure_store/api_key_store.hpp"

namespace razuvod::app::commands::bodies {

// Only the key's presence is returned, never its text.
CommandResult<bool> settings_is_openai_api_key_available() {
    return process_result_async(
        []() -> Result<bool> { return RZ_TRY(secure_store::get_openai_api_key()).has_value(); });
}

CommandResult<Unit> settings_set_openai_api_key(Text api_key) {
    // Captures api_key by reference, so the lambda must finish before this function returns.
    return process_result_async([&]() -> Result<Unit> {
        RZ_TRY(secure_store::set_openai_api_key(api_key));
        return Unit{};
    });
}

CommandResult<Unit> settings_delete_openai_api_key() {
    return process_result_async([]() -> Result<Unit> {
        RZ_TRY(secure_store::delete_openai_api_key());
        return Unit{};
    });
}

CommandResult<U16> settings_get_openai_api_monthly_available_hours() {
    return process_result_async([]() -> Result<U16> {
        return fail(Error::feature_not_enabled("online AI monthly available hours"));
    });
}

}  // namespace razuvod::app::commands::bodies
