/*
 * Checks the collected bindings, that is the command signatures, events and type catalogue,
 * against the command table and against types written out by hand. Most tests read one shared
 * collection; the repeatability test makes two of its own. The reach functions walk from the
 * signatures and events through the catalogue to work out which types it must hold. Many
 * expectations are exact counts or positions, so adding, removing or moving a command means
 * updating them here.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bindings/bindings.hpp"
#include "bindings/typescript_client.hpp"
#include "commands/command_signature.hpp"
#include "commands/command_table.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "json/types/builtin_types.hpp"

namespace razuvod::app::bindings {
namespace {

using commands::CommandSignature;
using json::Primitive;
using json::TypeDescription;

// A missing name is recorded as a failure and answered with an empty signature. That one is
// static, so the returned reference stays valid and the caller can go on.
const CommandSignature& signature_of(const Bindings& bindings, std::string_view name) {
    for (const CommandSignature& signature : bindings.commands) {
        if (signature.name == name) {
            return signature;
        }
    }
    ADD_FAILURE() << name << " has no signature";
    static const CommandSignature NONE;
    return NONE;
}

// Collected on the first call and kept for the later ones; it is const, so one test cannot change
// what another sees.
const Bindings& shared_bindings() {
    static const Bindings bindings = collect_bindings();
    return bindings;
}

// The reference to T's entry, as its own definition gives it.
template <class T>
TypeDescription reference_to() {
    // The definition needs a catalogue to work with; a throwaway one leaves the shared bindings
    // untouched, and the returned reference is what the tests compare.
    json::TypeCatalogue scratch;
    return T::type_definition(scratch);
}

TypeDescription command_error() {
    return reference_to<CommandError>();
}

// The value comes first and the error second; comparisons cover the arguments, so swapping them
// would break each match.
TypeDescription result_of(TypeDescription value) {
    return TypeDescription::reference(std::string(json::RESULT_TYPE_IDENTITY),
                                      {std::move(value), command_error()});
}

// A list in a signature is a reference to the list entry with one argument, not the json::ListType
// kind that reach() handles separately.
TypeDescription list_of(TypeDescription element) {
    return TypeDescription::reference(std::string(json::LIST_TYPE_IDENTITY), {std::move(element)});
}

// Looks at the identity alone, whatever the arguments are. A command without a result, or with a
// result of another kind, gives false.
bool is_result(const CommandSignature& signature) {
    const auto* reference =
        signature.result ? signature.result->as<json::ReferenceType>() : nullptr;
    return reference != nullptr && reference->identity == json::RESULT_TYPE_IDENTITY;
}

TEST(CommandSignatures, FollowTheTableInOrderWithItsStylesAndResultKinds) {
    const Bindings& bindings = shared_bindings();
    const auto entries = commands::command_table().entries();
    ASSERT_EQ(bindings.commands.size(), 211u);
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(entries.size(), bindings.commands.size());

    // Every command falls into one of three groups: 161 results, 49 plain values and 1 without a
    // result make 211. The unit results are a part of the 161, not a fourth group.
    std::size_t asynchronous = 0;
    std::size_t results = 0;
    std::size_t unit_results = 0;
    std::size_t plain = 0;
    std::vector<std::string_view> without_result;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CommandSignature& signature = bindings.commands[i];
        EXPECT_EQ(signature.name, entries[i].name);
        EXPECT_EQ(signature.asynchronous, entries[i].style == commands::Style::Task)
            << signature.name;
        EXPECT_FALSE(signature.deprecation.has_value());
        asynchronous += signature.asynchronous ? 1 : 0;
        if (!signature.result) {
            without_result.push_back(signature.name);
        } else if (is_result(signature)) {
            ++results;
            // Compares the whole description, so a unit result with a different error type would
            // not be counted.
            unit_results += *signature.result == result_of(TypeDescription::unit()) ? 1 : 0;
        } else {
            ++plain;
        }
    }
    EXPECT_EQ(asynchronous, 137u);
    EXPECT_EQ(results, 161u);
    EXPECT_EQ(unit_results, 89u);
    EXPECT_EQ(plain, 49u);
    EXPECT_EQ(without_result, std::vector<std::string_view>{"force_exit_system"});
}

// A command and the arguments a page passes to it, in order; an empty list means it passes none.
struct ArgumentCase {
    std::string_view command;
    std::vector<std::string_view> names;
};

TEST(CommandSignatures, ArgumentsAreTheValueParametersUnderTheirSnakeCaseNames) {
    const ArgumentCase cases[] = {
        // Five parameters, all managed values or the handle.
        {"engine_start", {}},
        {"reset_settings", {"settings", "logs", "downloads", "run_uninstaller"}},
        {"rag_messages_cancel_stream", {"stream_key"}},
        {"transcript_search_transcript_content", {"search_term", "max_results"}},
        {"setup_add_input_device_output", {"device", "output_type"}},
    };
    for (const ArgumentCase& c : cases) {
        const CommandSignature& signature = signature_of(shared_bindings(), c.command);
        std::vector<std::string_view> names;
        for (const commands::CommandArgument& argument : signature.arguments) {
            names.push_back(argument.name);
        }
        // Compares whole lists, so a missing, extra or reordered argument fails, as does a managed
        // value that slips in.
        EXPECT_EQ(names, c.names) << c.command;
    }
}

TEST(CommandSignatures, DescribeTheTypesOfTheList) {
    const Bindings& bindings = shared_bindings();
    const auto argument = [&](std::string_view command, std::size_t index) {
        return signature_of(bindings, command).arguments.at(index).type;
    };
    // Throws when the command has no result, so the test fails there instead of reading an empty
    // value.
    const auto result = [&](std::string_view command) {
        return signature_of(bindings, command).result.value();
    };

    EXPECT_EQ(argument("transcript_search_transcript_content", 1),
              TypeDescription::nullable(Primitive::Usize));
    // Both GPU settings commands must take this same type, where null is allowed.
    const TypeDescription device_settings =
        TypeDescription::nullable(reference_to<ggml::GGMLDeviceSettings>());
    EXPECT_EQ(argument("settings_set_llama_cpp_gpu_device_info", 0), device_settings);
    EXPECT_EQ(argument("settings_set_whisper_cpp_gpu_device_info", 0), device_settings);

    // Fixed texts, not the owned text entry.
    EXPECT_EQ(result("settings_get_supported_audio_read_extensions"), list_of(Primitive::String));
    // Nests four levels: a Result around a list of pairs, each holding a 64-bit number and a text
    // variant.
    EXPECT_EQ(result("transcript_instance_get_all_text_variants"),
              result_of(list_of(TypeDescription::tuple(
                  {Primitive::I64, reference_to<engine::TranscriptTextVariantV1>()}))));
    // An owned text is a reference to the string entry, unlike the primitive string in the
    // extension list above. It is also not wrapped in a Result.
    EXPECT_EQ(result("get_show_git_branch_name"),
              TypeDescription::reference(std::string(json::STRING_TYPE_IDENTITY)));
    EXPECT_EQ(result("model_is_vision_capable"), TypeDescription(Primitive::Bool));
    EXPECT_EQ(result("finalize_system"), result_of(TypeDescription::unit()));
    EXPECT_EQ(result("rag_prepare_layout"), result_of(reference_to<commands::RagConfig>()));
}

TEST(CommandSignatures, CarryTheDocumentationTextsVerbatim) {
    const Bindings& bindings = shared_bindings();
    // The blank at the start of each line belongs to the text, lines are joined by a newline, and
    // none follows the last. An empty documentation line appears as two newlines in a row.
    EXPECT_EQ(signature_of(bindings, "get_show_git_branch_name").documentation,
              " Gitのブランチ名を取得します。main/releaseブランチの場合は空文字列を返します。\n\n"
              " main/releaseブランチ以外は開発途中のバージョンであることを明示するため、\n"
              " ブランチ名を表示します。");
    EXPECT_EQ(
        signature_of(bindings, "get_build_title").documentation,
        " ビルドのタイトルを取得します\n 環境変数`RAZUVOD_BUILD_TITLE`が設定された状態でビルド"
        "した時にのみ\n 表示されます。");
    EXPECT_EQ(signature_of(bindings, "rag_messages_cancel_stream").documentation,
              " 進行中のストリーミング応答をキャンセルします。\n 対象の`stream_key`が既に完了・失敗"
              "・存在しない場合も no-op として成功を返します。");

    // Forty-three commands have none: six named ones and the settings commands at positions
    // 66 to 103 but the diagnosis consent at 81; every other text begins with its blank.
    std::set<std::string_view> expected_empty = {
        "get_backend_capabilities",
        "transcript_is_instance_summarizing",
        "transcript_is_instance_final_summarizing",
        "transcript_cancel_summarize",
        "transcript_is_summarize_task_exists",
        "transcript_instance_get_all_text_variants",
    };
    // Positions count from 1, so position 66 is index 65. The range holds 38 commands; without
    // position 81 that is 37, and the six named above make 43.
    for (std::size_t position = 66; position <= 103; ++position) {
        if (position != 81) {
            expected_empty.insert(bindings.commands.at(position - 1).name);
        }
    }
    // Pins the exception by name at index 80, so a shift in the table's order shows up here and
    // not just as puzzling documentation failures below.
    EXPECT_EQ(bindings.commands.at(80).name, "settings_get_send_diagnosis_consent");
    // A set drops duplicates, so the count also proves that none of the six named commands lies
    // within the range.
    ASSERT_EQ(expected_empty.size(), 43u);
    for (const CommandSignature& signature : bindings.commands) {
        if (expected_empty.contains(signature.name)) {
            EXPECT_EQ(signature.documentation, "") << signature.name;
        } else {
            EXPECT_TRUE(signature.documentation.starts_with(" ")) << signature.name;
        }
    }
}

// Collects twice on purpose instead of using the shared bindings: the written JSON and TypeScript
// must not depend on anything that varies between two collections in one process.
TEST(CommandSignatures, TwoRunsWriteTheSameBindings) {
    const Bindings first = collect_bindings();
    const Bindings second = collect_bindings();
    EXPECT_EQ(bindings_json(first), bindings_json(second));
    EXPECT_EQ(typescript_client(first), typescript_client(second));
}

// Adds to `reached` every identity `type` names, and what their entries name in turn.
void reach(const json::TypeCatalogue& catalogue, const TypeDescription& type,
           std::set<std::string>& reached);

// Works together with reach(), each calling the other, which is why that one is declared first. A
// field without a type adds nothing.
void reach_fields(const json::TypeCatalogue& catalogue, const std::vector<json::Field>& fields,
                  std::set<std::string>& reached) {
    for (const json::Field& field : fields) {
        if (field.type) {
            reach(catalogue, *field.type, reached);
        }
    }
}

void reach(const json::TypeCatalogue& catalogue, const TypeDescription& type,
           std::set<std::string>& reached) {
    // Picks the branch by the kind of the type at compile time. Primitives match none of them and
    // end the walk, since they have no catalogue entry to follow.
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, json::NullableType>) {
                reach(catalogue, *kind.inner, reached);
            } else if constexpr (std::is_same_v<Kind, json::ListType>) {
                reach(catalogue, *kind.element, reached);
            } else if constexpr (std::is_same_v<Kind, json::MapType>) {
                reach(catalogue, *kind.key, reached);
                reach(catalogue, *kind.value, reached);
            } else if constexpr (std::is_same_v<Kind, json::TupleType>) {
                for (const TypeDescription& element : kind.elements) {
                    reach(catalogue, element, reached);
                }
            } else if constexpr (std::is_same_v<Kind, json::ReferenceType>) {
                // The arguments are walked before the check for a known identity. Result is
                // reached many times with different values: returning first would follow the one
                // in the first Result and miss those of the later ones.
                for (const TypeDescription& argument : kind.generic_arguments) {
                    reach(catalogue, argument, reached);
                }
                // An identity seen before is not opened again, which also ends the walk for types
                // that refer to themselves.
                if (!reached.insert(kind.identity).second) {
                    return;
                }
                const json::NamedType* entry = catalogue.find(kind.identity);
                // On failure this leaves just the lambda, so the walk goes on with the other types
                // and can report further missing entries.
                ASSERT_NE(entry, nullptr) << kind.identity;
                if (const auto* structure = std::get_if<json::Structure>(&entry->body)) {
                    reach_fields(catalogue, structure->fields, reached);
                } else if (const auto* enumeration = std::get_if<json::Enumeration>(&entry->body)) {
                    for (const json::Variant& variant : enumeration->variants) {
                        reach_fields(catalogue, variant.fields, reached);
                    }
                } else {
                    // What remains is an entry whose body is itself a type description, so the
                    // walk continues into it.
                    reach(catalogue, std::get<TypeDescription>(entry->body), reached);
                }
            }
        },
        type.kind());
}

TEST(TypeCatalogue, HoldsExactlyTheTypesTheSignaturesAndEventsReach) {
    const Bindings& bindings = shared_bindings();
    std::set<std::string> reached;
    for (const CommandSignature& signature : bindings.commands) {
        for (const commands::CommandArgument& argument : signature.arguments) {
            reach(bindings.catalogue, argument.type, reached);
        }
        if (signature.result) {
            reach(bindings.catalogue, *signature.result, reached);
        }
    }
    // Events are counted and walked as well, because a type used by an event alone must also be in
    // the catalogue.
    ASSERT_EQ(bindings.events.size(), 33u);
    for (const EventBinding& event : bindings.events) {
        reach(bindings.catalogue, event.type, reached);
    }

    std::set<std::string> held;
    for (const json::NamedType& entry : bindings.catalogue.entries()) {
        // The insertion fails for an identity already present, which is how a second entry for the
        // same type is noticed; the set comparison below could not show it.
        EXPECT_TRUE(held.insert(entry.identity).second) << entry.identity << " held twice";
        EXPECT_FALSE(entry.name.empty()) << entry.identity;
    }
    // Equality works both ways: an entry that nothing refers to fails, and so does a type referred
    // to without an entry.
    EXPECT_EQ(held, reached);
    // Both sets come from the same bindings, so a type lost from a signature would be absent from
    // both and the comparison would still pass. The identities named from here on guard against
    // that.
    EXPECT_TRUE(held.contains(std::string(json::RESULT_TYPE_IDENTITY)));
    EXPECT_TRUE(held.contains("razuvod_lib::rag::RagIngestProgressEvent"));
    EXPECT_TRUE(held.contains("razuvod_engine::engine::event_loop::llm::LLMStopOutcome"));
    // The corpus configuration brings its sub-configurations from their own modules.
    for (const std::string_view identity :
         {"razuvod_rag::config::RagConfig", "razuvod_rag::config::VectorSearchPolicyConfig",
          "razuvod_rag::chunker::ChunkerConfig", "razuvod_rag::lexical::LexicalMode",
          "razuvod_rag::context_expansion::ContextExpansion",
          "razuvod_rag::types::HistoryConcatConfig",
          "razuvod_rag::ingest::source::IngestLoadReport"}) {
        EXPECT_TRUE(held.contains(std::string(identity))) << identity;
    }
    EXPECT_TRUE(held.contains("razuvod_lib::rag::FrontendHit"));
    EXPECT_TRUE(held.contains("razuvod_lib::rag::FrontendLocator"));
}

}  // namespace
}  // namespace razuvod::app::bindings
