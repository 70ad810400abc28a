/*
 * Converts the outcome of a stop request to and from its JSON string and describes the enumeration
 * for the type catalogue. One name table serves writing, reading and the description, so the three
 * agree on spelling. The enumerator's numeric value is the index into that table.
 */
#include "engine/event_loop/llm/llm_stop_outcome.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view LLM_STOP_OUTCOME_MODULE_PATH = "razuvod_engine::engine::event_loop::llm";

// Must keep the order of the enumerators, since values are cast to indexes and back: StillInUse is
// 1 and yields the second name.
constexpr std::array<std::string_view, 3> OUTCOME_NAMES = {"Stopped", "StillInUse",
                                                           "AlreadyStopped"};
// Paired with OUTCOME_NAMES by index, so a new outcome needs an entry at the same position in
// both.
constexpr std::array<std::string_view, 3> OUTCOME_DOCS = {
    " モデルを停止しました。", " 他の機能がモデルを保持しているため停止しませんでした。",
    " モデルは既に停止しています。"};

json::NamedType define_llm_stop_outcome(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "LLMStopOutcome";
    entry.module_path = LLM_STOP_OUTCOME_MODULE_PATH;
    entry.docs = " LLM モデルの停止要求結果です。";
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration;
    for (std::size_t i = 0; i < OUTCOME_NAMES.size(); ++i) {
        enumeration.variants.push_back(json::Variant{.name = std::string(OUTCOME_NAMES[i]),
                                                     .docs = std::string(OUTCOME_DOCS[i])});
    }
    entry.body = std::move(enumeration);
    return entry;
}

}  // namespace

std::string_view llm_stop_outcome_name(LLMStopOutcome outcome) {
    // The index is not checked; the value must be one of the declared enumerators.
    return OUTCOME_NAMES[static_cast<std::size_t>(outcome)];
}

void write_json(json::Writer& writer, LLMStopOutcome outcome) {
    writer.string(llm_stop_outcome_name(outcome));
}

json::ReadResult<LLMStopOutcome> read_json(const json::Tree& value, json::As<LLMStopOutcome>) {
    if (!value.is_string()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), "enum LLMStopOutcome"));
    }
    // Taking a string reference relies on the is_string check above.
    const auto& name = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < OUTCOME_NAMES.size(); ++i) {
        // The match is exact, case included: "AlreadyStopped" gives index 2, while "stopped" falls
        // through to the unknown variant error.
        if (OUTCOME_NAMES[i] == name) {
            return static_cast<LLMStopOutcome>(i);
        }
    }
    return std::unexpected(json::unknown_variant(name, OUTCOME_NAMES));
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<LLMStopOutcome>) {
    return catalogue.named(json::type_identity(LLM_STOP_OUTCOME_MODULE_PATH, "LLMStopOutcome"),
                           &define_llm_stop_outcome);
}

}  // namespace razuvod::engine
