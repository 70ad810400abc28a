// ggml's device list, and whisper.cpp with llama.cpp running in one process on one ggml.

#include <vector>

#include <ggml-backend.h>
#include <gtest/gtest.h>

#include "models_support.hpp"

namespace razuvod::test {
namespace {

// Finds the CPU device by walking the whole list, then checks that lookup by type gives the same
// handle and that a backend can be started on it.
TEST(GgmlDevices, ListsTheCpuDevice) {
    std::vector<ggml_backend_dev_t> cpus;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        if (ggml_backend_dev_type(dev) == GGML_BACKEND_DEVICE_TYPE_CPU) {
            cpus.push_back(dev);
        }
    }
    ASSERT_EQ(cpus.size(), 1u);
    EXPECT_EQ(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU), cpus[0]);
    EXPECT_STREQ(ggml_backend_dev_name(cpus[0]), "CPU");

    // The backend is a raw handle, so it is freed by hand at the end.
    ggml_backend_t backend = ggml_backend_dev_init(cpus[0], nullptr);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(ggml_backend_get_device(backend), cpus[0]);
    ggml_backend_free(backend);
}

// Both libraries are linked against the same static ggml; two copies would not link.
TEST(WhisperAndLlama, RunSideBySideInOneProcess) {
    const WhisperContext whisper = load_whisper(WHISPER_MODEL);
    ASSERT_NE(whisper, nullptr);
    const LlamaModel llama = load_llama(LLAMA_MODEL);
    ASSERT_NE(llama, nullptr);
    // Declared after the model, so it is destroyed before the model it uses.
    const LlamaContext ctx(llama_init_from_model(llama.get(), llama_context_default_params()));
    ASSERT_NE(ctx, nullptr);

    const std::vector<float> speech = read_speech_samples(SPEECH_WAV);
    ASSERT_FALSE(speech.empty());
    // The mel spectrogram is stored in the whisper context, where language detection reads it, so
    // this call has to come first. Zero means success.
    EXPECT_EQ(whisper_pcm_to_mel(whisper.get(), speech.data(), int(speech.size()), 2), 0);
    EXPECT_GE(whisper_lang_auto_detect(whisper.get(), 0, 2, nullptr), 0);

    // The batch points at this variable without copying it, so it must outlive the decode call.
    llama_token bos = llama_vocab_bos(llama_model_get_vocab(llama.get()));
    EXPECT_EQ(llama_decode(ctx.get(), llama_batch_get_one(&bos, 1)), 0);
}

}  // namespace
}  // namespace razuvod::test
