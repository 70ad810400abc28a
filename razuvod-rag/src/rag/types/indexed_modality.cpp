#include "rag/types/indexed_modality.hpp"

#include <array>
#include <utility>

namespace razuvod::rag {
namespace {

constexpr std::array<std::pair<IndexedModality, std::string_view>, 5> TEXT_FORMS{{
    {IndexedModality::Text, "text"},
    {IndexedModality::Image, "image"},
    {IndexedModality::Transcript, "transcript"},
    {IndexedModality::MeetingRecord, "meetingRecord"},
    {IndexedModality::Media, "media"},
}};

}  // namespace

std::string_view to_string(IndexedModality modality) {
    for (const auto& [value, text] : TEXT_FORMS) {
        if (value == modality) {
            return text;
        }
    }
    return "text";
}

std::optional<IndexedModality> indexed_modality_from_str(std::string_view text) {
    for (const auto& [value, form] : TEXT_FORMS) {
        if (form == text) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace razuvod::rag
