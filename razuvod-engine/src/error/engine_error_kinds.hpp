#pragma once

// The table of EngineError's kinds: for each kind its name, payload fields, message, doc text
// and crash-report rule. The message, the debug form, both JSON forms, the front-end type
// definition and the crash-report filter all read it, so they cannot drift apart.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "error/engine_error.hpp"
#include "error/engine_error_value.hpp"

namespace razuvod::engine::kinds {

enum class Shape : std::uint8_t {
    Unit,    // no payload
    Tuple,   // one unnamed field
    Record,  // named fields in declaration order
};

struct FieldDescriptor {
    std::string_view name;  // empty for the field of a tuple kind
    ValueType type;
    std::string_view doc;  // front-end doc line; empty for the field of a tuple kind
};

struct KindDescriptor {
    EngineError::Kind kind;
    std::string_view name;
    Shape shape;
    // Each "{}" stands for the display of the next payload field, in field order.
    std::string_view message;
    // Front-end doc line of the variant.
    std::string_view doc;
    // Whether a stack with this root may go into a crash report.
    bool reported;
    std::array<FieldDescriptor, 3> field_slots;
    std::size_t field_count;

    constexpr std::span<const FieldDescriptor> fields() const {
        return {field_slots.data(), field_count};
    }
};

// The kind's row.
const KindDescriptor& describe(EngineError::Kind kind) noexcept;

// Every row, in declaration order.
std::span<const KindDescriptor> all() noexcept;

}  // namespace razuvod::engine::kinds
