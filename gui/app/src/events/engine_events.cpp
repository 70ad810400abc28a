/*
 * Gives each engine event its JSON form and its front-end type. An event struct wraps a single
 * value, and its writer passes that value straight on, so the JSON has no enclosing object for the
 * event. The type definitions mirror this by wrapping the description of the inner type under the
 * event's own name and docs. Enums are written as bare names taken from a name array, and the same
 * array feeds their type definition.
 */
#include "events/engine_events.hpp"

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"

namespace razuvod::app::events {
namespace {

constexpr TypeHeader ENGINE_ERROR{EngineErrorEvent::TYPE_NAME,
                                  " エンジンでエラーが発生したときに発行されるイベント"};
constexpr TypeHeader OPTIONAL_MODEL{"OptionalModel",
                                    " 無くても動くが、無いと一部の処理を行わないモデル"};
constexpr TypeHeader OPTIONAL_MODEL_MISSING{
    OptionalModelMissingEvent::TYPE_NAME,
    " 無くても動くモデルが入っていないときに一度だけ発行されるイベント"};
constexpr TypeHeader TRANSCRIBER_STATUS{"TranscriberStatus", " 文字起こしの状態を表す列挙体"};
// The names follow the declaration order of TranscriberStatus: Error has the value 2 and stands at
// index 2. Adding or moving an enumerator means changing this array and its size as well.
constexpr std::array<std::string_view, 5> TRANSCRIBER_STATUS_NAMES = {"Ready", "Loading", "Error",
                                                                      "Finished", "Transcribing"};
constexpr TypeHeader TRANSCRIBER{TranscriberEvent::TYPE_NAME,
                                 " 文字起こしの状態が変化したときに発行されるイベント"};
constexpr TypeHeader TRANSCRIBER_STATE{TranscriberStateEvent::TYPE_NAME,
                                       " 文字起こしの詳細な状態が変化したときに発行されるイベント"};

}  // namespace

// Forwards to the CommandError overload of write_json.
void write_json(json::Writer& writer, const EngineErrorEvent& event) {
    write_json(writer, event.error);
}

json::TypeDescription EngineErrorEvent::type_definition(json::TypeCatalogue& catalogue) {
    return wrapper_type_definition<ENGINE_ERROR, &json::describe<CommandError>>(catalogue);
}

namespace {

// Describes an enum that belongs to the engine. As a plain function it can be handed to
// wrapper_type_definition below as a template argument.
json::TypeDescription optional_model_type_definition(json::TypeCatalogue& catalogue) {
    return unit_enum_type_definition<OPTIONAL_MODEL, engine::OPTIONAL_MODEL_NAMES>(catalogue);
}

}  // namespace

// The model's name is written directly from the engine's array, the one
// optional_model_type_definition also uses, so a written name always appears in the described
// type.
void write_json(json::Writer& writer, const OptionalModelMissingEvent& event) {
    write_variant_name(writer, engine::OPTIONAL_MODEL_NAMES, event.model);
}

json::TypeDescription OptionalModelMissingEvent::type_definition(json::TypeCatalogue& catalogue) {
    return wrapper_type_definition<OPTIONAL_MODEL_MISSING, &optional_model_type_definition>(
        catalogue);
}

// Gives the bare string, such as "Loading", with no detail about an error.
void write_json(json::Writer& writer, TranscriberStatus status) {
    write_variant_name(writer, TRANSCRIBER_STATUS_NAMES, status);
}

// An enum cannot have a static member function as the event structs do, so the unused json::As
// argument selects this overload by type. TranscriberEvent's definition below reaches the enum's
// description through json::describe.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriberStatus> /*type*/) {
    return unit_enum_type_definition<TRANSCRIBER_STATUS, TRANSCRIBER_STATUS_NAMES>(catalogue);
}

// Resolves to the overload for TranscriberStatus above.
void write_json(json::Writer& writer, const TranscriberEvent& event) {
    write_json(writer, event.status);
}

json::TypeDescription TranscriberEvent::type_definition(json::TypeCatalogue& catalogue) {
    return wrapper_type_definition<TRANSCRIBER, &json::describe<TranscriberStatus>>(catalogue);
}

// The state is an engine type with its own JSON form; a change to that form changes this event's
// payload too.
void write_json(json::Writer& writer, const TranscriberStateEvent& event) {
    write_json(writer, event.state);
}

json::TypeDescription TranscriberStateEvent::type_definition(json::TypeCatalogue& catalogue) {
    return wrapper_type_definition<TRANSCRIBER_STATE, &json::describe<engine::TranscriberState>>(
        catalogue);
}

}  // namespace razuvod::app::events
