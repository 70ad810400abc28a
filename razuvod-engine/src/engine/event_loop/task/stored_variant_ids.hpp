#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "transcript_data/data/transcript_data.hpp"

namespace razuvod::engine {

// The transcriptions of a recording whose text variant a background task has stored, or found
// stored when the recording was resumed. The task works on every other transcription: one
// spoken before a transcription with a smaller id is worked once, and one left out by an
// earlier run or by a failed pass is still worked.
class StoredVariantIds {
  public:
    // Replaces the ids with those of the variants found stored.
    template <class Pairs>
    void restore(const Pairs& stored) {
        ids_.clear();
        for (const auto& [transcription_id, variant] : stored) {
            ids_.insert(transcription_id);
        }
    }

    void insert(std::int64_t transcription_id) { ids_.insert(transcription_id); }

    bool contains(std::int64_t transcription_id) const { return ids_.contains(transcription_id); }

    // The transcriptions without a stored variant, in their given order.
    std::vector<TranscriptDataV1> pending(std::vector<TranscriptDataV1> transcriptions) const {
        std::erase_if(transcriptions, [&](const TranscriptDataV1& transcription) {
            return contains(transcription.id);
        });
        return transcriptions;
    }

  private:
    std::set<std::int64_t> ids_;
};

}  // namespace razuvod::engine
