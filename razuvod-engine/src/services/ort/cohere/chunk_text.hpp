#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "services/ort/cohere/cohere_decode.hpp"

namespace razuvod::engine {

// 30 s chunks every 25 s at 16 kHz.
inline constexpr std::size_t COHERE_CHUNK_SAMPLES = 480'000;
inline constexpr std::size_t COHERE_CHUNK_HOP = 400'000;

// [start, end) sample ranges of the chunks of `sample_count` samples; none for no samples.
std::vector<std::pair<std::size_t, std::size_t>> cohere_chunks(std::size_t sample_count);

// The temperatures tried for one chunk, in order.
inline constexpr float COHERE_TEMPERATURES[] = {0.0f, 0.2f, 0.4f, 0.6f};

// Decodes one chunk at a temperature.
using DecodeAtTemperature = std::function<Result<CohereDecodeResult>(float temperature)>;

// The text of one chunk with temperature fallback: a likely silence gives no text at once; an
// acceptable decode gives its text; otherwise the next temperature is tried, and after the
// last one its text is taken whatever it is. A decode error ends the chunk with it.
Result<std::string> chunk_text_with_fallback(const DecodeAtTemperature& decode);

// The piece a chunk adds to the running text: the chunk text trimmed, less the longest
// overlap (8 to 96 characters) between the running text's end and its start.
std::string stitch_piece(std::string_view running, std::string_view chunk_text);

// Appends a piece to the running text, with one space before it unless the text is empty or
// the piece begins with ASCII punctuation.
void append_piece(std::string& running, std::string_view piece);

}  // namespace razuvod::engine
