// The catalogue entries that registering the 33 event types builds for the front-end's typed
// client.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "events/events.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"

namespace razuvod::app::events {
namespace {

// The catalogue after the registry's walk, as the command-table builder makes it.
class EventTypeDefinitionsTest : public ::testing::Test {
  protected:
    // Registers every event type into the fixture's catalogue and keeps what each registration
    // returned. It runs before each test, so a test may add to the catalogue without affecting
    // another.
    void SetUp() override {
        const UiEventRegistry registry = events();
        for (const auto& [name, entry] : registry.entries()) {
            // One call does both jobs: it adds the type's entry to the catalogue and returns the
            // type's identity with a description that refers to that entry.
            const UiEventRegistration registration = entry.register_type(catalogue);
            identities.insert(registration.identity);
            // Null when the description is of another kind. An event must be described by
            // reference and not inline; otherwise the fatal assertion ends the set-up and the test
            // body does not run.
            const auto* reference = registration.reference.as<json::ReferenceType>();
            ASSERT_NE(reference, nullptr) << name;
            // The identity is copied into a string of its own, because the registration it comes
            // from ends with this pass of the loop.
            references.emplace_back(entry.type_name, reference->identity);
        }
    }

    const json::NamedType& entry(std::string_view identity) const {
        const json::NamedType* found = catalogue.find(identity);
        EXPECT_NE(found, nullptr) << identity;
        return *found;
    }
    // Completes a bare type name with the events module. It also finds nested types such as
    // TranscriberStatus, but not RagIngestProgressEvent, whose module is razuvod_lib::rag.
    const json::NamedType& event_entry(std::string_view type_name) const {
        return entry(json::type_identity(EVENTS_MODULE, type_name));
    }
    // std::get throws if the entry is not a structure, so a type described as the wrong kind fails
    // the test that asks for it.
    const json::Structure& structure(std::string_view type_name) const {
        return std::get<json::Structure>(event_entry(type_name).body);
    }
    const json::Enumeration& enumeration(std::string_view type_name) const {
        return std::get<json::Enumeration>(event_entry(type_name).body);
    }

    // The path used inside catalogue identities; it is not the C++ namespace these types live in.
    static constexpr std::string_view EVENTS_MODULE = "razuvod_lib::events";

