#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "services/transcriber.hpp"

namespace razuvod::engine {

class AudioSampleUnsized;

// One channel from the audio: the channel itself when there is one; for several, the mean of
// the channels at each position up to the shortest channel's length; none without channels.
std::vector<float> mix_to_mono(const AudioSampleUnsized& audio);

// The result's language confidence for the request's language: 1.0 when one is named and it
// is not Auto, absent otherwise.
std::optional<float> requested_language_probability(const std::optional<Language>& language);

// Sends the event to the listener, when one is set.
void notify(const Transcriber::EventListener& listener, transcribe::TranscriberEvent event);

// A Transcription error with the text, raised at the caller.
ErrorStack transcription_error(std::string message,
                               Location where = std::source_location::current());

// The refusal of audio at another rate than 16 kHz: logged at error level under `target` and
// returned as a Transcription error with the same text.
ErrorStack wrong_sample_rate(std::string_view target, std::uint32_t sample_rate,
                             Location where = std::source_location::current());

}  // namespace razuvod::engine
