#pragma once

#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::app::shell {

// What the page asked to open, once the open scope let it through.
struct OpenTarget {
    enum class Kind { Uri, LocalPath };

    Kind kind;
    std::string text;

    bool operator==(const OpenTarget&) const = default;
};

// The page may not open this target.
class OpenRefusedError final : public ErrorObject {
  public:
    explicit OpenRefusedError(std::string target) : target_(std::move(target)) {}

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string target_;
};

// Checks a link or path the page asks the system to open. It must match the open scope (web
// addresses, absolute paths, drive paths, system settings panes); the settings panes do not
// exist here and are refused. An absolute path opens only an existing folder or a file that is
// neither executable nor a desktop entry, so the page cannot start a program.
Result<OpenTarget> check_open_target(std::string_view target,
                                     Location where = std::source_location::current());

}  // namespace razuvod::app::shell
