/*
 * Checks the state that reports waiting audio and whether transcription is running: its JSON form,
 * the arithmetic on its waiting totals and the type definition it registers in a catalogue. The
 * JSON test serialises through a small helper, the arithmetic test applies a sequence of changes
 * to one object, and the definition test registers once and then looks entries up by their full
 * path. No state is shared between the tests.
 */
#include "services/front/transcriber_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

std::string json_of(const TranscriberState& state) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, state);
    return out;
}

TEST(TranscriberStateTest, WritesCamelCaseKeysWithTheDurationAsSecondsAndNanos) {
    EXPECT_EQ(json_of({.waiting_count = 3, .waiting_duration = 2500ms, .is_transcribing = true}),
              R"({"waitingCount":3,"waitingDuration":{"secs":2,"nanos":500000000},)"
              R"("isTranscribing":true})");
    // Zero and false are written out rather than omitted, so a default state still carries all
    // three keys.
    EXPECT_EQ(
        json_of({}),
        R"({"waitingCount":0,"waitingDuration":{"secs":0,"nanos":0},"isTranscribing":false})");
}

TEST(TranscriberStateTest, TakingOffStopsAtZero) {
    TranscriberState state{.waiting_count = 2, .waiting_duration = 3s};
    state.take_waiting(1, 1s);
    EXPECT_EQ(state, (TranscriberState{.waiting_count = 1, .waiting_duration = 2s}));
    // Both amounts exceed what is left (1 item and 2 s), so count and duration each stop at zero;
    // a plain unsigned subtraction of the count would wrap instead.
    state.take_waiting(5, 10s);
    EXPECT_EQ(state, TranscriberState{});
    // Starting again from exactly zero shows that the oversized removal left no deficit behind.
    state.add_waiting(2, 1500ms);
    EXPECT_EQ(state, (TranscriberState{.waiting_count = 2, .waiting_duration = 1500ms}));
}

TEST(TranscriberStateTest, TypeDefinitionDescribesTheFieldsAndTheirOwnershipRule) {
    json::TypeCatalogue catalogue;
    TranscriberState::type_definition(catalogue);

    // The lookup key is the module path and the type name joined by "::"; the entry also stores
    // the two parts separately.
    const json::NamedType* entry =
        catalogue.find("razuvod_engine::transcribe::transcriber_impl::TranscriberState");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "TranscriberState");
    EXPECT_EQ(entry->module_path, "razuvod_engine::transcribe::transcriber_impl");
    EXPECT_EQ(entry->docs, " 文字起こしのイベント");
    const auto& structure = std::get<json::Structure>(entry->body);
    EXPECT_EQ(structure.attributes.rename_all, json::RenameRule::CamelCase);
    ASSERT_EQ(structure.fields.size(), 3u);

    // This text follows the first line of the docs of both waiting fields, but not those of
    // is_transcribing.
    const std::string rule =
        "\n\n"
        " このフィールドはTranscriberImplによって処理した音声データ\n"
        " については減らしますが、増加させることは行いません。\n"
        "\n"
        " これは、TranscriberImplがバッファに溜まっている音声データを\n"
        " 全て見ることができないためです。";
    EXPECT_EQ(structure.fields[0].name, "waiting_count");
    EXPECT_EQ(structure.fields[0].docs, " 現在の文字起こし待機数" + rule);
    EXPECT_EQ(structure.fields[0].type, json::TypeDescription(json::Primitive::Usize));
    EXPECT_EQ(structure.fields[1].name, "waiting_duration");
    EXPECT_EQ(structure.fields[1].docs, " 現在の文字起こし待機秒数" + rule);
    EXPECT_EQ(structure.fields[2].name, "is_transcribing");
    EXPECT_EQ(structure.fields[2].docs, " 文字起こし中かどうか");
    EXPECT_EQ(structure.fields[2].type, json::TypeDescription(json::Primitive::Bool));

    // Registering the state also registered the duration type it refers to, since nothing else was
    // added to this catalogue.
    const json::NamedType* duration = catalogue.find("razuvod_json::Duration");
    ASSERT_NE(duration, nullptr);
    EXPECT_EQ(structure.fields[1].type, json::TypeDescription::reference("razuvod_json::Duration"));
    const auto& duration_fields = std::get<json::Structure>(duration->body).fields;
    ASSERT_EQ(duration_fields.size(), 2u);
    EXPECT_EQ(duration_fields[0].name, "secs");
    EXPECT_EQ(duration_fields[0].type, json::TypeDescription(json::Primitive::U64));
    EXPECT_EQ(duration_fields[1].name, "nanos");
    EXPECT_EQ(duration_fields[1].type, json::TypeDescription(json::Primitive::U32));
}

}  // namespace
}  // namespace razuvod::engine
