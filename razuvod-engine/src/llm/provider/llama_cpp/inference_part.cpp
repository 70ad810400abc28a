/*
 * Builds image parts with their identifier and gives uniform access to the text of the two textual
 * kinds.
 */
#include "llm/provider/llama_cpp/inference_part.hpp"

#include "llm/provider/llama_cpp/image_id.hpp"

namespace razuvod::engine::llm {

LlamaCppInferencePart LlamaCppInferencePart::image(std::vector<std::uint8_t> bytes) {
    // Must come before the move below, which takes the bytes away.
    const std::uint32_t id = get_image_id(bytes);
    return {Image{std::move(bytes), id}};
}

const std::string* LlamaCppInferencePart::text() const {
    if (const auto* marker = std::get_if<Marker>(&value)) {
        return &marker->text;
    }
    if (const auto* content = std::get_if<Content>(&value)) {
        return &content->text;
    }
    return nullptr;
}

}  // namespace razuvod::engine::llm
