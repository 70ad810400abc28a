/*
 * Tries the candidate files in order and returns the first non-empty first line.
 */
#include "crypt/machine_id/machine_id.hpp"

#include <fstream>
#include <optional>

#include "error/engine_error.hpp"

namespace razuvod::engine::crypt {
namespace {

std::optional<std::string> first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    // A missing or empty file gives no line, whereas a blank first line gives an empty string;
    // get_machine_uuid skips both and tries the next candidate.
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

Result<std::string> get_machine_uuid(const MachineIdFiles& files, Location where) {
    for (const auto& candidate : files.candidates) {
        auto line = first_line(candidate);
        if (line && !line->empty()) {
            return std::move(*line);
        }
    }
    return fail(EngineError::failed_to_get_machine_uuid(), where);
}

}  // namespace razuvod::engine::crypt
