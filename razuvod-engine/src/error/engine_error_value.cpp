/*
 * Writes a payload value of an EngineError as message text or in debug form, and tells which value
 * types have a JSON form. Both writers append to the caller's string and use std::visit to choose
 * the handler by the alternative the value holds. The checks at compile time tie ValueType to the
 * order of those alternatives, which EngineErrorValue::type() relies on.
 */
#include "error/engine_error_value.hpp"

#include <type_traits>

#include "error/engine_error.hpp"
#include "error_stack/overloaded.hpp"

namespace razuvod::engine {
namespace {

void write_location_debug(std::string& out, const Location& location) {
    out += "Location { file: ";
    write_quoted(out, location.file);
    out += ", line: ";
    out += std::to_string(location.line);
    out += ", column: ";
    out += std::to_string(location.column);
    out += " }";
}

// ValueType names the alternatives of the storage in their order.
template <ValueType type, class T>
constexpr bool alternative_is = std::is_same_v<
    std::variant_alternative_t<static_cast<std::size_t>(type), EngineErrorValue::Storage>, T>;
// type() casts the variant's index straight to ValueType, so a changed order would mislabel
// values: index 2 must be std::uint64_t because Size is 2. The count catches an alternative added
// at the end, which the checks by type would not notice.
static_assert(std::variant_size_v<EngineErrorValue::Storage> == 13);
static_assert(alternative_is<ValueType::Text, std::string>);
static_assert(alternative_is<ValueType::StaticText, StaticText>);
static_assert(alternative_is<ValueType::Size, std::uint64_t>);
static_assert(alternative_is<ValueType::U32, std::uint32_t>);
static_assert(alternative_is<ValueType::I32, std::int32_t>);
static_assert(alternative_is<ValueType::OptionalI32, std::optional<std::int32_t>>);
static_assert(alternative_is<ValueType::AudioFormat, AudioFormat>);
static_assert(alternative_is<ValueType::AudioSpec, AudioSpec>);
static_assert(alternative_is<ValueType::SharedIoError, std::shared_ptr<const IoError>>);
static_assert(alternative_is<ValueType::SharedHttpError, std::shared_ptr<const HttpError>>);
static_assert(alternative_is<ValueType::SourceLocation, Location>);
static_assert(alternative_is<ValueType::PlatformError, PlatformErrorRecord>);
static_assert(alternative_is<ValueType::MarkdownDiagnostic, MarkdownDiagnostic>);

}  // namespace

// A new ValueType counts as having a JSON form until it is listed here. Keep the list equal to the
// types for which description_of in engine_error_type.cpp gives no description.
bool has_json_form(ValueType type) noexcept {
    switch (type) {
        case ValueType::SharedIoError:
        case ValueType::SharedHttpError:
        case ValueType::SourceLocation:
        case ValueType::PlatformError:
        case ValueType::MarkdownDiagnostic:
            return false;
        default:
            return true;
    }
}

// Overloaded needs a handler for each alternative, so a new one does not compile until it is
// handled here and in write_value_debug. The shared errors are dereferenced directly, so their
// pointers must not be null. A platform record has no separate text form and appears in its debug
// form in messages too.
void write_value_text(std::string& out, const EngineErrorValue& value) {
    std::visit(
        Overloaded{
            [&](const std::string& text) { out += text; },
            [&](StaticText text) { out += text.view(); },
            [&](std::uint64_t number) { out += std::to_string(number); },
            [&](std::uint32_t number) { out += std::to_string(number); },
            [&](std::int32_t number) { out += std::to_string(number); },
            [&](const std::optional<std::int32_t>& code) { out += format_llm_error_code(code); },
            [&](AudioFormat format) { out += to_string(format); },
            [&](const AudioSpec& spec) { write_text(out, spec); },
            [&](const std::shared_ptr<const IoError>& io) { io->write_text(out); },
            [&](const std::shared_ptr<const HttpError>& http) { http->write_text(out); },
            [&](const Location& location) { location.write(out); },
            [&](const PlatformErrorRecord& record) { write_debug(out, record); },
            [&](const MarkdownDiagnostic& diagnostic) { write_text(out, diagnostic); },
        },
        value.storage());
}

// Differs from the text form mainly in quoting texts and in using the debug writers of the nested
// types; plain numbers and the audio format look the same in both. The shared pointers must not be
// null here either.
void write_value_debug(std::string& out, const EngineErrorValue& value) {
    std::visit(Overloaded{
                   [&](const std::string& text) { write_quoted(out, text); },
                   [&](StaticText text) { write_quoted(out, text.view()); },
                   [&](std::uint64_t number) { out += std::to_string(number); },
                   [&](std::uint32_t number) { out += std::to_string(number); },
                   [&](std::int32_t number) { out += std::to_string(number); },
                   [&](const std::optional<std::int32_t>& code) {
                       // Shows the bare number instead of going through format_llm_error_code: -3
                       // gives Some(-3), an empty optional gives None.
                       out += code ? "Some(" + std::to_string(*code) + ")" : std::string("None");
                   },
                   [&](AudioFormat format) { out += to_string(format); },
                   [&](const AudioSpec& spec) { write_debug(out, spec); },
                   [&](const std::shared_ptr<const IoError>& io) { io->write_debug(out); },
                   [&](const std::shared_ptr<const HttpError>& http) { http->write_debug(out); },
                   [&](const Location& location) { write_location_debug(out, location); },
                   [&](const PlatformErrorRecord& record) { write_debug(out, record); },
                   [&](const MarkdownDiagnostic& diagnostic) { write_debug(out, diagnostic); },
               },
               value.storage());
}

}  // namespace razuvod::engine
