#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"

// Base64 as RFC 4648 defines it: the standard alphabet, canonical padding, nothing else
// accepted (no white space, no URL-safe letters, no bits left over in the last symbol).
namespace razuvod::engine::llm {

class Base64Error final : public ErrorObject {
  public:
    Base64Error(std::size_t offset, std::string_view reason) : offset_(offset), reason_(reason) {}

    std::size_t offset() const noexcept { return offset_; }

    // "invalid base64 at offset {offset}: {reason}"
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::size_t offset_;
    std::string reason_;
};

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace razuvod::engine::llm
