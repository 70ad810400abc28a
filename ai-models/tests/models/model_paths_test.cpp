/*
 * Checks where each model's files are expected and how their presence and size are read from disk.
 * The first test compares a table of names with the path functions and needs no files at all. The
 * second uses a handmade one-model catalogue, builds a small tree in a fresh temporary folder for
 * each case, and then asks for availability and installed size. File sizes are chosen so that a
 * wrong sum shows which file was counted or missed. Expectations follow the processor the test is
 * built for through ON_X86_64.
 */
#include "models/model_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include "testing/temp_dir.hpp"

namespace razuvod::models {
namespace {

namespace fs = std::filesystem;
using M = AIModelType;

#if defined(__x86_64__)
// A build for any other processor is treated as aarch64 throughout these tests.
constexpr bool ON_X86_64 = true;
#else
constexpr bool ON_X86_64 = false;
#endif

// Parakeet's model file for this machine; every other model's paths are the same on both.
const std::string PARAKEET_MAIN = ON_X86_64 ? "676821f9_avx2.bin" : "676821f9_arm64.bin";

// One model's expected results, as bare file names that the test joins to the models folder. The
// order in `paths` counts, because the lists are compared element by element.
struct PathRow {
    AIModelType model;
    std::vector<std::string> paths;
    std::optional<std::string> bin;  // none: get_bin_path fails
    // None means that get_mmproj_path finds no projector.
    std::optional<std::string> mmproj;
};

// Core ML encoder archives are never among a Linux machine's paths.
const std::vector<PathRow> PATH_TABLE = {
    {M::TranscribeHighPrecision, {"531f0024.bin"}, "531f0024.bin", {}},
    {M::TranscribeHighPrecisionTurbo, {"847036f4.bin"}, "847036f4.bin", {}},
    {M::TranscribeParakeetJa, {PARAKEET_MAIN, "676821f9_tokens.txt"}, PARAKEET_MAIN, {}},
    {M::TranscribeCohereMultilingual,
     {"cohere-encoder.int8.onnx", "cohere-encoder.int8.onnx.data", "cohere-decoder.int8.onnx",
      "cohere-tokens.txt"},
     {},
     {}},
    {M::TranscribeLightWeight, {"2f038bdf.bin"}, "2f038bdf.bin", {}},
    {M::TranscribeLightWeightJa,
     {"58b18211_decoder.bin", "58b18211_encoder.bin", "58b18211_joiner.bin", "58b18211_tokens.txt"},
     {},
     {}},
    {M::LLMQwen3_30BA3BInstruct2507, {"058d2b0f.bin"}, "058d2b0f.bin", {}},
    {M::LLMGptOss20b, {"10fe673d.bin"}, "10fe673d.bin", {}},
    {M::LLMQwen3_4BInstruct2507, {"89bf2f9b.bin"}, "89bf2f9b.bin", {}},
    {M::LLMQwen3_1_7B, {"01977643.bin"}, "01977643.bin", {}},
    {M::LLMQwen3_5_4B,
     {"762eff58.bin", "762eff58_mmproj.bin"},
     "762eff58.bin",
     "762eff58_mmproj.bin"},
    {M::LLMQwen3_6_35BA3B,
     {"b10c4a54.bin", "b10c4a54_mmproj.bin"},
     "b10c4a54.bin",
     "b10c4a54_mmproj.bin"},
    {M::LLMLightWeightJa, {"6dec9b13.bin"}, "6dec9b13.bin", {}},
    {M::TranslateGemmaX2_28_2B, {"aae37d6b.bin"}, "aae37d6b.bin", {}},
    {M::TranslateGemma4B, {"81200d03.bin"}, "81200d03.bin", {}},
    {M::Gemma4_26B_A4B_IT,
     {"08dbd214.bin", "08dbd214_mmproj.bin"},
     "08dbd214.bin",
     "08dbd214_mmproj.bin"},
    {M::Gemma4_12B_IT,
     {"4ebcbc58.bin", "4ebcbc58_mmproj.bin"},
     "4ebcbc58.bin",
     "4ebcbc58_mmproj.bin"},
    {M::Gemma4_E4B_IT,
     {"724f9a1e.bin", "724f9a1e_mmproj.bin"},
     "724f9a1e.bin",
     "724f9a1e_mmproj.bin"},
    {M::Gemma4_E2B_IT,
     {"efd75821.bin", "efd75821_mmproj.bin"},
     "efd75821.bin",
     "efd75821_mmproj.bin"},
};

TEST(ModelPaths, EveryModelsPathsInTheModelsFolder) {
    // A model added to the enum without a row here fails at once instead of going untested.
    ASSERT_EQ(PATH_TABLE.size(), AI_MODEL_TYPE_COUNT);
    // The folder need not exist, since the three functions under test only build paths.
    const fs::path data_dir = "/home/u/.local/share/razuvod";
    const fs::path models = data_dir / "resources" / "models";
    const ModelCatalogue& catalogue = builtin_catalogue();
    for (const PathRow& row : PATH_TABLE) {
        SCOPED_TRACE(std::string(ai_model_type_name(row.model)));
        std::vector<fs::path> expected;
        for (const std::string& name : row.paths) {
            expected.push_back(models / name);
        }
        EXPECT_EQ(get_paths(catalogue, row.model, data_dir), expected);

        const Result<fs::path> bin = get_bin_path(catalogue, row.model, data_dir);
        if (row.bin) {
            EXPECT_EQ(bin, models / *row.bin);
        } else {
            // Has to stop the test, because error() may only be read when there is no value.
            ASSERT_FALSE(bin.has_value());
            EXPECT_EQ(bin.error().error().to_string(),
                      std::string(ai_model_type_name(row.model)) + " has no model file");
        }
        const auto mmproj = get_mmproj_path(catalogue, row.model, data_dir);
        // Both sides are optional, so a projector that is missing and one that is unexpected both
        // fail.
        EXPECT_EQ(mmproj, row.mmproj ? std::optional(models / *row.mmproj) : std::nullopt);
    }
}

// A fresh folder under the system's temporary folder, removed with its content.
struct TestDir : razuvod::test_support::TempDir {
    TestDir() : TempDir("razuvod-models") {}
};

// The flags are given relative to the machine running the test. With here true and elsewhere
// false, an x86-64 build sets only for_x86_64 and another build only for_aarch64, so the cases
// below read the same on both. The name is copied into the record before it is moved.
HfHubFile entry(HfHubFileKind kind, std::string local_name, bool here, bool elsewhere) {
    HfHubFile file;
    file.file_hashes.push_back(FileHash{local_name, std::nullopt, std::nullopt});
    file.local_name = std::move(local_name);
    file.for_x86_64 = ON_X86_64 ? here : elsewhere;
    file.for_aarch64 = ON_X86_64 ? elsewhere : here;
    file.kind = kind;
    return file;
}

// One model: a main file for this machine, one for the other machine, a token list for both,
// and an encoder archive flagged for both machines (which no Linux machine needs).
ModelCatalogue fixture_catalogue() {
    HfHubFile archive = entry(HfHubFileKind::CoreMlEncoder, "main-encoder.mlmodelc", true, true);
    archive.unzip = true;
    archive.unzip_source_path = "main-encoder.mlmodelc";
    // Replaces the single record that entry() made with the archive's members. The size cases
    // below also put a file in the folder that is not listed here.
    archive.file_hashes = {
        {"main-encoder.mlmodelc/model.mil", std::nullopt, std::nullopt},
        {"main-encoder.mlmodelc/weights/weight.bin", std::nullopt, std::nullopt}};
    return ModelCatalogue{"http://127.0.0.1:1",
                          {CatalogueModel{M::TranscribeParakeetJa,
                                          {entry(HfHubFileKind::Model, "main.bin", true, false),
                                           entry(HfHubFileKind::Model, "other.bin", false, true),
                                           entry(HfHubFileKind::Tokens, "tokens.txt", true, true),
                                           std::move(archive)}}}};
}

// Creates the parent folders, so a case can start from nothing. The temporary stream is closed at
// the end of its statement, so the full size is on disk before anything measures it.
void write_file(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// A tree to build and the results expected from it. The build step receives two folders that do
// not exist yet and creates what it needs.
struct TreeCase {
    const char* name;
    std::function<void(const fs::path& models, const fs::path& outside)> build;
    // Expected from is_available, which needs main.bin and tokens.txt and nothing else from the
    // fixture.
    bool available;
    std::uint64_t size;  // besides the links
    // Symbolic links to the outside file that count their own length (the target's path).
    int links = 0;
};

TEST(ModelPaths, AvailabilityAndInstalledSizeOnDisk) {
    // Distinct sizes, so each sum names the files it counted.
    const auto main = [](const fs::path& m) { write_file(m / "main.bin", 100); };
    // Half of what this machine needs: alone it adds 10 bytes and leaves the model unavailable.
    const auto tokens = [](const fs::path& m) { write_file(m / "tokens.txt", 10); };
    const auto outside_file = [](const fs::path& o) { write_file(o / "big.bin", 5000); };
    const std::string target_name = "big.bin";

    const std::vector<TreeCase> cases = {
        {"no models folder", [](const fs::path&, const fs::path&) {}, false, 0},
        {"empty models folder",
         [](const fs::path& m, const fs::path&) { fs::create_directories(m); }, false, 0},
        {"all this machine needs",
         [&](const fs::path& m, const fs::path&) {
             main(m);
             tokens(m);
         },
         true, 110},
        {"token list missing", [&](const fs::path& m, const fs::path&) { main(m); }, false, 100},
        {"other machine's file counts in the size only",
         [&](const fs::path& m, const fs::path&) {
             // The size is 10 + 1000 = 1010, yet the model is unavailable, because other.bin
             // cannot stand in for the absent main.bin.
             tokens(m);
             write_file(m / "other.bin", 1000);
         },
         false, 1010},
        {"partial archive folder with an extra file",
         [&](const fs::path& m, const fs::path&) {
             main(m);
             tokens(m);
             // The folder is measured as it lies on disk, not by its records: 100 + 10 + 7 +
             // 20'000 = 20'117. The missing weights do not matter for availability, as no Linux
             // machine needs the archive.
             write_file(m / "main-encoder.mlmodelc" / "model.mil", 7);
             write_file(m / "main-encoder.mlmodelc" / "extra" / "notes.txt", 20'000);
         },
         true, 20'117},
        {"link to a file counts as present with its own length",
         [&](const fs::path& m, const fs::path& o) {
             // The target has to exist for the link to count as present. Its 5000 bytes must not
             // appear in the size, which is 10 plus the link's own length.
             outside_file(o);
             tokens(m);
             fs::create_symlink(o / target_name, m / "main.bin");
         },
         true, 10, 1},
        {"dangling link is missing and counts 0",
         [&](const fs::path& m, const fs::path& o) {
             tokens(m);
             // The target is never created. The link itself has a length, but an entry that does
             // not resolve counts 0, which leaves only the 10 bytes of the token list.
             fs::create_symlink(o / "gone.bin", m / "main.bin");
         },
         false, 10},
        {"link inside a folder is not followed",
         [&](const fs::path& m, const fs::path& o) {
             main(m);
             tokens(m);
             outside_file(o);
             fs::create_directories(m / "main-encoder.mlmodelc");
             // The link sits below a measured folder and adds its own length to the 110 bytes.
             // Following it would add 5000 instead.
             fs::create_symlink(o / target_name, m / "main-encoder.mlmodelc" / "weights");
         },
         true, 110, 1},
    };

    const ModelCatalogue catalogue = fixture_catalogue();
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so each case starts in an empty folder and leaves nothing for the
        // next.
        TestDir dir;
        const fs::path data_dir = dir.path() / "data";
        const fs::path outside = dir.path() / "outside";
        c.build(models_dir(data_dir), outside);
        // The size of a symbolic link is the length of its target path. That path lies in the
        // temporary folder and differs between runs, so the length is worked out here from the
        // same path the links are given.
        const std::uint64_t link_length = (outside / target_name).string().size();
        EXPECT_EQ(is_available(catalogue, M::TranscribeParakeetJa, data_dir), c.available);
        // With one link, the token-list case expects 10 plus the link length; with none, the
        // product is 0.
        EXPECT_EQ(get_installed_size(catalogue, M::TranscribeParakeetJa, data_dir),
                  c.size + static_cast<std::uint64_t>(c.links) * link_length);
    }
}

}  // namespace
}  // namespace razuvod::models
