#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error_stack/error_object.hpp"

namespace razuvod::llama {

// A failure reported by llama.cpp.
class LlamaCppError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t {
        // No model came back for the file (detail: its file name).
        ModelLoad,
        // llama.cpp gave no context (or other object) where one was asked for.
        NullReference,
        // llama_tokenize failed (code: its result).
        Tokenize,
        // llama_decode failed (code: its result, kept as llama.cpp gave it).
        Decode,
    };

    explicit LlamaCppError(Kind kind, int code = 0, std::string detail = {})
        : kind_(kind), code_(code), detail_(std::move(detail)) {}

    Kind kind() const noexcept { return kind_; }
    int code() const noexcept { return code_; }
    const std::string& detail() const noexcept { return detail_; }

    void write_text(std::string& out) const override;
    // LlamaCppError { kind: Decode, code: -3, detail: "" }
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
    int code_;
    std::string detail_;
};

std::string_view llama_cpp_error_kind_name(LlamaCppError::Kind kind);

}  // namespace razuvod::llama
