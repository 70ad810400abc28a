/*
 * Checks how an IoError presents itself. One table pairs errors built from errno values, standard
 * error codes and an own message with the plain and debug text expected of each, and the smaller
 * tests pin the raw errno value and the reading of errno. DemoCategory supplies codes that do not
 * come from the system, so the two kinds can be told apart.
 */
#include "foreign/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace razuvod {
namespace {

class DemoCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "demo"; }
    std::string message(int value) const override {
        return "demo message " + std::to_string(value);
    }
};

const DemoCategory& demo_category() {
    // An error_code refers to its category by address and compares it that way, so there must be
    // one instance that outlives the codes made with it.
    static const DemoCategory category;
    return category;
}

TEST(IoError, Forms) {
    const struct {
        const char* name;
        IoError error;
        std::string text;
        std::string debug;
    } cases[] = {
        {"errno", IoError::from_errno(ENOENT), "No such file or directory (os error 2)",
         "Os { code: 2, message: \"No such file or directory\" }"},
        {"system_category", IoError(std::error_code(EACCES, std::system_category())),
         "Permission denied (os error 13)", "Os { code: 13, message: \"Permission denied\" }"},
        {"generic_errc", IoError(std::make_error_code(std::errc::broken_pipe)),
         "Broken pipe (os error 32)", "Os { code: 32, message: \"Broken pipe\" }"},
        {"other_category", IoError(std::error_code(3, demo_category())),
         "demo message 3 (demo error 3)",
         "Code { category: \"demo\", value: 3, message: \"demo message 3\" }"},
        {"own_message", IoError(std::make_error_code(std::errc::invalid_argument), "bad \"name\""),
         "bad \"name\"",
         "Custom { code: Os { code: 22, message: \"Invalid argument\" }, message: \"bad "
         "\\\"name\\\"\" }"},
    };
    for (const auto& c : cases) {
        // The row name is streamed so that a failure tells which case broke, and the loop still
        // goes on to the other rows.
        EXPECT_EQ(c.error.to_string(), c.text) << c.name;
        EXPECT_EQ(c.error.debug_string(), c.debug) << c.name;
        EXPECT_EQ(c.error.source(), nullptr) << c.name;
    }
}

TEST(IoError, RawOsErrorOnlyForErrnoCodes) {
    EXPECT_EQ(IoError::from_errno(EIO).raw_os_error(), EIO);
    EXPECT_EQ(IoError(std::error_code(3, demo_category())).raw_os_error(), std::nullopt);
}

TEST(IoError, LastOsErrorReadsErrno) {
    errno = ENOSPC;
    const IoError error = IoError::last_os_error();
    // Error codes are equal only when value and category both match, so this also pins the generic
    // category.
    EXPECT_EQ(error.code(), std::error_code(ENOSPC, std::generic_category()));
    EXPECT_EQ(error.to_string(), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace razuvod
