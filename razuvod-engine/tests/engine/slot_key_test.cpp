/*
 * Pins down slot keys from three sides: the map that hands them out, their debug text, and the
 * JSON view that carries them. The map tests insert, remove and insert again to show that a key is
 * an index plus a version, so a stale key misses even when its slot is occupied once more. The
 * view tests turn JSON into a view and back and check the message for each refused shape. The last
 * test registers both view types in one type catalogue and inspects the definition they share.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/slot_key.hpp"
#include "engine/slot_key_view.hpp"
#include "engine/slot_map.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

using InstanceMap = SlotMap<TranscriptInstanceKey, std::string>;

TEST(SlotMapTest, AKeyFindsNothingOnceItsValueIsRemovedEvenWhenTheSlotIsReused) {
    InstanceMap map;
    const TranscriptInstanceKey first = map.insert("first");
    const TranscriptInstanceKey other = map.insert("other");
    ASSERT_EQ(map.remove(first), "first");
    const TranscriptInstanceKey second = map.insert("second");

    // The removed value's slot is taken again before a new one is opened, so only the version
    // tells the two keys apart. Without that difference the old key would read "second".
    EXPECT_EQ(second.data.idx, first.data.idx);
    EXPECT_NE(second.data.version, first.data.version);
    EXPECT_EQ(map.get(first), nullptr);
    // Removing by a stale key must also leave the slot's new occupant alone, which the next line
    // confirms.
    EXPECT_FALSE(map.remove(first));
    EXPECT_EQ(*map.get(second), "second");
    EXPECT_EQ(*map.get(other), "other");
    EXPECT_EQ(map.get(TranscriptInstanceKey::null()), nullptr);

    std::vector<std::string> in_slot_order;
    // The visit goes by slot index, not by time of insertion: "second" went in last but sits in
    // the slot that "first" left, ahead of "other".
    map.for_each(
        [&](TranscriptInstanceKey, const std::string& value) { in_slot_order.push_back(value); });
    EXPECT_EQ(in_slot_order, (std::vector<std::string>{"second", "other"}));
}

TEST(SlotMapTest, FailedInsertWithKeyLeavesTheSlotEmptyAndTheValueLearnsItsKey) {
    InstanceMap map;
    TranscriptInstanceKey offered;
    // The closure gets the key before there is a value, which is what lets a value store its own
    // key. `offered` carries that key out, so it can be looked up after the failure.
    auto failed = map.try_insert_with_key([&](TranscriptInstanceKey key) -> Result<std::string> {
        offered = key;
        return std::unexpected(ErrorStack(json::ReadError()));
    });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.get(offered), nullptr);

    auto inserted = map.try_insert_with_key(
        [](TranscriptInstanceKey key) -> Result<std::string> { return key.debug_string(); });
    ASSERT_TRUE(inserted);
    EXPECT_EQ(*map.get(*inserted), inserted->debug_string());
}

TEST(SlotKeyTest, DebugFormNamesTheKeyType) {
    EXPECT_EQ((TranscriptInstanceKey{KeyData{3, 5}}).debug_string(), "TranscriptInstanceKey(3v5)");
    EXPECT_EQ(TranscriptInstanceKey::null().debug_string(), "TranscriptInstanceKey(null)");
    // Index 0 is an ordinary slot and prints as such; only the null key has the special form.
    EXPECT_EQ((TranscriptAudioPipelineKey{KeyData{0, 1}}).debug_string(),
              "TranscriptAudioPipelineKey(0v1)");
}

std::string written(const TranscriptInstanceKeyView& view) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, view);
    return out;
}

TEST(SlotKeyViewTest, ReadsAndWritesIdxThenVersion) {
    // The input puts version first because members are matched by name, while the written form has
    // a fixed order with idx first.
    const auto view =
        json::read<TranscriptInstanceKeyView>(json::parse(R"({"version": 5, "idx": 3})").value());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->to_key(), (TranscriptInstanceKey{KeyData{3, 5}}));
    EXPECT_EQ(written(*view), R"({"idx":3,"version":5})");
    EXPECT_EQ(TranscriptInstanceKeyView::from_key(view->to_key()), *view);
}

TEST(SlotKeyViewTest, RefusesOtherShapes) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The rows go from a value that is no object, to a missing member, to members that do not fit.
    // 4294967296 is 2^32, one more than a u32 can hold, and -1 is one less.
    const std::vector<Case> cases = {
        {"[3, 5]", "invalid type: sequence, expected struct TranscriptInstanceKeyView"},
        {R"("3v5")", "invalid type: string \"3v5\", expected struct TranscriptInstanceKeyView"},
        {R"({"idx": 3})", "missing field `version`"},
        {R"({"idx": -1, "version": 5})", "invalid value: integer `-1`, expected u32"},
        {R"({"idx": 4294967296, "version": 5})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"idx": "3", "version": 5})", "invalid type: string \"3\", expected u32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each text is well-formed JSON, so value() holds and the error can come only from the
        // conversion into the view.
        const auto view = json::read<TranscriptInstanceKeyView>(json::parse(c.text).value());
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error().message, c.message);
    }
    const auto pipeline = json::read<TranscriptAudioPipelineKeyView>(json::parse("[]").value());
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error().message,
              "invalid type: sequence, expected struct TranscriptAudioPipelineKeyView");
}

TEST(SlotKeyViewTest, BothViewsShareTheKeyDefinitionAsAFlattenedMember) {
    json::TypeCatalogue catalogue;
    // The call both returns a reference by full path and enters the type in the catalogue. The
    // second call below is made for that entry alone, so its result is dropped.
    EXPECT_EQ(
        TranscriptInstanceKeyView::type_definition(catalogue),
        json::TypeDescription::reference("razuvod_engine::engine::TranscriptInstanceKeyView"));
    TranscriptAudioPipelineKeyView::type_definition(catalogue);

    const json::TypeDescription shared =
        json::TypeDescription::reference("razuvod_engine::engine::SlotMapKeyDefinition");
    for (const char* name : {"TranscriptInstanceKeyView", "TranscriptAudioPipelineKeyView"}) {
        SCOPED_TRACE(name);
        const json::NamedType* view =
            catalogue.find(std::string("razuvod_engine::engine::") + name);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->name, name);
        EXPECT_EQ(view->module_path, "razuvod_engine::engine");
        // std::get throws if the body is of another kind, so this also checks that the view is
        // described as a structure.
        const auto& body = std::get<json::Structure>(view->body);
        ASSERT_EQ(body.fields.size(), 1u);
        EXPECT_EQ(body.fields[0].name, "inner");
        EXPECT_EQ(body.fields[0].docs, " SlotMap キーの内部値");
        // The written form is {"idx":3,"version":5} with no "inner" level. The flag makes the
        // description agree with that, as it lifts the members of the inner type into the outer
        // object.
        EXPECT_TRUE(body.fields[0].flatten);
        EXPECT_EQ(body.fields[0].type, shared);
    }

    const json::NamedType* definition =
        catalogue.find("razuvod_engine::engine::SlotMapKeyDefinition");
    ASSERT_NE(definition, nullptr);
    const auto& members = std::get<json::Structure>(definition->body).fields;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "idx");
    EXPECT_EQ(members[0].type, json::TypeDescription(json::Primitive::U32));
    EXPECT_EQ(members[0].docs, " スロットのインデックス");
    EXPECT_EQ(members[1].name, "version");
    EXPECT_EQ(members[1].type, json::TypeDescription(json::Primitive::U32));
    EXPECT_EQ(members[1].docs, " スロットのバージョン");
    // Two views and one definition: registering the second view must reuse the definition entered
    // by the first.
    EXPECT_EQ(catalogue.entries().size(), 3u);
}

}  // namespace
}  // namespace razuvod::engine
