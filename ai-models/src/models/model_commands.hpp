#pragma once

// The bodies of the five catalogue commands of the front-end. They read constant data only:
// no state, no failure of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/ai_model_type.hpp"

namespace razuvod::models {

// 文字起こしモデルの一覧を取得します。
// The six speech-to-text models, in order.
std::vector<AIModelType> model_get_transcription_variants();

// LLMモデルの一覧を取得します。
// The eleven language models, in order; the translation models are not among them.
std::vector<AIModelType> model_get_llm_variants();

// 指定したLLMモデルが画像入力に対応しているかどうかを取得します。
// Whether the built-in catalogue gives the model a multimodal projector.
bool model_is_vision_capable(AIModelType model_type);

// Why the built-in catalogue cannot download the model on this machine (the text its download
// fails with), or none when it can.
std::optional<std::string> model_get_download_unavailable_reason(AIModelType model_type);

// The bytes the model's download puts on this machine by the built-in catalogue, or none when
// the catalogue does not record them all.
std::optional<std::uint64_t> model_get_download_size(AIModelType model_type);

}  // namespace razuvod::models
