/*
 * Converts modalities to and from their stored text through one shared table, so that both
 * directions agree on every form.
 */
#include "rag/types/indexed_modality.hpp"

#include <array>
#include <utility>

#include "rag/types/text_forms.hpp"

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
    // The fallback is reached only by a value outside the enumeration, since the table pairs each
    // enumerator with a text.
    return text_form_of<IndexedModality>(TEXT_FORMS, modality, "text");
}

std::optional<IndexedModality> indexed_modality_from_str(std::string_view text) {
    return value_of_text_form<IndexedModality>(TEXT_FORMS, text);
}

}  // namespace razuvod::rag
