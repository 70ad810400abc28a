#include "llm/llm_state.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine::llm {
namespace {

constexpr std::string_view MODULE_PATH = "razuvod_engine::llm";

constexpr std::array<std::string_view, 4> STATE_NAMES = {"NotStarted", "Loading", "Ready",
                                                         "Running"};

json::NamedType define_llm_state(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "LLMState";
    entry.module_path = MODULE_PATH;
    entry.docs = " LLMの状態";
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration{.representation = json::Representation::internal("type")};
    for (const std::string_view name : STATE_NAMES) {
        enumeration.variants.push_back(json::Variant{.name = std::string(name)});
    }
    entry.body = std::move(enumeration);
    return entry;
}

}  // namespace

std::string_view llm_state_name(LLMState state) {
    return STATE_NAMES[static_cast<std::size_t>(state)];
}

void write_json(json::Writer& writer, LLMState state) {
    writer.begin_object().key("type").string(llm_state_name(state)).end_object();
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<LLMState>) {
    return catalogue.named(json::type_identity(MODULE_PATH, "LLMState"), &define_llm_state);
}

}  // namespace razuvod::engine::llm
