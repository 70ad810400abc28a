/*
 * Collects decoded audio per channel in growing blocks, then joins them into one vector per
 * channel. append fills the newest block before opening another, and take empties the store one
 * channel at a time.
 */
#include "audio/decoder/decoded_sample_store.hpp"

#include <algorithm>
#include <span>

namespace razuvod::engine {

void DecodedSampleStore::append(AudioSampleUnsized::Channels& decoded) {
    for (std::size_t c = 0; c < blocks_.size() && c < decoded.size(); ++c) {
        auto& blocks = blocks_[c];
        std::span<const float> rest = decoded[c];
        while (!rest.empty()) {
            if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
                // After a full block of 4096 samples comes one of 8192, doubling up to the cap.
                const std::size_t size =
                    blocks.empty() ? kMinBlockSamples
                                   : std::min(2 * blocks.back().capacity(), kMaxBlockSamples);
                blocks.emplace_back().reserve(size);
            }
            auto& block = blocks.back();
            // Limiting the copy to the spare capacity keeps insert from reallocating: with room
            // for 96 more, a run of 500 puts 96 here and 404 in the next block.
            const std::size_t take = std::min(rest.size(), block.capacity() - block.size());
            block.insert(block.end(), rest.begin(),
                         rest.begin() + static_cast<std::ptrdiff_t>(take));
            rest = rest.subspan(take);
        }
        decoded[c].clear();
    }
}

AudioSampleUnsized::Channels DecodedSampleStore::take() && {
    AudioSampleUnsized::Channels out(blocks_.size());
    for (std::size_t c = 0; c < blocks_.size(); ++c) {
        auto& blocks = blocks_[c];
        std::size_t total = 0;
        for (const auto& block : blocks)
            total += block.size();
        // Reserving does not touch the memory: it is used only as the blocks are copied in.
        out[c].reserve(total);
        for (auto& block : blocks) {
            out[c].insert(out[c].end(), block.begin(), block.end());
            // clear would keep the block's memory; the swap frees it before the next block is
            // copied.
            std::vector<float>().swap(block);
        }
        blocks.clear();
    }
    return out;
}

}  // namespace razuvod::engine
