// Shared pieces of the model runtime smoke tests: fixture paths, the speech clip, owners.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <llama.h>
#include <whisper.h>
#include "test_paths.hpp"

namespace razuvod::test {

inline const std::string WHISPER_MODEL = RAZUVOD_FIXTURES_DIR "/whisper_tiny.bin";
inline const std::string LLAMA_MODEL = RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf";
inline const std::string SPEECH_WAV = RAZUVOD_FIXTURES_DIR "/speech.wav";

// The samples of a 16 kHz mono signed 16-bit WAV file, scaled to [-1, 1).
// Fails the calling test (and returns nothing) on any other format.
std::vector<float> read_speech_samples(const std::string& path);

struct WhisperFree {
    void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct LlamaModelFree {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
struct LlamaContextFree {
    void operator()(llama_context* ctx) const { llama_free(ctx); }
};
struct LlamaSamplerFree {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using WhisperContext = std::unique_ptr<whisper_context, WhisperFree>;
using LlamaModel = std::unique_ptr<llama_model, LlamaModelFree>;
using LlamaContext = std::unique_ptr<llama_context, LlamaContextFree>;
using LlamaSampler = std::unique_ptr<llama_sampler, LlamaSamplerFree>;

WhisperContext load_whisper(const std::string& path);
LlamaModel load_llama(const std::string& path);

}  // namespace razuvod::test
