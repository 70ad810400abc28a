#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// The header of a fragmented MP4 of one audio track (its "ftyp" and a "moov" without samples),
// given what the fragments leave unsaid: an edit list whose presentation starts after the
// encoder's priming, and a movie length ("mehd"). While the file is written, the lengths it
// states are 0 and the edit runs to the end of the fragments; `state_length` writes the real
// length into the finished file in place, field by field, so the file decodes at every moment.
class FragmentedMp4Header {
  public:
    // The header as the muxer wrote it, completed. None when it is not one moov with one track
    // and a fragments' box ("mvex").
    static std::optional<FragmentedMp4Header> complete(const std::vector<std::uint8_t>& written,
                                                       std::uint32_t priming_frames);

    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

    // Writes into `file`, which starts with this header, a presentation of `frames` frames (at
    // the track's rate) as the movie's, the track's, the edit's and the fragments' length.
    Result<void> state_length(const std::filesystem::path& file, std::uint64_t frames) const;

  private:
    // A length field: where it lies in the file and its width in bytes.
    struct Field {
        std::size_t offset = 0;
        std::size_t width = 4;
    };

    std::vector<std::uint8_t> bytes_;
    std::uint32_t movie_timescale_ = 0;  // of the lengths below
    std::uint32_t media_timescale_ = 0;  // of the frames
    std::vector<Field> lengths_;
};

}  // namespace razuvod::engine
