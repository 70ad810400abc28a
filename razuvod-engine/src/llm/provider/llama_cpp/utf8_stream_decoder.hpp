#pragma once

#include <string>
#include <string_view>

// Text of generated token pieces, whose bytes may split a character between two tokens.
namespace razuvod::engine::llm {

class Utf8StreamDecoder {
  public:
    // The text of everything pushed so far that forms whole characters; an incomplete character
    // at the end waits for the next bytes. Ill-formed bytes become U+FFFD.
    std::string push(std::string_view bytes);
    // The rest, an incomplete character becoming U+FFFD.
    std::string finish();

  private:
    std::string pending_;
};

}  // namespace razuvod::engine::llm
