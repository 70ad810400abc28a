#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "engine/slot_key.hpp"
#include "json/json_form.hpp"

namespace razuvod::engine {

namespace detail {
// Where the key views are declared, for their front-end type definitions.
inline constexpr std::source_location KEY_VIEW_DECLARED_AT = std::source_location::current();
}  // namespace detail

// The front-end form of a slot key: its index and version, converted to and from the key
// without loss. JSON: {"idx": 3, "version": 5}, read only from such an object.
template <class Tag>
struct SlotKeyView {
    std::uint32_t idx = 0;
    std::uint32_t version = 0;

    static SlotKeyView from_key(SlotKey<Tag> key) { return {key.data.idx, key.data.version}; }
    SlotKey<Tag> to_key() const { return SlotKey<Tag>{KeyData{idx, version}}; }

    // The named type "razuvod_engine::engine::{view name}": one flattened member `inner` whose
    // type is SlotMapKeyDefinition, so the front-end sees {idx, version}.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const SlotKeyView&) const = default;
};

template <class Tag>
void write_json(json::Writer& writer, const SlotKeyView<Tag>& view);
// Another kind of value fails with "invalid type: …, expected struct {view name}".
template <class Tag>
json::ReadResult<SlotKeyView<Tag>> read_json(const json::Tree& value, json::As<SlotKeyView<Tag>>);

using TranscriptInstanceKeyView = SlotKeyView<TranscriptInstanceKeyTag>;
using TranscriptAudioPipelineKeyView = SlotKeyView<TranscriptAudioPipelineKeyTag>;

// The shared definition of the members of every key view: idx and version, both unsigned
// 32-bit. Registered as "razuvod_engine::engine::SlotMapKeyDefinition".
json::TypeDescription slot_map_key_definition(json::TypeCatalogue& catalogue);

}  // namespace razuvod::engine
