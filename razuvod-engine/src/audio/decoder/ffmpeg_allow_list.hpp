#pragma once

#include <string>
#include <string_view>

namespace razuvod::engine {

// What of FFmpeg a file may reach. FFmpeg knows hundreds of containers and codecs, images,
// subtitles and playlists among them; a file read as audio is only handed to the containers
// audio comes in and to audio decoders.

// Whether `name` (an AVInputFormat's name, such as "mov,mp4,m4a,3gp,3g2,mj2") is a demuxer the
// decoder reads through: WAV, MP3, MP4/MOV/M4A, ADTS AAC, Ogg, FLAC or Matroska/WebM.
bool is_allowed_demuxer(std::string_view name);

// The names of FFmpeg's audio decoders, comma-separated (a "codec_whitelist").
const std::string& audio_decoder_names();

}  // namespace razuvod::engine
