/*
 * Holds the built-in table of downloadable model files and answers questions about it. Small
 * builder functions turn compact table rows into full file entries: one group makes single
 * entries, the other gathers them under a model and stamps the repository and commit on them. The
 * table is built once, on first use, and then only read. The queries take whichever catalogue they
 * are given, fetch the model's entries as a copy and filter them, two of them by whether this
 * machine needs the entry.
 */
#include "models/catalogue.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace razuvod::models {
namespace {

using Kind = HfHubFileKind;

// The model hub every entry is fetched from.
constexpr std::string_view HUB_BASE_URL = "https://huggingface.co";

// Which machines need an entry.
enum class Machines : std::uint8_t { All, Arm64, X86_64 };

// The expected content of a file; both absent where no record of the hub gives them.
struct Content {
    // Digest and size are independent: the encoder archives below have a member with a size and no
    // digest.
    std::optional<std::string_view> sha256 = {};
    std::optional<std::uint64_t> size = {};
};

// A plain file: one record, named as the entry.
HfHubFile plain(Kind kind, std::string_view filename, std::string_view local_name,
                Content content = {}, Machines machines = Machines::All) {
    // The repository and revision stay unset here; the model builders below fill them in for all
    // entries of a model at once.
    HfHubFile file;
    // The record's file must equal local_name, since both are resolved against the same models
    // folder and have to lead to the same path.
    file.file_hashes.push_back(
        FileHash{std::string(local_name),
                 content.sha256.transform([](std::string_view hash) { return std::string(hash); }),
                 content.size});
    file.filename = filename;
    // All models share one folder, so the local name must be unique across the whole table even
    // where remote names repeat. "mmproj-BF16.gguf", for instance, is the remote name for several
    // models, and is kept apart as "762eff58_mmproj.bin", "b10c4a54_mmproj.bin" and so on.
    file.local_name = local_name;
    // Each flag is the negation of the other architecture, so All sets both. Arm64 gives x86_64
    // false and aarch64 true; X86_64 gives the reverse.
    file.for_x86_64 = machines != Machines::Arm64;
    file.for_aarch64 = machines != Machines::X86_64;
    file.kind = kind;
    return file;
}

// A member of a Whisper encoder archive; its size where known.
struct Member {
    // The path is relative to the unpacked folder, with "/" between parts, as in
    // "weights/weight.bin".
    std::string_view path;
    std::optional<std::uint64_t> size = {};
};

// A Whisper model's Core ML encoder archive (Apple silicon only), unpacked from `source`. No
// record gives the digests of the unpacked members.
HfHubFile encoder_archive(std::string_view filename, std::string_view local_name,
                          std::string_view source, std::initializer_list<Member> members) {
    // for_x86_64 keeps its default of false.
    HfHubFile file;
    for (const Member& member : members) {
        // Each record is prefixed with the unpacked folder: local name "2f038bdf-encoder.mlmodelc"
        // and member "coremldata.bin" with size 149 give the file
        // "2f038bdf-encoder.mlmodelc/coremldata.bin" with that size and no digest.
        file.file_hashes.push_back(FileHash{
            std::string(local_name) + "/" + std::string(member.path), std::nullopt, member.size});
    }
    // This names the ZIP in the repository, while local_name is the folder left after unpacking;
    // the ZIP itself gets no record in file_hashes.
    file.filename = filename;
    file.local_name = local_name;
    file.unzip_source_path = std::string(source);
    file.for_aarch64 = true;
    file.unzip = true;
    file.kind = Kind::CoreMlEncoder;
    return file;
}

// Where a model's entries are fetched: one repository at one commit.
struct Source {
    // The revision is a commit and not a branch, so the content behind an address stays the one
    // that the recorded digests and sizes describe. Moving to another commit means checking those
    // values for each file of the model.
    std::string_view repo;
    std::string_view revision;
};

// A model whose entries all come from `source`.
CatalogueModel model(AIModelType type, Source source, std::initializer_list<HfHubFile> files) {
    // The elements of an initializer list are const, so the entries are copied into the model's
    // own vector before they are changed.
    CatalogueModel entry{type, files};
    // This overwrites the repository and revision of every entry, so a model whose files come from
    // two repositories cannot be built with this function.
    for (HfHubFile& file : entry.files) {
        file.repo = std::string(source.repo);
        file.revision = std::string(source.revision);
    }
    return entry;
}

// A model no public record pins to a commit: its entries have no download address. `repo` is
// the repository where it is known.
CatalogueModel model_without_source(AIModelType type, std::optional<std::string_view> repo,
                                    std::initializer_list<HfHubFile> files) {
    // The revision is left absent on every entry. That alone makes get_download_url return none,
    // even where the repository is known, as for LLMQwen3_4BInstruct2507.
    CatalogueModel entry{type, files};
    for (HfHubFile& file : entry.files) {
        file.repo = repo.transform([](std::string_view name) { return std::string(name); });
    }
    return entry;
}

// The whisper.cpp project's ggml models, shared by the three Whisper models.
constexpr Source WHISPER = {"ggerganov/whisper.cpp", "5359861c739e955e79d9a303bcbc70fb988958b1"};

// To add a model, extend the enum, its count and the row table in ai_model_type.cpp as well as
// this list. A model left out here still compiles: its file list is then empty, its size none and
// its multimodal answer false.
ModelCatalogue make_builtin_catalogue() {
    using M = AIModelType;
    ModelCatalogue catalogue;
    catalogue.hub_base_url = HUB_BASE_URL;
    // The rows follow the enum's order, but get_files searches by value and does not use the
    // position. The hexadecimal prefix of a local name cannot be derived from the digest:
    // "10fe673d.bin" matches the start of its digest, while "762eff58.bin" does not. Changing a
    // local name changes the path at which the file is looked for, so a copy stored under the
    // former name would no longer be found there.
    catalogue.models = {
        model(M::TranscribeHighPrecision, WHISPER,
              {plain(Kind::Model, "ggml-large-v3-q5_0.bin", "531f0024.bin",
                     {"d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1",
                      1'081'140'203}),
               encoder_archive("ggml-large-v3-encoder.mlmodelc.zip", "531f0024-encoder.mlmodelc",
                               "ggml-large-v3-encoder.mlmodelc",
                               {{"metadata.json"},
                                {"model.mil"},
                                {"coremldata.bin"},
                                {"weights/weight.bin"},
                                {"analytics/coremldata.bin"}})}),
        model(M::TranscribeHighPrecisionTurbo, WHISPER,
              {plain(Kind::Model, "ggml-large-v3-turbo-q5_0.bin", "847036f4.bin",
                     {"394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2",
                      574'041'195}),
               encoder_archive("ggml-large-v3-turbo-encoder.mlmodelc.zip",
                               "847036f4-encoder.mlmodelc", "ggml-large-v3-turbo-encoder.mlmodelc",
                               {{"metadata.json"},
                                {"model.mil"},
                                {"coremldata.bin"},
                                {"weights/weight.bin"},
                                {"analytics/coremldata.bin"}})}),
        model_without_source(
            M::TranscribeParakeetJa, std::nullopt,
            {plain(Kind::Model, "model_arm64.onnx", "676821f9_arm64.bin", {}, Machines::Arm64),
             plain(Kind::Model, "model_avx2.onnx", "676821f9_avx2.bin", {}, Machines::X86_64),
             plain(Kind::Tokens, "tokens_only.txt", "676821f9_tokens.txt")}),
        model(
            M::TranscribeCohereMultilingual,
            {"tristanripke/cohere-transcribe-onnx-int8",
             "9ecc3a5e64b132ab094bada232650e49e4340ad2"},
            {plain(Kind::Encoder, "cohere-encoder.int8.onnx", "cohere-encoder.int8.onnx",
                   {"58386cad715aa0ab30aaa118a479e43115380c114bd180178a0d110434991a54", 3'118'156}),
             // The graph names its weights file, so its local name stays the remote one.
             plain(Kind::Encoder, "cohere-encoder.int8.onnx.data", "cohere-encoder.int8.onnx.data",
                   {"c115cacd07bef2c5d6bbfa800bb38e6f025ecbfbd220b81b711f0eef8cc28578",
                    2'732'687'328}),
             plain(
                 Kind::Decoder, "cohere-decoder.int8.onnx", "cohere-decoder.int8.onnx",
                 {"8372ca6c8ff4db8b916ca3592f5c757a715e691b9edec751ba19b29fc854baf9", 153'250'705}),
             plain(Kind::Tokens, "tokens.txt", "cohere-tokens.txt",
                   {"5e74bb2f65da624256b9d97fef197a282ce7d14811e2f7b1b97c25c89b93dfcb", 223'821})}),
        model(M::TranscribeLightWeight, WHISPER,
              {plain(Kind::Model, "ggml-small-q5_1.bin", "2f038bdf.bin",
                     {"ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb",
                      190'085'487}),
               encoder_archive("ggml-small-encoder.mlmodelc.zip", "2f038bdf-encoder.mlmodelc",
                               "ggml-small-encoder.mlmodelc",
                               {{"weights/weight.bin"},
                                {"metadata.json"},
                                {"model.mil"},
                                {"coremldata.bin", 149},
                                {"analytics/coremldata.bin"}})}),
        model(
            M::TranscribeLightWeightJa,
            {"reazon-research/reazonspeech-k2-v2", "291488c8151be24d7da4bf7af26e533fad96e407"},
            {plain(
                 Kind::Decoder, "decoder-epoch-99-avg-1.onnx", "58b18211_decoder.bin",
                 {"58b18211ae06265466bfa17172dab574df94f76c8bcb61a3640c28ba860e4124", 11'767'836}),
             plain(
                 Kind::Encoder, "encoder-epoch-99-avg-1.onnx", "58b18211_encoder.bin",
                 {"ecdb0b771e16104aaf8e579cb3c1e32fbd589eb641c5946d82b615bd366c5f96", 592'347'848}),
             plain(
                 Kind::Joiner, "joiner-epoch-99-avg-1.onnx", "58b18211_joiner.bin",
                 {"d38a81d1191c9ed6de6a1719503692e07e3e973e2364adde0abae5eaaded1174", 10'720'115}),
             plain(Kind::Tokens, "tokens.txt", "58b18211_tokens.txt",
                   {"2c3ac659818a48a0c04010e0593bbc4d7c8a24a054340b01131499c05fd52def", 45'754})}),
        model(M::LLMQwen3_30BA3BInstruct2507,
              {"unsloth/Qwen3-30B-A3B-Instruct-2507-GGUF",
               "eea7b2be5805a5f151f8847ede8e5f9a9284bf77"},
              {plain(Kind::Model, "Qwen3-30B-A3B-Instruct-2507-UD-Q4_K_XL.gguf", "058d2b0f.bin",
                     {"535f831bf3034a7fcfdcc8f0277a57cbad3a36c650c6068bf1d0894f25fb4383",
                      17'690'497'440})}),
        model(M::LLMGptOss20b,
              {"unsloth/gpt-oss-20b-GGUF", "d449b42d93e1c2c7bda5312f5c25c8fb91dfa9b4"},
              {plain(Kind::Model, "gpt-oss-20b-UD-Q4_K_XL.gguf", "10fe673d.bin",
                     {"10fe673de12c20b74b8d670a9fdf0fd36b43b0a86ffc04daeb175c0a2b98c4f9",
                      11'872'347'328})}),
        model_without_source(
            M::LLMQwen3_4BInstruct2507, "unsloth/Qwen3-4B-Instruct-2507-GGUF",
            {plain(Kind::Model, "Qwen3-4B-Instruct-2507-IQ4_NL.gguf", "89bf2f9b.bin")}),
        model(M::LLMQwen3_1_7B,
              {"unsloth/Qwen3-1.7B-GGUF", "d7f544eead698dbd1f15126ef60b45a1e1933222"},
              {plain(Kind::Model, "Qwen3-1.7B-UD-Q4_K_XL.gguf", "01977643.bin",
                     {"01977643b1d7292d09eb6ef75c7af8b084a3bbf2cb4e1d128ab76adeb8d75490",
                      1'132'952'128})}),
        model(M::LLMQwen3_5_4B,
              {"unsloth/Qwen3.5-4B-MTP-GGUF", "86835bf9949e4d14d6860f7910b1340ad4f271a9"},
              {plain(Kind::Model, "Qwen3.5-4B-UD-Q4_K_XL.gguf", "762eff58.bin",
                     {"d2bfbee4de17c74e6308a4dc750be4c2271f92ae2df1e28f5c5afa0dcdb6fccc",
                      2'990'664'000}),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "762eff58_mmproj.bin",
                     {"169ee40fb1e234ff38b2d814eb8633611a54b6f941f11b700d96dec02cb44ddf",
                      675'569'216})}),
        model(M::LLMQwen3_6_35BA3B,
              {"unsloth/Qwen3.6-35B-A3B-MTP-GGUF", "5bc3e238d916f48a861bac2f8a1990a0e9b7e98d"},
              {plain(Kind::Model, "Qwen3.6-35B-A3B-UD-Q4_K_XL.gguf", "b10c4a54.bin",
                     {"55983c5a75a1ab969824077b3bb3de4146e82a9234072b48ad4e8f92ad3fe9f1",
                      22'853'663'008}),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "b10c4a54_mmproj.bin",
                     {"da63cb47a76763c712393f8a017070188a304fa39f8aeea6edc629ed7b975cfa",
                      902'822'528})}),
        model(
            M::LLMLightWeightJa,
            {"SakanaAI/TinySwallow-1.5B-Instruct-GGUF", "38c003aaf8be9d17af11dece1fbabeb873c567fa"},
            {plain(Kind::Model, "tinyswallow-1.5b-instruct-q5_k_m.gguf", "6dec9b13.bin",
                   {"85aab0b1776d358eb04e79f47af7856f21ffc60514dad072c97debb94b7782f2",
                    1'125'051'232})}),
        model(M::TranslateGemmaX2_28_2B,
              {"DevQuasar/ModelSpace.GemmaX2-28-2B-v0.1-GGUF",
               "8c44e39efdc1acf63d975e9eb9b6d930b87135cc"},
              {plain(Kind::Model, "ModelSpace.GemmaX2-28-2B-v0.1.Q4_K_M.gguf", "aae37d6b.bin",
                     {"f6794e98cfb88289627fe324873207646a9573f60d36992d658199676a024294",
                      1'708'582'592})}),
        model(
            M::TranslateGemma4B,
            {"mradermacher/translategemma-4b-it-GGUF", "d37868f759d2f817a43d28dd80cf9f982ffa62fd"},
            {plain(Kind::Model, "translategemma-4b-it.Q4_K_M.gguf", "81200d03.bin",
                   {"81200d03e843d2ec1ece6eeafe7d13cb6e5211e1fcd336ade55790b683a08330",
                    2'489'909'760})}),
        model(M::Gemma4_26B_A4B_IT,
              {"unsloth/gemma-4-26B-A4B-it-qat-GGUF", "7b92b5b28818151e8669af2e45e88d6086f490dd"},
              {plain(Kind::Model, "gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", "08dbd214.bin",
                     {"a7c5bc715f5ff8e99a3e8901ce7d2b42b402c669bf24f7c5250747633d0f5891",
                      14'249'047'104}),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "08dbd214_mmproj.bin",
                     {"7b06953ccdbe8cf363f47841a7afaacd2b1c2ff9a8d6b426fdec7521a6878744",
                      1'194'828'256})}),
        model(M::Gemma4_12B_IT,
              {"unsloth/gemma-4-12B-it-qat-GGUF", "980b060c40a8539ac159e0501a3e0f66a6365af3"},
              {plain(Kind::Model, "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", "4ebcbc58.bin",
                     {"90fd44e29e0d7cffeb0fd00dc73cfdab9ed0b0e95306ecf7821ea634c940c370",
                      6'716'356'800}),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "4ebcbc58_mmproj.bin",
                     {"dcb8103adad042b1bf99df767aaf34eb37c5a73a4a2f0417e4d7ba557e91664f",
                      175'115'840})}),
        model(M::Gemma4_E4B_IT,
              {"unsloth/gemma-4-E4B-it-qat-GGUF", "8c5a9e4fd5482e2be20fe0bf013b4c262a8f4265"},
              {plain(Kind::Model, "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", "724f9a1e.bin",
                     {"df0fd4ee07072c607c29a0a1cb4f98918426cca12f45a2776bdd6ee6d09a4de3",
                      4'215'695'776}),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "724f9a1e_mmproj.bin",
                     {"7c9bafa27f82d658eda805c1d82ef62bb0368e1ff75f64f77de58ad318beaaf9",
                      991'552'320})}),
        model(M::Gemma4_E2B_IT,
              {"unsloth/gemma-4-E2B-it-qat-GGUF", "66a399f68ddd113b06dff02fca9523e55465d11d"},
              {plain(Kind::Model, "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", "efd75821.bin",
                     {"e531007218dfab990486a5de7676a6932d6ea8dea233d1f698d7c21cf8a16889",
                      2'620'370'976}),
               plain(Kind::Mmproj, "mmproj-BF16.gguf", "efd75821_mmproj.bin",
                     {"38b33846f56426cd650e0e574d78de125abdfcedf35c0d7f6929f6ffe26efe02",
                      986'833'728})}),
    };
    return catalogue;
}

}  // namespace

const ModelCatalogue& builtin_catalogue() {
    // A function-local static is initialised once, on the first call, even if several threads
    // arrive together. The returned reference stays valid until the program's static objects are
    // destroyed.
    static const ModelCatalogue catalogue = make_builtin_catalogue();
    return catalogue;
}

std::vector<HfHubFile> get_files(const ModelCatalogue& catalogue, AIModelType model) {
    // The first match wins, so a second CatalogueModel for the same model would be ignored.
    const auto found = std::ranges::find(catalogue.models, model, &CatalogueModel::model);
    return found == catalogue.models.end() ? std::vector<HfHubFile>{} : found->files;
}

// Stops at the first entry that is needed and has no address. For TranscribeParakeetJa on x86-64,
// "model_arm64.onnx" is skipped as not needed, then the AVX2 file has no revision, so the text
// names "676821f9_avx2.bin"; on arm64 it names "676821f9_arm64.bin". A model the catalogue lacks
// has no entries to object to and also gives none, so none does not prove that the model is
// listed.
std::optional<std::string> download_unavailable_reason(const ModelCatalogue& catalogue,
                                                       AIModelType model) {
    for (const HfHubFile& file : get_files(catalogue, model)) {
        // The need is tested first, so an entry meant for another architecture cannot block the
        // download here.
        if (is_needed_here(file) && !file.get_download_url(catalogue.hub_base_url)) {
            return "Model has no download address: " + std::string(ai_model_type_name(model)) +
                   " (" + file.local_name + ")";
        }
    }
    return std::nullopt;
}

// For TranscribeCohereMultilingual the four files add up as 3,118,156 + 2,732,687,328 +
// 153,250,705 + 223,821 = 2,889,280,010 bytes. That is more than a signed 32-bit integer holds, so
// callers must keep the 64-bit type.
std::optional<std::uint64_t> download_size(const ModelCatalogue& catalogue, AIModelType model) {
    // Starting empty and not at zero keeps "nothing to download here" apart from a total of zero
    // bytes.
    std::optional<std::uint64_t> total;
    for (const HfHubFile& file : get_files(catalogue, model)) {
        // Skipping must come before the size check. TranscribeLightWeight has an encoder archive
        // whose members mostly lack sizes; since that entry is not needed, the result is the
        // 190,085,487 bytes of its model file and not none.
        if (!is_needed_here(file)) {
            continue;
        }
        for (const FileHash& record : file.file_hashes) {
            // One unknown size discards what was summed so far. TranscribeParakeetJa therefore
            // gives none on either architecture, as its files carry no sizes.
            if (!record.size) {
                return std::nullopt;
            }
            // value_or(0) covers the first record, when there is no total yet.
            total = total.value_or(0) + *record.size;
        }
    }
    return total;
}

bool is_gguf_multimodal(const ModelCatalogue& catalogue, AIModelType model) {
    // Only the kind counts: neither the architecture flags nor the presence of an address is
    // considered. LLMQwen3_5_4B gives true through its Mmproj entry, LLMGptOss20b gives false.
    return std::ranges::any_of(get_files(catalogue, model), [](const HfHubFile& file) {
        return file.kind == HfHubFileKind::Mmproj;
    });
}

}  // namespace razuvod::models
