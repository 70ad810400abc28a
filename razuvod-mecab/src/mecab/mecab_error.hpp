#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::mecab {

// A failure of the analyser: the dictionary folder it concerns and what went wrong (MeCab's own
// message where it gave one).
//     text   "MeCab dictionary <folder>: <message>"
//     debug  MecabError { folder: "<folder>", message: "<message>" }
class MecabError final : public ErrorObject {
  public:
    MecabError(std::string folder, std::string message)
        : folder_(std::move(folder)), message_(std::move(message)) {}

    const std::string& folder() const noexcept { return folder_; }
    const std::string& message() const noexcept { return message_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string folder_;
    std::string message_;
};

}  // namespace razuvod::mecab
