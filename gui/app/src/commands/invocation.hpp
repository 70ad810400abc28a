#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_handle.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::app {

// The answer of one call: the JSON text of the result, or the JSON text of the rejection
// (a string with a decoding failure's text, or a CommandError object).
struct Answer {
    bool resolved = false;
    std::string json;

    bool operator==(const Answer&) const = default;
};

// The one-shot answer channel of a call. Answering sends the answer on and empties the
// resolver, so a call is answered at most once; a second answer is ignored.
class Resolver {
  public:
    using Sink = std::move_only_function<void(Answer)>;

    explicit Resolver(Sink sink) : sink_(std::move(sink)) {}

    void resolve(std::string json_text) { answer({true, std::move(json_text)}); }
    void reject(std::string json_text) { answer({false, std::move(json_text)}); }
    // Rejects with `message` as a JSON string.
    void reject_with_message(std::string_view message);

    bool answered() const { return !sink_; }

  private:
    void answer(Answer answer);

    Sink sink_;
};

// The arguments of a call: a JSON value (an object of the arguments for every command of the
// table) or raw bytes.
class Payload {
  public:
    static Payload from_json(json::Tree value);
    static Payload from_bytes(std::vector<std::uint8_t> bytes);

    // The JSON value, or null for a byte payload.
    const json::Tree* json() const { return tree_.get(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::shared_ptr<const json::Tree> tree_;
    std::vector<std::uint8_t> bytes_;
};

// One call of a command as the host delivers it.
struct Invocation {
    std::string name;
    Payload payload;
    Resolver resolver;
    AppHandle handle;
};

}  // namespace razuvod::app
