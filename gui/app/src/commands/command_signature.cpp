/*
 * Walks the command list twice, once to count the rows and once to export a signature from each
 * row's type, filling the caller's catalogue along the way.
 */
#include "commands/command_signature.hpp"

#include "commands/command_rows.hpp"
#include "commands/signature_export.hpp"

namespace razuvod::app::commands {

namespace {

#define RZ_COMMAND(NAME, ...) +1
// Each row adds +1, so three rows give 0 +1 +1 +1 = 3.
constexpr std::size_t COMMAND_COUNT = 0
#include "commands/command_list.def"
    ;
#undef RZ_COMMAND

}  // namespace

std::vector<CommandSignature> export_signatures(json::TypeCatalogue& catalogue) {
    std::vector<CommandSignature> signatures;
    signatures.reserve(COMMAND_COUNT);
#define RZ_COMMAND(NAME, ...) signatures.push_back(export_command_signature<rows::NAME>(catalogue));
#include "commands/command_list.def"
#undef RZ_COMMAND
    return signatures;
}

}  // namespace razuvod::app::commands
