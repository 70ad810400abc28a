#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "commands/command_rows.hpp"
#include "commands/command_table.hpp"
#include "commands/wrapper.hpp"

namespace razuvod::app::commands {
namespace {

TEST(CommandList, HoldsTheCommandsWithTheirStylesAndResultKinds) {
    const auto entries = command_table().entries();
    ASSERT_EQ(entries.size(), 211u);

    std::set<std::string_view> names;
    std::size_t in_place = 0;
    std::size_t fallible = 0;
    std::size_t unit = 0;
    std::size_t plain = 0;
    std::size_t none = 0;
    for (const CommandEntry& entry : entries) {
        EXPECT_GE(entry.name.size(), MIN_NAME_LENGTH) << entry.name;
        EXPECT_LE(entry.name.size(), MAX_NAME_LENGTH) << entry.name;
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " listed twice";
        EXPECT_EQ(command_table().find(entry.name), &entry) << entry.name;
        in_place += entry.style == Style::InPlace ? 1 : 0;
        fallible += entry.result_kind == ResultKind::Fallible ? 1 : 0;
        plain += entry.result_kind == ResultKind::Plain ? 1 : 0;
        none += entry.result_kind == ResultKind::None ? 1 : 0;
    }
#define RZ_COMMAND(NAME, ...)                                  \
    unit += rows::NAME::result_kind == ResultKind::Fallible && \
                    std::is_same_v<rows::NAME::Result, Unit>   \
                ? 1                                            \
                : 0;
#include "commands/command_list.def"
#undef RZ_COMMAND
    EXPECT_EQ(in_place, 74u);
    EXPECT_EQ(entries.size() - in_place, 137u);
    EXPECT_EQ(fallible, 161u);
    EXPECT_EQ(unit, 89u);
    EXPECT_EQ(plain, 49u);
    EXPECT_EQ(none, 1u);
}

TEST(CommandList, FirstMiddleAndLastRowsAreAsListed) {
    const auto entries = command_table().entries();

    using First = rows::get_sys_info;
    EXPECT_EQ(entries[0].name, "get_sys_info");
    EXPECT_EQ(First::style, Style::InPlace);
    EXPECT_EQ(First::result_kind, ResultKind::Plain);
    EXPECT_TRUE((std::is_same_v<First::Result, engine::SysInfo>));
    EXPECT_TRUE(entries[0].params.empty());
    EXPECT_EQ(First::doc, " システム情報を取得します");

    using Middle = rows::settings_get_send_diagnosis_consent;
    EXPECT_EQ(entries[80].name, "settings_get_send_diagnosis_consent");
    EXPECT_EQ(Middle::style, Style::InPlace);
    EXPECT_EQ(Middle::result_kind, ResultKind::Plain);
    EXPECT_TRUE((std::is_same_v<Middle::Result, std::optional<bool>>));
    ASSERT_EQ(entries[80].params.size(), 1u);
    EXPECT_EQ(entries[80].params[0].kind, ParamKind::Managed);
    EXPECT_EQ(entries[80].params[0].key, "engineSettings");

    using Last = rows::rag_messages_cancel_stream;
    EXPECT_EQ(entries[210].name, "rag_messages_cancel_stream");
    EXPECT_EQ(Last::style, Style::Task);
    EXPECT_EQ(Last::result_kind, ResultKind::Fallible);
    EXPECT_TRUE((std::is_same_v<Last::Result, Unit>));
    EXPECT_EQ(Last::owner, Owner::RagChat);
    ASSERT_EQ(entries[210].params.size(), 1u);
    EXPECT_EQ(entries[210].params[0].kind, ParamKind::Argument);
    EXPECT_EQ(entries[210].params[0].name, "stream_key");
    EXPECT_EQ(entries[210].params[0].key, "streamKey");
}

TEST(CommandList, ParametersCarryTheirKindsAndCamelCaseKeys) {
    // Five parameters, none of them an argument.
    const CommandEntry* start = command_table().find("engine_start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->params.size(), 5u);
    EXPECT_EQ(rows::engine_start::Params::argument_count, 0u);
    EXPECT_EQ(start->params[4].kind, ParamKind::Handle);

    const CommandEntry* reset = command_table().find("reset_settings");
    ASSERT_NE(reset, nullptr);
    ASSERT_EQ(reset->params.size(), 6u);
    EXPECT_EQ(reset->params[4].name, "run_uninstaller");
    EXPECT_EQ(reset->params[4].key, "runUninstaller");

    EXPECT_TRUE((std::is_same_v<rows::transcript_instance_get_all_text_variants::Result,
                                List<Pair<I64, engine::TranscriptTextVariantV1>>>));
    EXPECT_TRUE((std::is_same_v<rows::settings_get_supported_audio_read_extensions::Result,
                                List<StaticText>>));
    EXPECT_EQ(result_text(List<StaticText>{"wav", "mp3"}), R"(["wav","mp3"])");
    EXPECT_EQ(result_text(List<Pair<I64, Text>>{{3, "a"}}), R"([[3,"a"]])");
    EXPECT_EQ(result_text(Unit{}), "null");
}

}  // namespace
}  // namespace razuvod::app::commands
