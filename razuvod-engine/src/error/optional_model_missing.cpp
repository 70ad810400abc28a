/*
 * Names the optional models, writes the error that reports one as missing, and recognises a load
 * failure caused by an absent file.
 */
#include "error/optional_model_missing.hpp"

#include <system_error>

#include "error_stack/error_stack.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {

std::string_view optional_model_name(OptionalModel model) noexcept {
    const auto index = static_cast<std::size_t>(model);
    // A value outside the table falls back to the first name, so the lookup stays within the
    // array.
    return index < OPTIONAL_MODEL_NAMES.size() ? OPTIONAL_MODEL_NAMES[index]
                                               : OPTIONAL_MODEL_NAMES.front();
}

void OptionalModelMissing::write_text(std::string& out) const {
    out += "Optional model not installed: ";
    out += optional_model_name(model_);
}

void OptionalModelMissing::write_debug(std::string& out) const {
    out += "OptionalModelMissing(";
    out += optional_model_name(model_);
    out += ')';
}

bool is_missing_model_file(const ErrorStack& stack) noexcept {
    const auto* io = downcast<IoError>(stack.error());
    // The pointer is null when the stack's error is not an IoError, so that is tested first. Other
    // I/O failures, such as denied access, give false.
    return io != nullptr && io->code() == std::errc::no_such_file_or_directory;
}

}  // namespace razuvod::engine
