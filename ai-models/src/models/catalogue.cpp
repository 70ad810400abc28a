#include "models/catalogue.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace razuvod::models {
namespace {

using Kind = HfHubFileKind;

// The model hub every entry is fetched from.
constexpr std::string_view HUB_BASE_URL = "https://huggingface.co";

// Which machines need an entry.
enum class Machines : std::uint8_t { All, Arm64, X86_64 };

// A plain file: one record, named as the entry. Digest unknown; size only where known.
HfHubFile plain(Kind kind, std::string_view filename, std::string_view local_name,
                Machines machines = Machines::All, std::optional<std::uint64_t> size = {}) {
    HfHubFile file;
    file.file_hashes.push_back(FileHash{std::string(local_name), std::nullopt, size});
    file.filename = filename;
    file.local_name = local_name;
    file.for_x86_64 = machines != Machines::Arm64;
    file.for_aarch64 = machines != Machines::X86_64;
    file.kind = kind;
    return file;
}

// A member of a Whisper encoder archive; its size where known.
struct Member {
    std::string_view path;
    std::optional<std::uint64_t> size = {};
};

// A Whisper model's Core ML encoder archive (Apple silicon only), unpacked from `source`.
HfHubFile encoder_archive(std::string_view filename, std::string_view local_name,
                          std::string_view source, std::initializer_list<Member> members) {
    HfHubFile file;
    for (const Member& member : members) {
        file.file_hashes.push_back(FileHash{
            std::string(local_name) + "/" + std::string(member.path), std::nullopt, member.size});
    }
    file.filename = filename;
    file.local_name = local_name;
    file.unzip_source_path = std::string(source);
    file.for_aarch64 = true;
    file.unzip = true;
    file.kind = Kind::CoreMlEncoder;
    return file;
}

// A model whose entries come from one repository (none while unknown) at one revision (none
// until chosen for a release).
CatalogueModel model(AIModelType type, std::optional<std::string_view> repo,
                     std::initializer_list<HfHubFile> files) {
    CatalogueModel entry{type, files};
    for (HfHubFile& file : entry.files) {
        file.repo = repo.transform([](std::string_view name) { return std::string(name); });
    }
    return entry;
}

// The public repository of the whisper.cpp project's ggml models; not chosen yet.
constexpr std::optional<std::string_view> WHISPER_REPO = std::nullopt;

ModelCatalogue make_builtin_catalogue() {
    using M = AIModelType;
    ModelCatalogue catalogue;
    catalogue.hub_base_url = HUB_BASE_URL;
    catalogue.models = {
        model(M::TranscribeHighPrecision, WHISPER_REPO,
              {plain(Kind::Model, "ggml-large-v3-q5_0.bin", "531f0024.bin"),
               encoder_archive("ggml-large-v3-encoder.mlmodelc.zip", "531f0024-encoder.mlmodelc",
                               "ggml-large-v3-encoder.mlmodelc",
                               {{"metadata.json"},
                                {"model.mil"},
                                {"coremldata.bin"},
                                {"weights/weight.bin"},
                                {"analytics/coremldata.bin"}})}),
        model(M::TranscribeHighPrecisionTurbo, WHISPER_REPO,
              {plain(Kind::Model, "ggml-large-v3-turbo-q5_0.bin", "847036f4.bin"),
               encoder_archive("ggml-large-v3-turbo-encoder.mlmodelc.zip",
                               "847036f4-encoder.mlmodelc", "ggml-large-v3-turbo-encoder.mlmodelc",
                               {{"metadata.json"},
                                {"model.mil"},
                                {"coremldata.bin"},
                                {"weights/weight.bin"},
                                {"analytics/coremldata.bin"}})}),
        model(M::TranscribeParakeetJa, std::nullopt,
              {plain(Kind::Model, "model_arm64.onnx", "676821f9_arm64.bin", Machines::Arm64),
               plain(Kind::Model, "model_avx2.onnx", "676821f9_avx2.bin", Machines::X86_64),
               plain(Kind::Tokens, "tokens_only.txt", "676821f9_tokens.txt")}),
        model(
            M::TranscribeCohereMultilingual, std::nullopt,
            {plain(Kind::Encoder, "cohere-encoder.int8.onnx", "cohere-encoder.int8.onnx"),
             // The graph names its weights file, so its local name stays the remote one.
             plain(Kind::Encoder, "cohere-encoder.int8.onnx.data", "cohere-encoder.int8.onnx.data"),
             plain(Kind::Decoder, "cohere-decoder.int8.onnx", "cohere-decoder.int8.onnx"),
             plain(Kind::Tokens, "tokens.txt", "cohere-tokens.txt")}),
        model(M::TranscribeLightWeight, WHISPER_REPO,
              {plain(Kind::Model, "ggml-small-q5_1.bin", "2f038bdf.bin"),
               encoder_archive("ggml-small-encoder.mlmodelc.zip", "2f038bdf-encoder.mlmodelc",
                               "ggml-small-encoder.mlmodelc",
                               {{"weights/weight.bin"},
                                {"metadata.json"},
                                {"model.mil"},
                                {"coremldata.bin", 149},
                                {"analytics/coremldata.bin"}})}),
        model(M::TranscribeLightWeightJa, "reazon-research/reazonspeech-k2-v2",
              {plain(Kind::Decoder, "decoder-epoch-99-avg-1.onnx", "58b18211_decoder.bin"),
               plain(Kind::Encoder, "encoder-epoch-99-avg-1.onnx", "58b18211_encoder.bin"),
               plain(Kind::Joiner, "joiner-epoch-99-avg-1.onnx", "58b18211_joiner.bin"),
               plain(Kind::Tokens, "tokens.txt", "58b18211_tokens.txt")}),
        model(M::LLMQwen3_30BA3BInstruct2507, "unsloth/Qwen3-30B-A3B-Instruct-2507-GGUF",
              {plain(Kind::Model, "Qwen3-30B-A3B-Instruct-2507-UD-Q4_K_XL.gguf", "058d2b0f.bin",
                     Machines::All, 17'690'497'440)}),
        model(M::LLMGptOss20b, "unsloth/gpt-oss-20b-GGUF",
              {plain(Kind::Model, "gpt-oss-20b-UD-Q4_K_XL.gguf", "10fe673d.bin")}),
        model(M::LLMQwen3_4BInstruct2507, "unsloth/Qwen3-4B-Instruct-2507-GGUF",
              {plain(Kind::Model, "Qwen3-4B-Instruct-2507-IQ4_NL.gguf", "89bf2f9b.bin")}),
        model(M::LLMQwen3_1_7B, "unsloth/Qwen3-1.7B-GGUF",
              {plain(Kind::Model, "Qwen3-1.7B-UD-Q4_K_XL.gguf", "01977643.bin")}),
        model(M::LLMQwen3_5_4B, "unsloth/Qwen3.5-4B-MTP-GGUF",
              {plain(Kind::Model, "Qwen3.5-4B-UD-Q4_K_XL.gguf", "762eff58.bin"),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "762eff58_mmproj.bin")}),
        model(M::LLMQwen3_6_35BA3B, "unsloth/Qwen3.6-35B-A3B-MTP-GGUF",
              {plain(Kind::Model, "Qwen3.6-35B-A3B-UD-Q4_K_XL.gguf", "b10c4a54.bin", Machines::All,
                     22'853'663'008),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "b10c4a54_mmproj.bin")}),
        model(M::LLMLightWeightJa, "SakanaAI/TinySwallow-1.5B-Instruct-GGUF",
              {plain(Kind::Model, "tinyswallow-1.5b-instruct-q5_k_m.gguf", "6dec9b13.bin")}),
        model(M::TranslateGemmaX2_28_2B, std::nullopt,
              {plain(Kind::Model, "ModelSpace.GemmaX2-28-2B-v0.1.Q4_K_M.gguf", "aae37d6b.bin")}),
        model(M::TranslateGemma4B, std::nullopt,
              {plain(Kind::Model, "translategemma-4b-it.Q4_K_M.gguf", "81200d03.bin")}),
        model(M::Gemma4_26B_A4B_IT, "unsloth/gemma-4-26B-A4B-it-qat-GGUF",
              {plain(Kind::Model, "gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", "08dbd214.bin"),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "08dbd214_mmproj.bin")}),
        model(M::Gemma4_12B_IT, "unsloth/gemma-4-12B-it-qat-GGUF",
              {plain(Kind::Model, "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", "4ebcbc58.bin"),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "4ebcbc58_mmproj.bin")}),
        model(M::Gemma4_E4B_IT, "unsloth/gemma-4-E4B-it-qat-GGUF",
              {plain(Kind::Model, "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", "724f9a1e.bin"),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "724f9a1e_mmproj.bin")}),
        model(M::Gemma4_E2B_IT, "unsloth/gemma-4-E2B-it-qat-GGUF",
              {plain(Kind::Model, "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", "efd75821.bin"),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "efd75821_mmproj.bin")}),
    };
    return catalogue;
}

}  // namespace

const ModelCatalogue& builtin_catalogue() {
    static const ModelCatalogue catalogue = make_builtin_catalogue();
    return catalogue;
}

std::vector<HfHubFile> get_files(const ModelCatalogue& catalogue, AIModelType model) {
    const auto found = std::ranges::find(catalogue.models, model, &CatalogueModel::model);
    return found == catalogue.models.end() ? std::vector<HfHubFile>{} : found->files;
}

bool is_gguf_multimodal(const ModelCatalogue& catalogue, AIModelType model) {
    return std::ranges::any_of(get_files(catalogue, model), [](const HfHubFile& file) {
        return file.kind == HfHubFileKind::Mmproj;
    });
}

}  // namespace razuvod::models
