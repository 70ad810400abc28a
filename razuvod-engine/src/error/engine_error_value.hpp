#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "audio_format/sample.hpp"
#include "error/http_error.hpp"
#include "error/markdown_diagnostic.hpp"
#include "error/platform_error.hpp"
#include "error/static_text.hpp"
#include "error_stack/location.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {

// The kinds of value an EngineError's payload field holds, in the order of
// EngineErrorValue's alternatives.
enum class ValueType : std::uint8_t {
    Text,                // owned UTF-8 text
    StaticText,          // text fixed when the program is built
    Size,                // unsigned 64-bit count or index
    U32,                 //
    I32,                 //
    OptionalI32,         // present or absent
    AudioFormat,         //
    AudioSpec,           //
    SharedIoError,       // shared, never copied
    SharedHttpError,     // shared, never copied
    SourceLocation,      //
    PlatformError,       //
    MarkdownDiagnostic,  //
};

// One payload field of an EngineError.
class EngineErrorValue {
  public:
    using Storage =
        std::variant<std::string, engine::StaticText, std::uint64_t, std::uint32_t, std::int32_t,
                     std::optional<std::int32_t>, engine::AudioFormat, engine::AudioSpec,
                     std::shared_ptr<const IoError>, std::shared_ptr<const HttpError>, Location,
                     PlatformErrorRecord, engine::MarkdownDiagnostic>;

    template <class V>
    requires(!std::same_as<std::remove_cvref_t<V>, EngineErrorValue>) explicit EngineErrorValue(
        V&& value)
        : value_(std::forward<V>(value)) {}

    ValueType type() const noexcept { return static_cast<ValueType>(value_.index()); }
    const Storage& storage() const noexcept { return value_; }

    // The value as T, or null when it holds another type.
    template <class T>
    const T* as() const noexcept {
        return std::get_if<T>(&value_);
    }

  private:
    Storage value_;
};

// Whether values of the type are written in the JSON form (the shared errors, the source
// location, the platform record and the Markdown diagnostic are not).
bool has_json_form(ValueType type) noexcept;

// The display of a value, as the messages use it: texts as they are, numbers in decimal, an
// optional code as format_llm_error_code gives it, the wrapped errors' own messages.
void write_value_text(std::string& out, const EngineErrorValue& value);
// The debug form: texts quoted and escaped, Some(9) / None, Location { file: .. }, ...
void write_value_debug(std::string& out, const EngineErrorValue& value);

}  // namespace razuvod::engine
