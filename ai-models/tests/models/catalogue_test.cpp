/*
 * Checks the built-in catalogue's data and the functions that derive download facts from it. The
 * data tests walk models, then their entries, then the file records, and hold them to shared
 * rules: order, entry shape, one repository per model, digest form and unique local names.
 * Download sizes and refusal reasons are compared for each model so that they agree, and small
 * handmade catalogues cover cases the real data may not have. Several expectations depend on the
 * machine, since is_needed_here decides which entries count.
 */
#include "models/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace razuvod::models {
namespace {

using M = AIModelType;

// The length has to match exactly and capitals are refused: with length 3, "0af" passes while
// "0aF" and "0af1" do not.
bool is_lower_hex(const std::string& text, std::size_t length) {
    return text.size() == length && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The record of a file in the built-in catalogue, by its path relative to the models folder.
const FileHash* find_record(const std::string& file) {
    // The search compares file records, not entries, so a member of an archive is found by its
    // full path, such as 2f038bdf-encoder.mlmodelc/coremldata.bin. Callers have to check for null.
    for (const CatalogueModel& model : builtin_catalogue().models) {
        for (const HfHubFile& entry : model.files) {
            for (const FileHash& record : entry.file_hashes) {
                if (record.file == file) {
                    return &record;
                }
            }
        }
    }
    return nullptr;
}

// The totals catch an entry or record that is dropped or added unnoticed. They fit together as 33
// plain entries with one record each and 3 archives with five each: 33 + 15 = 48 records in 36
// entries.
TEST(BuiltinCatalogue, HoldsEveryModelInOrderWithItsEntriesAndFileRecords) {
    const ModelCatalogue& catalogue = builtin_catalogue();
    // Stops the test on a wrong size, since the loop below indexes the models by position.
    ASSERT_EQ(catalogue.models.size(), AI_MODEL_TYPE_COUNT);
    std::size_t entries = 0;
    std::size_t records = 0;
    for (std::size_t i = 0; i < AI_MODEL_TYPE_COUNT; ++i) {
        EXPECT_EQ(catalogue.models[i].model, ALL_AI_MODEL_TYPES[i]);
        entries += catalogue.models[i].files.size();
        for (const HfHubFile& file : catalogue.models[i].files) {
            records += file.file_hashes.size();
        }
    }
    EXPECT_EQ(entries, 36U);
    EXPECT_EQ(records, 48U);
}

// An entry has one of two shapes. A plain file has one record bearing its own local name; an
// archive has a source path inside the zip and one record for each of its five members.
TEST(BuiltinCatalogue, EntriesArePlainFilesOrArchivesOfTheirMembers) {
    for (const CatalogueModel& model : builtin_catalogue().models) {
        for (const HfHubFile& file : model.files) {
            SCOPED_TRACE(file.local_name);
            // With both flags off, the entry would belong to no machine.
            EXPECT_TRUE(file.for_x86_64 || file.for_aarch64);
            if (!file.unzip) {
                EXPECT_FALSE(file.unzip_source_path.has_value());
                // Has to stop the test, because the first record is read right after it.
                ASSERT_EQ(file.file_hashes.size(), 1U);
                EXPECT_EQ(file.file_hashes[0].file, file.local_name);
                continue;
            }
            EXPECT_TRUE(file.unzip_source_path.has_value());
            EXPECT_EQ(file.kind, HfHubFileKind::CoreMlEncoder);
            EXPECT_EQ(file.file_hashes.size(), 5U);
            for (const FileHash& member : file.file_hashes) {
                // The slash is part of the prefix, so a folder whose name merely begins with the
                // local name does not pass.
                EXPECT_TRUE(member.file.starts_with(file.local_name + "/")) << member.file;
            }
        }
    }
}

// Both fields are optional and two absent values compare equal, so a model without a recorded
// address passes as long as all its entries lack it.
TEST(BuiltinCatalogue, AModelComesFromOneRepositoryAtOneRevision) {
    for (const CatalogueModel& model : builtin_catalogue().models) {
        for (const HfHubFile& file : model.files) {
            EXPECT_EQ(file.repo, model.files.front().repo) << file.local_name;
            EXPECT_EQ(file.revision, model.files.front().revision) << file.local_name;
        }
    }
    // The entry is copied out, so it does not depend on how long the list from get_files lives.
    const HfHubFile large = get_files(builtin_catalogue(), M::TranscribeHighPrecision).front();
    // The three Whisper models go further and share a single repository and revision between them.
    for (AIModelType whisper : {M::TranscribeHighPrecisionTurbo, M::TranscribeLightWeight}) {
        const HfHubFile other = get_files(builtin_catalogue(), whisper).front();
        EXPECT_EQ(other.repo, large.repo);
        EXPECT_EQ(other.revision, large.revision);
    }
}

// What is recorded has the right form wherever it is present, Apple-only entries included.
TEST(BuiltinCatalogue, RevisionsAndDigestsAreCommitIdsAndSha256WhenKnown) {
    for (const CatalogueModel& model : builtin_catalogue().models) {
        for (const HfHubFile& file : model.files) {
            // Absence is accepted here and only the form of a present value is judged: 40 hex
            // digits for a commit id, 64 for a SHA-256 digest. The next test demands presence for
            // what this machine needs.
            if (file.revision) {
                EXPECT_TRUE(is_lower_hex(*file.revision, 40)) << *file.revision;
            }
            for (const FileHash& record : file.file_hashes) {
                if (record.hash) {
                    EXPECT_TRUE(is_lower_hex(*record.hash, 64)) << record.file;
                }
            }
        }
    }
}

// Every model this machine can use is fetched at a pinned commit and checked against a digest
// and size; only the two models no record pins have neither, and say so.
TEST(BuiltinCatalogue, EveryEntryNeededHereIsPinnedAndCheckableExceptTwoModels) {
    // Adding an address for one of these models means removing it from this set, as the loop
    // expects a refusal for each model listed.
    const std::set<AIModelType> without_address{M::LLMQwen3_4BInstruct2507,
                                                M::TranscribeParakeetJa};
    for (const CatalogueModel& model : builtin_catalogue().models) {
        SCOPED_TRACE(ai_model_type_name(model.model));
        const auto reason = download_unavailable_reason(builtin_catalogue(), model.model);
        if (without_address.contains(model.model)) {
            ASSERT_TRUE(reason.has_value());
            // The file named in the parentheses is left open, because Parakeet's main file differs
            // between processors. The check at the end of the test covers one message in full.
            EXPECT_TRUE(reason->starts_with("Model has no download address: " +
                                            std::string(ai_model_type_name(model.model)) + " ("))
                << *reason;
            continue;
        }
        EXPECT_EQ(reason, std::nullopt);
        // Without this count, a model with no entry for this machine would pass, as the loop would
        // check nothing.
        std::size_t needed = 0;
        for (const HfHubFile& file : model.files) {
            if (!is_needed_here(file)) {
                continue;
            }
            ++needed;
            SCOPED_TRACE(file.local_name);
            // The dereferences below need both values. A failed ASSERT leaves the whole test, so
            // later models go unchecked in that run.
            ASSERT_TRUE(file.repo && file.revision);
            EXPECT_TRUE(is_lower_hex(*file.revision, 40)) << *file.revision;
            // A repository is written as owner/name, so a slash has to be there.
            EXPECT_NE(file.repo->find('/'), std::string::npos) << *file.repo;
            for (const FileHash& record : file.file_hashes) {
                ASSERT_TRUE(record.hash && record.size) << record.file;
                EXPECT_TRUE(is_lower_hex(*record.hash, 64)) << *record.hash;
                EXPECT_GT(*record.size, 0U);
            }
        }
        EXPECT_GT(needed, 0U);
    }
    EXPECT_EQ(download_unavailable_reason(builtin_catalogue(), M::LLMQwen3_4BInstruct2507),
              "Model has no download address: LLMQwen3_4BInstruct2507 (89bf2f9b.bin)");
}

// The models page shows a model's size before it is downloaded: a model that can be downloaded
// and has no recorded size would be offered as of unknown size.
TEST(BuiltinCatalogue, EveryDownloadableModelStatesItsDownloadSize) {
    for (const CatalogueModel& model : builtin_catalogue().models) {
        SCOPED_TRACE(ai_model_type_name(model.model));
        const auto size = download_size(builtin_catalogue(), model.model);
        // The two functions have to agree: a refused model has no size, and an accepted one has a
        // size above zero.
        if (download_unavailable_reason(builtin_catalogue(), model.model)) {
            EXPECT_EQ(size, std::nullopt);
        } else {
            ASSERT_TRUE(size.has_value());
            EXPECT_GT(*size, 0U);
        }
    }
    struct SizeRow {
        AIModelType model;
        std::uint64_t bytes;
    };
    // Exact totals, which the loop above cannot give. For LLMQwen3_6_35BA3B the main file's
    // 22'853'663'008 bytes leave 902'822'528 for the projector, so forgetting either file changes
    // the sum.
    const SizeRow rows[] = {
        // Four files of one model.
        {M::TranscribeLightWeightJa, 614'881'553},
        // The main file without its Core ML encoder, which no Linux machine fetches.
        {M::TranscribeHighPrecision, 1'081'140'203},
        // The main file and its projector.
        {M::LLMQwen3_5_4B, 3'666'233'216},
        {M::LLMQwen3_6_35BA3B, 23'756'485'536},
    };
    for (const SizeRow& row : rows) {
        // An absent size compares unequal to any number, so it fails here without being
        // dereferenced.
        EXPECT_EQ(download_size(builtin_catalogue(), row.model), row.bytes)
            << ai_model_type_name(row.model);
    }
}

// Both machine flags are set, so the entry counts on either processor unless its kind rules it
// out. The name is copied into the record before it is moved into local_name; the other order
// would leave the record with a moved-from name.
HfHubFile sized_entry(std::string local_name, std::optional<std::uint64_t> size) {
    HfHubFile file;
    file.file_hashes.push_back(FileHash{local_name, std::nullopt, size});
    file.local_name = std::move(local_name);
    file.for_x86_64 = true;
    file.for_aarch64 = true;
    return file;
}

TEST(DownloadSize, SumsTheFilesNeededHereAndIsUnknownWhenOneHasNoSize) {
    // This entry is flagged for both processors, so its kind alone is what keeps a Linux machine
    // from fetching it.
    HfHubFile archive = sized_entry("encoder.mlmodelc", std::nullopt);
    archive.kind = HfHubFileKind::CoreMlEncoder;
    const ModelCatalogue catalogue{
        "http://127.0.0.1:1",
        {CatalogueModel{M::LLMQwen3_1_7B, {sized_entry("a.bin", 1'000), sized_entry("b.bin", 5)}},
         // An entry this machine does not fetch counts nothing, recorded or not.
         CatalogueModel{M::TranscribeLightWeight, {sized_entry("small.bin", 70), archive}},
         CatalogueModel{M::LLMGptOss20b,
                        {sized_entry("known.bin", 9), sized_entry("unknown.bin", std::nullopt)}},
         CatalogueModel{M::LLMLightWeightJa, {archive}}}};
    // Both files are needed: 1'000 + 5 = 1'005.
    EXPECT_EQ(download_size(catalogue, M::LLMQwen3_1_7B), 1'005U);
    // The archive's missing size does not make the total unknown, because the entry is passed over
    // before its size matters.
    EXPECT_EQ(download_size(catalogue, M::TranscribeLightWeight), 70U);
    // A partial sum of 9 would mislead, so one unknown size among the needed files makes the whole
    // unknown.
    EXPECT_EQ(download_size(catalogue, M::LLMGptOss20b), std::nullopt);
    // Nothing to fetch here, or not in the catalogue: no size to show.
    EXPECT_EQ(download_size(catalogue, M::LLMLightWeightJa), std::nullopt);
    // This model is a valid enum value but absent from the handmade catalogue.
    EXPECT_EQ(download_size(catalogue, M::Gemma4_E2B_IT), std::nullopt);
}

// The files of all models lie in one folder, so two equal local names would claim the same path.
// Remote names need not differ, as six entries are called mmproj-BF16.gguf; this is why the local
// name is kept apart from the remote one.
TEST(BuiltinCatalogue, LocalNamesAreUniqueWhileRemoteNamesRecur) {
    std::set<std::string> local_names;
    std::map<std::string, int> remote_names;
    for (const CatalogueModel& model : builtin_catalogue().models) {
        for (const HfHubFile& file : model.files) {
            // insert reports false for a name already in the set, so the duplicate itself is named
            // in the failure.
            EXPECT_TRUE(local_names.insert(file.local_name).second) << file.local_name;
            ++remote_names[file.filename];
        }
    }
    EXPECT_EQ(local_names.size(), 36U);
    EXPECT_EQ(remote_names["tokens.txt"], 2);
    EXPECT_EQ(remote_names["mmproj-BF16.gguf"], 6);
}

// Cut to 32 bits, 17'690'497'440 would become 510'628'256, a believable but wrong size. The
// 149-byte member covers the small end and shows that a size may be known where the digest is not.
TEST(BuiltinCatalogue, SizesKnownSoFarAreCarriedIn64Bits) {
    const std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    const FileHash* qwen30 = find_record("058d2b0f.bin");
    const FileHash* qwen36 = find_record("b10c4a54.bin");
    const FileHash* small_member = find_record("2f038bdf-encoder.mlmodelc/coremldata.bin");
    // find_record gives null for an unknown path, so this has to come before the pointers are
    // used.
    ASSERT_TRUE(qwen30 && qwen36 && small_member);
    EXPECT_EQ(qwen30->size, 17'690'497'440U);
    EXPECT_EQ(qwen36->size, 22'853'663'008U);
    EXPECT_GT(*qwen30->size, u32_max);
    EXPECT_EQ(small_member->size, 149U);
    // An absent value is printed as None and a present one as Some(...).
    EXPECT_EQ(small_member->debug_string(),
              R"(FileHash { file: "2f038bdf-encoder.mlmodelc/coremldata.bin", hash: None, )"
              R"(size: Some(149) })");
}

// Parakeet has a separate main file for each processor. Both flags are checked on each, since one
// flag too many would make a machine fetch two main files. The other two recognisers have no entry
// of kind Model, which is the case where get_bin_path fails.
TEST(BuiltinCatalogue, MachineFlagsAndKindsOfTheOnnxRecognisers) {
    const auto parakeet = get_files(builtin_catalogue(), M::TranscribeParakeetJa);
    ASSERT_EQ(parakeet.size(), 3U);
    EXPECT_EQ(parakeet[0].filename, "model_arm64.onnx");
    EXPECT_TRUE(parakeet[0].for_aarch64 && !parakeet[0].for_x86_64);
    EXPECT_EQ(parakeet[1].filename, "model_avx2.onnx");
    EXPECT_TRUE(parakeet[1].for_x86_64 && !parakeet[1].for_aarch64);
    for (AIModelType model : {M::TranscribeCohereMultilingual, M::TranscribeLightWeightJa}) {
        EXPECT_TRUE(std::ranges::none_of(
            get_files(builtin_catalogue(), model),
            [](const HfHubFile& file) { return file.kind == HfHubFileKind::Model; }));
    }
}

// whisper.cpp finds the encoder folder by the model file's name without its quantisation suffix.
TEST(BuiltinCatalogue, WhisperEncoderFoldersAreNamedAfterTheirModelFile) {
    for (AIModelType model :
         {M::TranscribeHighPrecision, M::TranscribeHighPrecisionTurbo, M::TranscribeLightWeight}) {
        const auto files = get_files(builtin_catalogue(), model);
        ASSERT_EQ(files.size(), 2U);
        // Only the last extension is cut: 531f0024.bin gives 531f0024, and the folder has to be
        // 531f0024-encoder.mlmodelc.
        const std::string stem = files[0].local_name.substr(0, files[0].local_name.rfind('.'));
        EXPECT_EQ(files[1].local_name, stem + "-encoder.mlmodelc");
    }
}

TEST(HfHubFile, DownloadUrlJoinsTheHubRepositoryRevisionAndFileUnescaped) {
    // A copy, because the test later removes its revision and repository.
    HfHubFile file = get_files(builtin_catalogue(), M::LLMQwen3_1_7B).front();
    EXPECT_EQ(file.get_download_url(builtin_catalogue().hub_base_url),
              "https://huggingface.co/unsloth/Qwen3-1.7B-GGUF/resolve/"
              "d7f544eead698dbd1f15126ef60b45a1e1933222/Qwen3-1.7B-UD-Q4_K_XL.gguf?download=true");
    // The base address comes from the caller and is joined with one slash; everything after it
    // stays the same as for the real hub.
    EXPECT_EQ(file.get_download_url("http://127.0.0.1:8080"),
              "http://127.0.0.1:8080/unsloth/Qwen3-1.7B-GGUF/resolve/"
              "d7f544eead698dbd1f15126ef60b45a1e1933222/Qwen3-1.7B-UD-Q4_K_XL.gguf"
              "?download=true");
    // Each field is removed on its own. The revision is put back before the repository goes, so
    // the second missing address can only come from the repository.
    file.revision.reset();
    EXPECT_EQ(file.get_download_url("http://127.0.0.1:8080"), std::nullopt);
    file.revision = "d7f544eead698dbd1f15126ef60b45a1e1933222";
    file.repo.reset();
    EXPECT_EQ(file.get_download_url("http://127.0.0.1:8080"), std::nullopt);
}

}  // namespace
}  // namespace razuvod::models
