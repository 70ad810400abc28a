#pragma once

#include <span>
#include <vector>

#include "error_stack/error_stack.hpp"
#include "save/audio/audio_record_handler_type.hpp"
#include "save/audio/audio_record_writer.hpp"

namespace razuvod::engine {

// Finalizes every writer, also after one has failed, so no output is left with an incomplete
// header. Returns the failures in writer order (empty when all succeeded).
std::vector<ErrorStack> finalize_all(std::span<AudioRecordWriter* const> writers);

// The same for the audio outputs of a recording, after their tasks have ended.
std::vector<ErrorStack> finalize_all(std::span<AudioRecordHandlerType> handlers);

}  // namespace razuvod::engine
