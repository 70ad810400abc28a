#pragma once

#include <memory>
#include <string>

#include "json/json_form.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::engine::llm {

// An immutable JSON value (tool arguments, schemas, results). Copies share the one tree, which
// no one can change, so a copy behaves as a deep copy; the heavy tree header stays out of the
// headers that carry these values.
class JsonValue {
  public:
    // JSON null.
    JsonValue();
    explicit JsonValue(json::Tree tree);

    const json::Tree& tree() const noexcept { return *tree_; }
    bool is_object() const noexcept;
    // Compact text, object members in key order.
    std::string compact_text() const;

    friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

  private:
    std::shared_ptr<const json::Tree> tree_;
};

void write_json(json::Writer& writer, const JsonValue& value);
json::ReadResult<JsonValue> read_json(const json::Tree& value, json::As<JsonValue>);
// The compact text.
void write_debug(std::string& out, const JsonValue& value);

}  // namespace razuvod::engine::llm
