/*
 * Checks type descriptions as plain values: literals keep their JSON text, and equality goes down
 * through nested descriptions. The second test builds the same nested map twice from a lambda, so
 * the comparison is between two separately built descriptions.
 */
#include "json/types/type_description.hpp"

#include <gtest/gtest.h>

namespace razuvod::json {
namespace {

TEST(TypeDescriptionTest, LiteralsHoldTheirJsonText) {
    const struct {
        TypeDescription literal;
        std::string_view json;
    } cases[] = {
        {TypeDescription::string_literal("say \"hi\""), R"("say \"hi\"")"},
        {TypeDescription::integer_literal(-5), "-5"},
        {TypeDescription::boolean_literal(false), "false"},
        {TypeDescription::null_literal(), "null"},
    };
    for (const auto& c : cases) {
        // Stops the test if the description is not a literal, before the next line dereferences
        // the pointer.
        ASSERT_NE(c.literal.as<LiteralType>(), nullptr);
        EXPECT_EQ(c.literal.as<LiteralType>()->json, c.json);
    }
}

TEST(TypeDescriptionTest, ComparesNestedDescriptionsByValue) {
    const auto make = [](Primitive leaf) {
        return TypeDescription::map(
            Primitive::String,
            TypeDescription::list(TypeDescription::nullable(TypeDescription::tuple(
                                      {leaf, TypeDescription::reference("m::T", {Primitive::U8})})),
                                  4));
    };
    EXPECT_EQ(make(Primitive::I64), make(Primitive::I64));
    EXPECT_NE(make(Primitive::I64), make(Primitive::U64));
    // A fixed length is part of the type, and so is the exact primitive: Usize and U64 differ even
    // though both are written as `number` in TypeScript.
    EXPECT_NE(TypeDescription::list(Primitive::F32, 4), TypeDescription::list(Primitive::F32));
    EXPECT_NE(TypeDescription(Primitive::Usize), TypeDescription(Primitive::U64));
    EXPECT_EQ(TypeDescription::unit(), TypeDescription::tuple({}));
}

}  // namespace
}  // namespace razuvod::json