    json::TypeCatalogue catalogue;
    // A set, so two types with the same identity would leave it smaller than the number of
    // registrations.
    std::set<UiEventTypeId> identities;
    // Pairs each event's type name with the identity its reference points to, in the registry's
    // order by event name.
    std::vector<std::pair<std::string_view, std::string>> references;
};

// Gives the keys as they appear in JSON, in field order. The rule comes from the caller because
// structures and enumeration variants each hold their own, and a field's own name can override it:
// history_type comes out as type.
std::vector<std::string> keys(const std::vector<json::Field>& fields, json::RenameRule rule) {
    std::vector<std::string> out;
    for (const json::Field& field : fields) {
        out.push_back(json::json_key(field, rule));
    }
    return out;
}

TEST_F(EventTypeDefinitionsTest, EachEventTypeHasItsOwnIdentityAndADocumentedEntry) {
    // With 33 registrations, any shared identity would bring the count to 32 or less.
    EXPECT_EQ(identities.size(), 33u);
    for (const auto& [type_name, identity] : references) {
        // The ingest progress event is the one event outside the events module.
        const std::string module =
            type_name == "RagIngestProgressEvent" ? "razuvod_lib::rag" : "razuvod_lib::events";
        EXPECT_EQ(identity, json::type_identity(module, type_name));
        const json::NamedType& named = entry(identity);
        EXPECT_EQ(named.name, type_name);
        EXPECT_EQ(named.module_path, module);
        // Documentation text begins with a space, so a lone space would count as empty; the size
        // check rules that out.
        EXPECT_TRUE(named.docs.starts_with(' ') && named.docs.size() > 1) << type_name;
        EXPECT_TRUE(named.generic_parameters.empty()) << type_name;
        EXPECT_FALSE(named.deprecation.has_value()) << type_name;
    }
}

TEST_F(EventTypeDefinitionsTest, TheFiveKeyOnlyEntriesDifferOnlyInNameAndDocs) {
    const auto shape_of = [this](std::string_view type_name) {
        // Works on a copy, so clearing the fields leaves the catalogue's entry as it was. Once
        // identity, name and docs are emptied, whatever still differs is a real difference in
        // structure.
        json::NamedType shape = event_entry(type_name);
        shape.identity.clear();
        shape.name.clear();
        shape.docs.clear();
        return shape;
    };
    const json::NamedType task_completed = shape_of("TranscriptInstanceTaskCompletedEvent");
    std::set<std::string> docs{event_entry("TranscriptInstanceTaskCompletedEvent").docs};
    for (const std::string_view type_name :
         {"TranscriptSummarizeStartEvent", "TranscriptSummarizeFinishedEvent",
          "TranscriptFinalSummarizeStartEvent", "TranscriptFinalSummarizeFinishedEvent"}) {
        EXPECT_EQ(shape_of(type_name), task_completed) << type_name;
        docs.insert(event_entry(type_name).docs);
    }
    // The set drops equal texts, so five entries mean that each type kept its own documentation
    // and none was copied from another.
    EXPECT_EQ(docs.size(), 5u);
    const json::Structure& body = structure("TranscriptSummarizeStartEvent");
    EXPECT_EQ(body.shape, json::Shape::Tuple);
    ASSERT_EQ(body.fields.size(), 1u);
    // A wrapper's field has no name, which agrees with its payload being the bare value without a
    // key.
    EXPECT_EQ(body.fields[0].name, "");
    EXPECT_EQ(body.fields[0].type->as<json::ReferenceType>()->identity,
              "razuvod_engine::engine::TranscriptInstanceKeyView");
}

TEST_F(EventTypeDefinitionsTest, WrappersDescribeOneUnnamedField) {
    // The expected descriptions cover the three forms a wrapped value takes here: no value at all,
    // a built-in string, and a reference to another named type.
    const std::pair<std::string_view, json::TypeDescription> wrappers[] = {
        {"TranscriptHistoryUpdatedEvent", json::TypeDescription::unit()},
        {"TranscriptSearchProgressEvent", json::string_type(catalogue)},
        {"EngineErrorEvent", json::TypeDescription::reference("razuvod_lib::error::CommandError")},
        {"OptionalModelMissingEvent",
         json::TypeDescription::reference("razuvod_lib::events::OptionalModel")},
        {"TranscriberEvent",
         json::TypeDescription::reference("razuvod_lib::events::TranscriberStatus")},
    };
    for (const auto& [type_name, inner] : wrappers) {
        const json::Structure& body = structure(type_name);
        EXPECT_EQ(body.shape, json::Shape::Tuple) << type_name;
        // Fatal, because the next line reads the first field.
        ASSERT_EQ(body.fields.size(), 1u) << type_name;
        EXPECT_EQ(body.fields[0].type, inner) << type_name;
    }
}

TEST_F(EventTypeDefinitionsTest, NestedEnumerationsListTheirVariantsInOrder) {
    // The order matters as well as the names: the later tests pick variants by position, such as
    // ResourceUsage at index 4 and the two connection variants at 0 and 1.
    const std::pair<std::string_view, std::vector<std::string>> enumerations[] = {
        {"TranscriberStatus", {"Ready", "Loading", "Error", "Finished", "Transcribing"}},
        {"DeviceConnection", {"Disconnected", "Reconnected"}},
        {"TranslationStatus", {"Error", "Idle", "Reset", "Streaming", "Final"}},
        {"TranscriptLlmTaskKind", {"Translate", "Proofread", "Summarize"}},
        {"LLMProcessLogState", {"NotStarted", "Loading", "Ready", "Running", "ResourceUsage"}},
        {"MicrobenchKind", {"Llm", "Whisper"}},
        {"MicrobenchCompletion", {"Completed", "Cancelled", "Error"}},
        {"CheckAiModelHashStatus", {"Progressing", "Failed", "Success", "Error"}},
    };
    for (const auto& [type_name, variants] : enumerations) {
        std::vector<std::string> names;
        for (const json::Variant& variant : enumeration(type_name).variants) {
            names.push_back(variant.name);
        }
        // Comparing whole lists also catches an added variant, not only a renamed or moved one.
        EXPECT_EQ(names, variants) << type_name;
        EXPECT_TRUE(event_entry(type_name).docs.starts_with(' ')) << type_name;
    }
}

TEST_F(EventTypeDefinitionsTest, FieldKeysFollowEachTypesOwnRule) {
    // This type keeps its names with underscores, unlike most payloads, and the front-end has to
    // read them that way.
    const json::Structure& text = structure("TranscriptionTextEvent");
    EXPECT_EQ(keys(text.fields, text.attributes.rename_all),
              (std::vector<std::string>{"id", "text", "start_time", "end_time", "global_start_time",
                                        "global_end_time"}));

    const json::Structure& drag = structure("SidebarHistoryDragEvent");
    EXPECT_EQ(keys(drag.fields, drag.attributes.rename_all),
              (std::vector<std::string>{"id", "title", "date", "type"}));
    // The fourth key above is type, yet the field keeps its own name in the catalogue; only the
    // key is renamed.
    EXPECT_EQ(drag.fields[3].name, "history_type");

    const std::vector<json::Variant>& connection = enumeration("DeviceConnection").variants;
    // Each variant passes its own rule, which is why the same device field is deviceInfo here and
    // device_info in the next variant.
    EXPECT_EQ(keys(connection[0].fields, connection[0].attributes.rename_all),
              (std::vector<std::string>{"id", "key", "deviceInfo"}));
    EXPECT_EQ(keys(connection[1].fields, connection[1].attributes.rename_all),
              (std::vector<std::string>{"id", "device_info"}));

    const json::Structure& data = structure("TranscriptDataEvent");
    EXPECT_EQ(keys(data.fields, data.attributes.rename_all),
              (std::vector<std::string>{"length", "key", "data", "changedTranscriptIds"}));
    EXPECT_EQ(data.fields[0].type, json::TypeDescription(json::Primitive::Usize));
}

TEST_F(EventTypeDefinitionsTest, TheProcessLogStateIsTaggedByTypeAndRefersToItsRecords) {
    const json::Enumeration& state = enumeration("LLMProcessLogState");
    // An internal tag puts the type key in the same object as the variant's fields.
    EXPECT_EQ(state.representation, json::Representation::internal("type"));
    for (const json::Variant& variant : state.variants) {
        EXPECT_TRUE(variant.docs.starts_with(' ')) << variant.name;
    }
    // Index 4 is ResourceUsage, whose only content is a reference to a separate record rather than
    // fields listed in place.
    EXPECT_EQ(state.variants[4].fields[0].type,
              json::TypeDescription::reference("razuvod_lib::events::LLMProcessResourceUsage"));

    const json::Structure& usage = structure("LLMProcessResourceUsage");
    // The chain goes one step further: the usage record's third field is a list of references to
    // the per-device record.
    EXPECT_EQ(usage.fields[2].type,
              json::list_type(catalogue, json::TypeDescription::reference(
                                             "razuvod_lib::events::GGMLDeviceResourceUsage")));
    EXPECT_EQ(structure("GGMLDeviceResourceUsage").fields[0].type,
              json::TypeDescription(json::Primitive::Usize));
}

}  // namespace
}  // namespace razuvod::app::events
