#pragma once

// What LLM proofreading changed in a transcription's text, as replacement entries over the
// text before proofreading. Ranges are in UTF-16 code units, how the front-end indexes text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_form.hpp"

namespace razuvod::engine {

// One replacement: the range [start, end) of the text before proofreading, the text found
// there and the text that takes its place.
struct TranscriptProofreadReplaceV1 {
    // 1 for the first entry of a diff, counting up in text order.
    std::int64_t replace_id = 0;
    std::uint32_t start_index_utf16 = 0;
    std::uint32_t end_index_utf16_exclusive = 0;
    // Empty for a pure insertion.
    std::string before_text{};
    // Empty for a pure deletion.
    std::string replacement_text{};

    bool operator==(const TranscriptProofreadReplaceV1&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"replaceId","startIndexUtf16","endIndexUtf16Exclusive","beforeText","replacementText"}
void write_json(json::Writer& writer, const TranscriptProofreadReplaceV1& replace);

// The replacements of one transcription, in ascending text order.
struct TranscriptProofreadDiffV1 {
    std::int64_t transcription_id = 0;
    std::vector<TranscriptProofreadReplaceV1> replaces{};

    bool operator==(const TranscriptProofreadDiffV1&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"transcriptionId","replaces"}
void write_json(json::Writer& writer, const TranscriptProofreadDiffV1& diff);

// Compares the two texts character by character and returns the changes as entries. The
// entries are ascending and separated by at least one shared character; all deletions and
// insertions between two shared characters form one entry; applying every entry to `before`
// gives `proofread`. Ill-formed UTF-8 counts as one U+FFFD per broken sequence.
std::vector<TranscriptProofreadReplaceV1> diff_proofread_replaces(std::string_view before,
                                                                  std::string_view proofread);

}  // namespace razuvod::engine
