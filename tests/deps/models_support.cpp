/*
 * Gives the model tests quiet logging, one-time llama.cpp setup, a WAV reader and CPU-only model
 * loaders. A global test environment, registered while static variables are initialized, installs
 * the log filter and starts the llama backend before the first test, then frees it after the last.
 * The WAV reader walks the file's chunks and reports bad input as a test failure, while the
 * loaders hand back an empty owner and leave the check to the caller.
 */
#include "models_support.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <ggml.h>
#include <gtest/gtest.h>

namespace razuvod::test {
namespace {

// Keeps test output readable: the libraries' progress messages are dropped,
// warnings and errors (and their continuation lines) are kept.
void keep_problems(ggml_log_level level, const char* text, void* /*user_data*/) {
    // Continuation text carries no severity of its own, so the last decision is remembered per
    // thread. After a warning, a continuation is printed; after an info message, it is dropped.
    static thread_local bool keeping = false;
    if (level != GGML_LOG_LEVEL_CONT) {
        keeping = level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR;
    }
    if (keeping) {
        std::fputs(text, stderr);
    }
}

class ModelRuntimes : public ::testing::Environment {
  public:
    void SetUp() override {
        // The filter goes in before llama_backend_init so that messages from the startup pass
        // through it too.
        ggml_log_set(keep_problems, nullptr);
        whisper_log_set(keep_problems, nullptr);
        llama_log_set(keep_problems, nullptr);
        llama_backend_init();
    }
    void TearDown() override { llama_backend_free(); }
};

// The variable exists only to make the registration run before main. GoogleTest takes ownership of
// the environment and deletes it.
[[maybe_unused]] const auto* const MODEL_RUNTIMES =
    ::testing::AddGlobalTestEnvironment(new ModelRuntimes);

uint32_t le32(const char* p) {
    // Unsigned bytes prevent sign extension of values from 0x80 up. Bytes 80 3E 00 00 give 0x3E80,
    // which is 16000.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

uint16_t le16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(b[0] | b[1] << 8);
}

}  // namespace

std::vector<float> read_speech_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened yields an empty string and is refused here. The size test comes
    // first because compare throws when its start lies past the end.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        ADD_FAILURE() << path << ": not a WAV file";
        return {};
    }
    // Set by the "fmt " chunk and required by "data", so samples that come before their format are
    // refused.
    bool pcm16_mono_16k = false;
    for (size_t pos = 12; pos + 8 <= bytes.size();) {
        const char* chunk = bytes.data() + pos;
        const size_t size = le32(chunk + 4);
        const char* body = chunk + 8;
        // The loop condition guarantees pos + 8 fits, so the subtraction cannot wrap. A chunk that
        // claims more bytes than remain ends the search.
        if (size > bytes.size() - pos - 8) {
            break;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            pcm16_mono_16k = le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == 16000 &&
                             le16(body + 14) == 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!pcm16_mono_16k) {
                break;
            }
            // Two bytes make a sample; an odd last byte is ignored.
            std::vector<float> samples(size / 2);
            for (size_t i = 0; i < samples.size(); ++i) {
                // The cast to int16_t restores the sign: 0x8000 becomes -32768 and then -1.0,
                // while 0x7FFF becomes just under 1.
                samples[i] = int16_t(le16(body + 2 * i)) / 32768.0f;
            }
            return samples;
        }
        // A chunk of 5 bytes moves pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);  // chunks are padded to an even size
    }
    ADD_FAILURE() << path << ": no 16 kHz mono 16-bit PCM data";
    return {};
}

// On failure the returned owner is empty and no test failure is recorded, so callers must check
// it.
WhisperContext load_whisper(const std::string& path) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    return WhisperContext(whisper_init_from_file_with_params(path.c_str(), params));
}

LlamaModel load_llama(const std::string& path) {
    llama_model_params params = llama_model_default_params();
    // Zero offloaded layers keep the weights on the CPU.
    params.n_gpu_layers = 0;
    return LlamaModel(llama_model_load_from_file(path.c_str(), params));
}

}  // namespace razuvod::test
