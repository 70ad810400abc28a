// A command call from the page: the first line names the command, the rest is the JSON text of
// its arguments, read into a tree as the window shell reads the page's message. The call goes
// through the generated wrapper of the command's row with the body left out (every row is
// taken as one whose body is not built), so the arguments are decoded exactly as for the real
// call and nothing runs after them. The call must be answered once, with JSON text.
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_rows.hpp"
#include "commands/command_table.hpp"
#include "commands/table_entry.hpp"
#include "fuzz_support.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"

namespace {

using namespace razuvod;
using namespace razuvod::app;

// The row with its body left out: the wrapper decodes the arguments, skips the managed values
// and the handle, and answers FeatureNotEnabled.
template <class Row>
struct DecodeOnly : Row {
    static constexpr commands::BodyState body_state = commands::BodyState::Pending;
};

constexpr commands::CommandEntry DECODE_ENTRIES[] = {
#define RZ_COMMAND(NAME, ...) commands::make_entry<DecodeOnly<commands::rows::NAME>>(),
#include "commands/command_list.def"
#undef RZ_COMMAND
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const commands::CommandTable table(DECODE_ENTRIES);
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos) return 0;
    const commands::CommandEntry* entry = table.find(input.substr(0, line_end));
    if (entry == nullptr) return 0;
    json::Tree arguments = json::Tree::parse(input.substr(line_end + 1), nullptr,
                                             /*allow_exceptions=*/false);
    if (arguments.is_discarded()) return 0;

    std::optional<Answer> answer;
    int answers = 0;
    entry->run(Invocation{std::string(entry->name), Payload::from_json(std::move(arguments)),
                          Resolver([&](Answer given) {
                              answer = std::move(given);
                              ++answers;
                          }),
                          AppHandle{}});
    if (answers != 1) fuzz::fail("a call was not answered exactly once");
    if (answer->resolved) fuzz::fail("a call without its body was resolved");
    if (!json::parse(answer->json)) fuzz::fail("a call's answer is not JSON text");
    return 0;
}
