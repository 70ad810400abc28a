#pragma once

#include <cstdint>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::rag {

// Bytes that did not decode under the encoding the text decoding adopted.
//     text   "UTF-16LE BOM付きテキストのデコードに失敗しました",
//            "Shift_JIS と推定しましたが、デコードに失敗しました"
//     debug  Utf16LeBom, Utf16BeBom, DetectedEncoding { encoding: "Shift_JIS" }
class TextDecodeError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t { Utf16LeBom, Utf16BeBom, DetectedEncoding };

    static TextDecodeError utf16le_bom() { return TextDecodeError(Kind::Utf16LeBom, {}); }
    static TextDecodeError utf16be_bom() { return TextDecodeError(Kind::Utf16BeBom, {}); }
    static TextDecodeError detected_encoding(std::string encoding) {
        return TextDecodeError(Kind::DetectedEncoding, std::move(encoding));
    }

    Kind kind() const noexcept { return kind_; }
    // The detected encoding's name; empty for the other kinds.
    const std::string& encoding() const noexcept { return encoding_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    TextDecodeError(Kind kind, std::string encoding)
        : kind_(kind), encoding_(std::move(encoding)) {}

    Kind kind_;
    std::string encoding_;
};

}  // namespace razuvod::rag
