/*
 * Checks exact-type downcasts, the move of ownership out of a box, and the escaping used in debug
 * forms. Pointer comparisons show that a downcast yields the same object and not a copy.
 */
#include "error_stack/error_object.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_errors.hpp"

namespace razuvod {
namespace {

using testing::OtherError;
using testing::TestError;

// Not final, so that the exact-type test can derive from it.
class BaseError : public ErrorObject {
  public:
    void write_text(std::string& out) const override { out += "base"; }
    void write_debug(std::string& out) const override { out += "BaseError"; }
};
class DerivedError final : public BaseError {};

TEST(ErrorObject, DowncastMatchesTheExactConcreteTypeOnly) {
    const TestError test("x");
    const ErrorObject& as_object = test;
    EXPECT_EQ(downcast<TestError>(as_object), &test);
    EXPECT_EQ(downcast<OtherError>(as_object), nullptr);

    const DerivedError derived;
    EXPECT_TRUE(static_cast<const ErrorObject&>(derived).is<DerivedError>());
    EXPECT_FALSE(static_cast<const ErrorObject&>(derived).is<BaseError>());
    // A dynamic_cast to the base would succeed here; the exact match refuses it.
    EXPECT_EQ(downcast<BaseError>(derived), nullptr);
}

TEST(ErrorObject, DowncastBoxTakesTheObjectOnlyWhenTheTypeMatches) {
    ErrorBox box = box_error(TestError("x"));
    const ErrorObject* original = box.get();

    // A mismatch leaves the object in the box, so a caller can go on to try another type.
    EXPECT_EQ(downcast_box<OtherError>(box), nullptr);
    EXPECT_EQ(box.get(), original);

    std::unique_ptr<TestError> taken = downcast_box<TestError>(box);
    EXPECT_EQ(taken.get(), original);
    EXPECT_EQ(box.get(), nullptr);
    EXPECT_EQ(taken->message(), "x");
}

TEST(ErrorObject, TextAndDebugStrings) {
    const OtherError error(3);
    EXPECT_EQ(error.to_string(), "other 3");
    EXPECT_EQ(error.debug_string(), "OtherError(3)");
    EXPECT_EQ(error.source(), nullptr);
}

TEST(ErrorObject, WriteQuotedEscapesLikeADebugString) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"日本語", "\"日本語\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_quoted(out, c.text);
        EXPECT_EQ(out, c.quoted);
    }
}

}  // namespace
}  // namespace razuvod
