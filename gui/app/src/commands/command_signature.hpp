#pragma once

// The typed signature of every command, from which the front-end's typed client is generated.

#include <optional>
#include <string_view>
#include <vector>

#include "json/types/type_catalogue.hpp"
#include "json/types/type_description.hpp"

namespace razuvod::app::commands {

// A value the front-end passes: its declared snake_case name (sent under its camelCase form).
struct CommandArgument {
    std::string_view name;
    json::TypeDescription type;
};

struct CommandSignature {
    // Runs as its own task.
    bool asynchronous = false;
    std::string_view name;
    // The parameters that are neither managed values nor the application handle, in order.
    std::vector<CommandArgument> arguments;
    // Result<T, CommandError> for a fallible command, the value's type for one that cannot
    // fail; absent for a command that never returns.
    std::optional<json::TypeDescription> result;
    // Lines as written after the comment marker, joined by line feeds; may be empty.
    std::string_view documentation;
    std::optional<std::string_view> deprecation;
};

// The signatures of the command list in registration order, entering every named type they
// mention into `catalogue`.
std::vector<CommandSignature> export_signatures(json::TypeCatalogue& catalogue);

}  // namespace razuvod::app::commands
