#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// One element of a prompt the llama.cpp provider writes itself in the family's chat format.
namespace razuvod::engine::llm {

struct LlamaCppInferencePart {
    // Format text of the family: turn markers, role headers, prefixes.
    struct Marker {
        std::string text;
        friend bool operator==(const Marker&, const Marker&) = default;
    };
    // Text from the conversation: messages, wrapped reasoning, rendered tool traffic.
    struct Content {
        std::string text;
        friend bool operator==(const Content&, const Content&) = default;
    };
    // An encoded image and its process-wide identifier (get_image_id).
    struct Image {
        std::vector<std::uint8_t> bytes;
        std::uint32_t id = 0;
        friend bool operator==(const Image&, const Image&) = default;
    };

    std::variant<Marker, Content, Image> value;
    friend bool operator==(const LlamaCppInferencePart&, const LlamaCppInferencePart&) = default;

    static LlamaCppInferencePart marker(std::string text) { return {Marker{std::move(text)}}; }
    static LlamaCppInferencePart content(std::string text) { return {Content{std::move(text)}}; }
    // Takes the bytes and gives them their identifier.
    static LlamaCppInferencePart image(std::vector<std::uint8_t> bytes);

    // The text of a marker or content part; null for an image.
    const std::string* text() const;
};

using PromptParts = std::vector<LlamaCppInferencePart>;

}  // namespace razuvod::engine::llm
