/*
 * Turns a LlamaCppError into text, either a sentence for people or a debug form with all its
 * fields. Both writers append to the caller's string and leave what it already holds.
 */
#include "llama/llama_cpp_error.hpp"

#include <iterator>

#include <fmt/format.h>

namespace razuvod::llama {

std::string_view llama_cpp_error_kind_name(LlamaCppError::Kind kind) {
    using Kind = LlamaCppError::Kind;
    // With no default label, a compiler can warn when a new Kind lacks a case. The return after
    // the switch covers values outside the enum.
    switch (kind) {
        case Kind::ModelLoad:
            return "ModelLoad";
        case Kind::NullReference:
            return "NullReference";
        case Kind::Tokenize:
            return "Tokenize";
        case Kind::Decode:
            return "Decode";
    }
    return "Unknown";
}

void LlamaCppError::write_text(std::string& out) const {
    auto it = std::back_inserter(out);
    // Only the field that the kind uses is printed: the detail for ModelLoad, the code for
    // Tokenize and Decode.
    switch (kind_) {
        case Kind::ModelLoad:
            fmt::format_to(it, "llama.cpp could not load the model {}", detail_);
            return;
        case Kind::NullReference:
            out += "null reference from llama.cpp";
            return;
        case Kind::Tokenize:
            fmt::format_to(it, "llama.cpp could not tokenize the text (code {})", code_);
            return;
        case Kind::Decode:
            fmt::format_to(it, "llama_decode failed (code {})", code_);
            return;
    }
}

void LlamaCppError::write_debug(std::string& out) const {
    // Doubled braces print as single ones in fmt. The detail is added separately so that
    // write_quoted can quote it.
    fmt::format_to(std::back_inserter(out), "LlamaCppError {{ kind: {}, code: {}, detail: ",
                   llama_cpp_error_kind_name(kind_), code_);
    write_quoted(out, detail_);
    out += " }";
}

}  // namespace razuvod::llama
