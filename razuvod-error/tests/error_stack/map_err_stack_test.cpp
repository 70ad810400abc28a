/*
 * Checks map_err_stack, which turns a std::expected with an arbitrary error type into a Result by
 * passing the error to a mapping function. The mapped error becomes the root of a displayed stack
 * made at the call site, and unlike the intake this route does not ask the converters. A success
 * is moved through and the mapping is not called.
 */
#include "error_stack/map_err_stack.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "registry/error_wrappers.hpp"
#include "test_errors.hpp"

namespace razuvod {
namespace {

using testing::OtherError;
using testing::TestError;

// A failed send: the undelivered item travels inside, as a channel's send error does.
struct Undelivered {
    // Shared so that a test can watch the use count and see when the failed send lets go of the
    // item.
    std::shared_ptr<int> item;
    std::string text = "channel closed";
};

// An own kind that a converter registered below would turn into OtherError if it were asked.
class MappedError final : public ErrorObject {
  public:
    explicit MappedError(std::string what) : what_(std::move(what)) {}
    void write_text(std::string& out) const override { out += "Not available " + what_; }
    void write_debug(std::string& out) const override { out += "MappedError"; }

  private:
    std::string what_;
};

// Changes the converters of the whole process, so the static keeps it to one registration. Had
// map_err_stack asked them, the root would be OtherError(1) and the type check in the test would
// fail.
void register_converter_for_mapped_errors() {
    static const bool registered = [] {
        add_error_wrapper([](ErrorBox error) {
            if (downcast_box<MappedError>(error)) {
                return WrapOutcome::accept(box_error(OtherError(1)));
            }
            return WrapOutcome::decline(std::move(error));
        });
        return true;
    }();
    (void)registered;
}

TEST(MapErrStack, SuccessPassesThroughWithoutCallingTheMapping) {
    int calls = 0;
    // One mapping serves the value and the void case, so the count at the end covers both calls.
    auto count = [&](Undelivered&&) {
        ++calls;
        return TestError("unused");
    };

    std::expected<std::unique_ptr<int>, Undelivered> value = std::make_unique<int>(7);
    const int* address = value->get();
    const Result<std::unique_ptr<int>> moved = map_err_stack(std::move(value), count);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->get(), address);

    const Result<void> done = map_err_stack(std::expected<void, Undelivered>(), count);
    EXPECT_TRUE(done.has_value());
    EXPECT_EQ(calls, 0);
}

TEST(MapErrStack, FailureBecomesADisplayedStackRootedInTheMappedError) {
    register_converter_for_mapped_errors();
    auto item = std::make_shared<int>(1);
    // Copies the pointer, so the use count is two until the failure is released. The variable sent
    // lives to the end of the test, so the last check holds only if map_err_stack moved the error
    // out of it.
    std::expected<void, Undelivered> sent = std::unexpected(Undelivered{item});

    // Keep the call on the line directly below; its number is compared with the recorded caller.
    const std::uint32_t line = __LINE__ + 1;
    const Result<void> result = map_err_stack(std::move(sent), [](Undelivered&& failed) {
        return MappedError("Instance " + failed.text);
    });

    ASSERT_FALSE(result.has_value());
    const ErrorStack& stack = result.error();
    // The converters were not asked: the root is the mapped value itself.
    ASSERT_TRUE(stack.error().is<MappedError>());
    EXPECT_EQ(stack.error().to_string(), "Not available Instance channel closed");
    EXPECT_TRUE(stack.display());
    ASSERT_EQ(stack.callers().size(), 1U);
    EXPECT_EQ(stack.callers()[0].line, line);
    EXPECT_STREQ(stack.callers()[0].file, __FILE__);
    EXPECT_FALSE(stack.contexts().has_value());
    EXPECT_EQ(stack.next(), nullptr);
    // With backtraces off this stack has none at all, whereas the intake would store one with the
    // status Disabled.
    if (backtrace_enabled()) {
        ASSERT_NE(stack.backtrace(), nullptr);
        EXPECT_EQ(stack.backtrace()->status(), Backtrace::Status::Captured);
    } else {
        EXPECT_EQ(stack.backtrace(), nullptr);
    }
    // The undelivered item was released with the foreign error.
    EXPECT_EQ(item.use_count(), 1);
}

// Value and error are both int here, so only std::unexpected marks the number as a failure. The
// mapping gets the plain status and the root keeps it.
TEST(MapErrStack, KeepsTheValueTypeOfTheResult) {
    const Result<int> result = map_err_stack(std::expected<int, int>(std::unexpected(-10874)),
                                             [](int status) { return OtherError(status); });
    ASSERT_FALSE(result.has_value());
    const OtherError* root = downcast<OtherError>(result.error().error());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->code(), -10874);
}

}  // namespace
}  // namespace razuvod
