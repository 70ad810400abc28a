/*
 * Expands the command list into a constant array, in list order, and builds one table over it on
 * the first call.
 */
#include "commands/command_rows.hpp"
#include "commands/command_table.hpp"
#include "commands/table_entry.hpp"

namespace razuvod::app::commands {

namespace {

constexpr CommandEntry ENTRIES[] = {
#define RZ_COMMAND(NAME, ...) make_entry<rows::NAME>(),
#include "commands/command_list.def"
#undef RZ_COMMAND
};

}  // namespace

const CommandTable& command_table() {
    static const CommandTable table(ENTRIES);
    return table;
}

}  // namespace razuvod::app::commands
