/*
 * Gives the model state its text name, its JSON form and its type description. All three draw on
 * the same name table or type name, so the written tag and the described variants agree.
 */
#include "llm/llm_state.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine::llm {
namespace {

constexpr std::string_view MODULE_PATH = "razuvod_engine::llm::llm_impl";

// Indexed by the enumerator's value, so the order must follow LLMState: Ready is 2 and picks the
// third name. STATE_DOCS runs in parallel and needs the same order and length.
constexpr std::array<std::string_view, 4> STATE_NAMES = {"NotStarted", "Loading", "Ready",
                                                         "Running"};
constexpr std::array<std::string_view, 4> STATE_DOCS = {
    " まだ初期化されていない状態", " モデルをロード中の状態", " 推論可能な待機状態",
    " 推論を実行中の状態"};

json::NamedType define_llm_state(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "LLMState";
    entry.module_path = MODULE_PATH;
    entry.docs = " LLM の動作状態を表す列挙型です。";
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration{.representation = json::Representation::internal("type")};
    for (std::size_t i = 0; i < STATE_NAMES.size(); ++i) {
        enumeration.variants.push_back(
            json::Variant{.name = std::string(STATE_NAMES[i]), .docs = std::string(STATE_DOCS[i])});
    }
    entry.body = std::move(enumeration);
    return entry;
}

}  // namespace

std::string_view llm_state_name(LLMState state) {
    // The index is not checked; the state must be one of the four enumerators.
    return STATE_NAMES[static_cast<std::size_t>(state)];
}

void write_json(json::Writer& writer, LLMState state) {
    writer.begin_object().key("type").string(llm_state_name(state)).end_object();
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<LLMState>) {
    return catalogue.named(json::type_identity(MODULE_PATH, "LLMState"), &define_llm_state);
}

}  // namespace razuvod::engine::llm
