/*
 * Splits generated text into text items and marker items as it arrives. push appends to the
 * buffer, cuts at one marker after another, then hands out the rest except an end that could still
 * begin a marker. That end waits for the next push or for take_buffer. thinking_ changes as
 * markers are cut, so each text item carries the state in force before the marker that follows it.
 */
#include "llm/provider/llama_cpp/field_parser.hpp"

#include <algorithm>

namespace razuvod::engine::llm {

// List order matters: it settles ties between markers found at the same place, unless a thinking
// marker switches the state.
DecodedFieldParser::DecodedFieldParser(const std::vector<PromptField>& fields, bool thinking)
    : thinking_(thinking) {
    for (const PromptField& field : fields) {
        markers_.push_back({field.start, field.kind, true});
        markers_.push_back({field.end, field.kind, false});
    }
}

std::pair<const DecodedFieldParser::ParserMarker*, std::size_t> DecodedFieldParser::next_marker()
    const {
    const ParserMarker* chosen = nullptr;
    std::size_t chosen_at = std::string::npos;
    for (const ParserMarker& marker : markers_) {
        if (marker.text.empty()) {
            // An empty marker would be found at 0 every time, and push would never finish.
            continue;
        }
        const std::size_t at = buffer_.find(marker.text);
        if (at == std::string::npos) {
            continue;
        }
        // At the same place, a thinking marker that changes the state wins over the list order:
        // in some families the thinking end marker is also another field's end marker.
        const bool switches = marker.kind == PromptFieldKind::Thinking && marker.open != thinking_;
        // `chosen` is set whenever the positions are equal, because `at` is never npos here.
        if (at < chosen_at ||
            (at == chosen_at && switches &&
             !(chosen->kind == PromptFieldKind::Thinking && chosen->open != thinking_))) {
            chosen = &marker;
            chosen_at = at;
        }
    }
    return {chosen, chosen_at};
}

std::size_t DecodedFieldParser::held_back() const {
    std::size_t longest = 0;
    for (const ParserMarker& marker : markers_) {
        if (marker.text.empty()) {
            continue;
        }
        // One byte short of the marker, as push has already cut whole ones. For a marker "<end>"
        // and a buffer "ok<e", the lengths 4 and 3 fail and 2 matches, so "<e" is held back.
        const std::size_t most = std::min(marker.text.size() - 1, buffer_.size());
        for (std::size_t n = most; n > longest; --n) {
            if (std::string_view(buffer_).ends_with(std::string_view(marker.text).substr(0, n))) {
                longest = n;
                break;
            }
        }
    }
    return longest;
}

void DecodedFieldParser::hand_out(std::vector<ParsedFieldItem>& items, std::size_t length) {
    ParsedFieldItem::Text text{buffer_.substr(0, length), thinking_};
    buffer_.erase(0, length);
    items.emplace_back(std::move(text));
}

std::vector<ParsedFieldItem> DecodedFieldParser::push(std::string_view text) {
    buffer_ += text;
    std::vector<ParsedFieldItem> items;
    while (true) {
        const auto [marker, at] = next_marker();
        if (marker == nullptr) {
            break;
        }
        if (at > 0) {
            hand_out(items, at);
        }
        // `marker` points into markers_, so it stays valid while the buffer changes.
        buffer_.erase(0, marker->text.size());
        items.emplace_back(ParsedFieldItem::Marker{marker->kind, marker->open});
        if (marker->kind == PromptFieldKind::Thinking) {
            thinking_ = marker->open;
        } else if (marker->kind == PromptFieldKind::Assistant && marker->open) {
            // An opening assistant field ends thinking even when no thinking end marker came.
            thinking_ = false;
        }
    }
    const std::size_t keep = held_back();
    if (buffer_.size() > keep) {
        hand_out(items, buffer_.size() - keep);
    }
    return items;
}

}  // namespace razuvod::engine::llm
