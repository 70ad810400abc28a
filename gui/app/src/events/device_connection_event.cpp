/*
 * Writes device connection changes as JSON and describes the same shape to the front-end. Each
 * variant has one constant record form listing its keys and members, and both the writer and the
 * type definition read that form, so the two cannot drift apart in their field lists. The event
 * adds nothing of its own: its JSON is that of the connection it holds, and its type wraps the
 * connection's type.
 */
#include "events/device_connection_event.hpp"

#include <source_location>
#include <utility>

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"
#include "services/pipeline/audio_device_records.hpp"

namespace razuvod::app::events {
namespace {

// The variants' field lists; their names are the variant names.
constexpr auto DISCONNECTED_FORM = json::record_form<DeviceConnection::Disconnected>(
    {.name = "Disconnected", .field_keys = json::RenameRule::CamelCase},
    json::field("id", &DeviceConnection::Disconnected::id),
    json::field("key", &DeviceConnection::Disconnected::key),
    json::field("device_info", &DeviceConnection::Disconnected::device_info));

// Keys stay as declared here, so this variant writes "device_info" where Disconnected writes
// "deviceInfo". The front-end has to read a different key for each variant.
constexpr auto RECONNECTED_FORM = json::record_form<DeviceConnection::Reconnected>(
    {.name = "Reconnected", .field_keys = json::RenameRule::None},
    json::field("id", &DeviceConnection::Reconnected::id),
    json::field("device_info", &DeviceConnection::Reconnected::device_info));

constexpr TypeHeader DEVICE_CONNECTION{"DeviceConnection", " デバイスの接続状態を表す列挙体"};
constexpr TypeHeader DEVICE_CONNECTION_EVENT{
    TranscriptDeviceConnectionEvent::TYPE_NAME,
    " デバイスの接続状態が変化したときに発行されるイベント"};

// Takes the form as a template argument, so name, fields and key rule all come from one constant.
// The key rule is passed on as rename_all so that the described keys follow the same renaming as
// the written ones.
template <const auto& Form>
json::Variant record_variant(json::TypeCatalogue& catalogue) {
    return json::Variant{
        .name = std::string(Form.description.name),
        .shape = json::Shape::Record,
        .fields = json::record_field_entries<Form>(catalogue),
        .attributes = {.rename_all = Form.description.field_keys},
    };
}

// A new alternative of the variant needs a form, an entry in this list and a branch in write_json.
json::NamedType define_device_connection(json::TypeCatalogue& catalogue) {
    json::NamedType entry = header_entry(DEVICE_CONNECTION, std::source_location::current());
    entry.body = json::Enumeration{.variants = {record_variant<DISCONNECTED_FORM>(catalogue),
                                                record_variant<RECONNECTED_FORM>(catalogue)}};
    return entry;
}

// Form and Variant must belong together, as the form's members are read from the given object.
template <const auto& Form, class Variant>
void write_variant(json::Writer& writer, const Variant& variant) {
    // The variant name becomes the only key of an outer object, and the record written next is its
    // value: {"Reconnected": {"id": 3, "device_info": ...}}.
    writer.begin_object().key(Form.description.name);
    json::write_record<Form>(writer, variant);
    writer.end_object();
}

}  // namespace

void write_json(json::Writer& writer, const DeviceConnection& connection) {
    // get_if gives null when another alternative is held, which leads to the else branch.
    if (const auto* disconnected = std::get_if<DeviceConnection::Disconnected>(&connection.value)) {
        write_variant<DISCONNECTED_FORM>(writer, *disconnected);
    } else {
        // With two alternatives, this one must be Reconnected. A third would still compile and
        // make std::get throw std::bad_variant_access here.
        write_variant<RECONNECTED_FORM>(writer,
                                        std::get<DeviceConnection::Reconnected>(connection.value));
    }
}

// The identity uses the same header constant as the entry itself, so the name is written once.
json::TypeDescription DeviceConnection::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(EVENTS_MODULE, DEVICE_CONNECTION.name),
                           &define_device_connection);
}

// Picks the DeviceConnection overload, so no object is added around the payload.
void write_json(json::Writer& writer, const TranscriptDeviceConnectionEvent& event) {
    write_json(writer, event.connection);
}

json::TypeDescription TranscriptDeviceConnectionEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return wrapper_type_definition<DEVICE_CONNECTION_EVENT, &json::describe<DeviceConnection>>(
        catalogue);
}

}  // namespace razuvod::app::events
