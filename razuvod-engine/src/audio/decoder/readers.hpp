#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "audio/decoder/block_decoder.hpp"
#include "audio/decoder/format.hpp"
#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// Whole-file readers. WAV, MP3 and AAC/MP4 go through FFmpeg (PacketDecoder), Ogg Vorbis through
// libvorbisfile (VorbisDecoder). Every sample comes out as 32-bit float, one vector per channel,
// in the first rate and channel count of the file and in WAV channel order.
Result<AudioSampleUnsized> decode_wav(const std::filesystem::path& path);
Result<AudioSampleUnsized> decode_mp3(const std::filesystem::path& path);
Result<AudioSampleUnsized> decode_ogg(const std::filesystem::path& path);
Result<AudioSampleUnsized> decode_aac_mp4(const std::filesystem::path& path);
// The whole file of `format` (an Ogg, WAV, MP3 or AAC/MP4 reader as above) decoded, mixed down
// to one channel and brought to `sample_rate` block by block (decode_all_mono).
Result<AudioSampleUnsized> decode_mono(const std::filesystem::path& path, DecodableFormat format,
                                       std::uint32_t sample_rate);
// The reader of `format` opened on `path`, before its first block; it fails as the matching
// decode_* does when opening.
Result<std::unique_ptr<AudioBlockDecoder>> open_reader(const std::filesystem::path& path,
                                                       DecodableFormat format);

// The audio spec the matching decode_* gives, read from the headers and, through FFmpeg, the
// first decoded frame (probing may state a later part's format).
Result<AudioSpec> get_wav_metadata(const std::filesystem::path& path);
Result<AudioSpec> get_mp3_metadata(const std::filesystem::path& path);
Result<AudioSpec> get_ogg_metadata(const std::filesystem::path& path);
Result<AudioSpec> get_aac_mp4_metadata(const std::filesystem::path& path);

}  // namespace razuvod::engine
