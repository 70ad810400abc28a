/*
 * Writes a decode error as a Japanese message or as a debug form, both chosen by the same kind.
 * Only DetectedEncoding reads encoding_, which stays empty for the byte-order mark kinds.
 */
#include "rag/ingest/text_decode_error.hpp"

namespace razuvod::rag {

// Appends to out without clearing it, so text already there stays in front.
void TextDecodeError::write_text(std::string& out) const {
    switch (kind_) {
        case Kind::Utf16LeBom:
            out += "UTF-16LE BOM付きテキストのデコードに失敗しました";
            return;
        case Kind::Utf16BeBom:
            out += "UTF-16BE BOM付きテキストのデコードに失敗しました";
            return;
        case Kind::DetectedEncoding:
            out += encoding_;
            out += " と推定しましたが、デコードに失敗しました";
            return;
    }
}

void TextDecodeError::write_debug(std::string& out) const {
    switch (kind_) {
        case Kind::Utf16LeBom:
            out += "Utf16LeBom";
            return;
        case Kind::Utf16BeBom:
            out += "Utf16BeBom";
            return;
        case Kind::DetectedEncoding:
            out += "DetectedEncoding { encoding: ";
            write_quoted(out, encoding_);
            out += " }";
            return;
    }
}

}  // namespace razuvod::rag
