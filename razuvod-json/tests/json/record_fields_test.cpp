/*
 * Covers the helpers that record readers are built from: looking up members, taking a record's
 * fields from an object or an array, and wording the errors. record_fields first checks the shape
 * of the value; required and optional then fetch single fields by their index in the key list, and
 * finish does the last check. Most expectations are exact messages, so a change of wording has to
 * be made here too.
 */
#include "json/record_fields.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json_test_support.hpp"

namespace razuvod::json {
namespace {

using testing::tree;

// The order matters: index 0 is `name` and index 1 is `path`, both in the calls to required and
// optional and as places in the array form.
constexpr std::array<std::string_view, 2> KEYS = {"name", "path"};
// Goes into the messages word for word after "expected", so it includes the word `struct`.
constexpr std::string_view RECORD = "struct LocalTranscriptionModel";

TEST(RecordFieldsTest, PresentMemberReadsNullAsAbsent) {
    const Tree object = tree(R"({"null":null,"zero":0,"false":false,"empty":"","list":[]})");
    EXPECT_EQ(present_member(object, "null"), nullptr);
    EXPECT_EQ(present_member(object, "missing"), nullptr);
    for (const std::string_view key : {"zero", "false", "empty", "list"}) {
        const Tree* value = present_member(object, key);
        ASSERT_NE(value, nullptr) << key;
        // The result points at the member inside the object, not at a copy, so it is valid only
        // while the object lives and keeps that member.
        EXPECT_EQ(value, &object.at(std::string(key))) << key;
    }
}

TEST(RecordFieldsTest, ObjectFormFindsFieldsByKeyAndIgnoresOthers) {
    const Tree object = tree(R"({"path":"/m","other":1,"name":null})");
    const auto fields = record_fields(object, RECORD, KEYS, ArrayForm::Refused);
    ASSERT_TRUE(fields.has_value());
    // A null member is present for required() and absent for optional().
    ASSERT_TRUE(fields->required(0).has_value());
    EXPECT_TRUE((*fields->required(0))->is_null());
    EXPECT_EQ(fields->optional(0), nullptr);
    EXPECT_EQ(*fields->optional(1), "/m");
    // The unknown member `other` does not make finish fail; in the object form surplus members are
    // ignored.
    EXPECT_TRUE(fields->finish().has_value());
}

TEST(RecordFieldsTest, MissingRequiredFieldIsNamed) {
    const Tree object = tree(R"({"name":"a"})");
    const auto fields = record_fields(object, RECORD, KEYS, ArrayForm::Refused);
    ASSERT_TRUE(fields.has_value());
    // The same absent field is no error through optional, which gives a null pointer; required
    // turns it into a MissingField error.
    EXPECT_EQ(fields->optional(1), nullptr);
    const auto path = fields->required(1);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().kind, ReadErrorKind::MissingField);
    EXPECT_EQ(path.error().message, "missing field `path`");
}

TEST(RecordFieldsTest, ArrayFormTakesFieldsByPlace) {
    const Tree array = tree(R"(["a", null])");
    const auto fields = record_fields(array, RECORD, KEYS, ArrayForm::Accepted);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(*fields->optional(0), "a");
    EXPECT_EQ(fields->optional(1), nullptr);
    EXPECT_TRUE(fields->finish().has_value());
}

// An array that is too short is refused at once, by record_fields itself. With ArrayForm::Refused
// the length plays no part: `["a","b"]` has the right one and is still an invalid type.
TEST(RecordFieldsTest, RefusesWrongShapes) {
    const struct {
        std::string_view text;
        ArrayForm array_form;
        std::string_view message;
    } cases[] = {
        {R"(["a"])", ArrayForm::Accepted,
         "invalid length 1, expected struct LocalTranscriptionModel with 2 elements"},
        {R"(["a","b"])", ArrayForm::Refused,
         "invalid type: sequence, expected struct LocalTranscriptionModel"},
        {"null", ArrayForm::Accepted,
         "invalid type: null, expected struct LocalTranscriptionModel"},
        {"5", ArrayForm::Accepted,
         "invalid type: integer `5`, expected struct LocalTranscriptionModel"},
    };
    for (const auto& c : cases) {
        const Tree value = tree(c.text);
        const auto fields = record_fields(value, RECORD, KEYS, c.array_form);
        ASSERT_FALSE(fields.has_value()) << c.text;
        EXPECT_EQ(fields.error().message, c.message);
    }
}

// An array that is too long passes record_fields, and its first fields can be read. The surplus
// shows up in finish alone, so a reader that leaves out that call would silently drop `"c"`.
TEST(RecordFieldsTest, SurplusArrayElementsAreRefusedWhenFinishing) {
    const Tree array = tree(R"(["a","b","c"])");
    const auto fields = record_fields(array, RECORD, KEYS, ArrayForm::Accepted);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(*fields->optional(1), "b");
    const auto finished = fields->finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().message, "invalid length 3, expected fewer elements in array");
}

// Whole floating point numbers keep their `.0`, which tells `2.0` from the integer `2`, and quotes
// and backslashes in strings are escaped again. Arrays and objects are named by kind, without
// their contents.
TEST(RecordFieldsTest, DescribesValuesForErrorMessages) {
    const struct {
        std::string_view text;
        std::string_view description;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"2.0", "floating point `2.0`"},
        {R"("say \"hi\" \\")", R"(string "say \"hi\" \\")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_value(tree(c.text)), c.description) << c.text;
    }
}

TEST(RecordFieldsTest, UnknownVariantListsTheAcceptedNames) {
    constexpr std::array<std::string_view, 3> backends = {"Cpu", "Vulkan", "Metal"};
    EXPECT_EQ(unknown_variant("Gpu", backends).message,
              "unknown variant `Gpu`, expected one of `Cpu`, `Vulkan`, `Metal`");
    // With a single accepted name the words "one of" are dropped.
    EXPECT_EQ(unknown_variant("Gpu", std::span(backends).first(1)).message,
              "unknown variant `Gpu`, expected `Cpu`");
}

}  // namespace
}  // namespace razuvod::json
