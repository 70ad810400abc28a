// Loading a corpus's configuration file, with the item store of corpora written before
// configurations named it inferred from where the file lies and the stores it names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "foreign/io_error.hpp"
#include "json/pretty_text.hpp"
#include "json/read_error.hpp"
#include "json/writer.hpp"
#include "rag/config/legacy_metadata_store.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/expect_rag_error.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

namespace fs = std::filesystem;

// Loads configuration files written to a temporary folder and checks what the loader makes of
// them. The tests of RagConfigFileTest build JSON with config_text, store it with the fixture's
// write and pass the returned path to RagConfig::load_from_path; they then compare members of the
// loaded value or take the error apart with downcast. Since config_text names no metadataStore by
// itself, a load has to infer one unless the test adds it through the last argument. The two tests
// at the end call the path helpers directly and need no files.
constexpr std::string_view INFERENCE_FAILED =
    "metadataStore is missing and could not be inferred; run corpus layout preparation or set "
    "metadataStore explicitly";

// A configuration's text with the given vector store and, when given, full-text store.
std::string config_text(std::string_view vector_store, std::string_view lexical_store = {},
                        std::string_view more = {}) {
    // The pieces are joined as raw text, so nothing is escaped: a path given here must not hold
    // quotes or backslashes. The pieces before the last end in a comma, which lets the full-text
    // store drop out without harming the JSON. An empty lexical_store leaves the key out; it does
    // not stand for an empty folder name.
    std::string text = R"({"mode":"hybrid","embedder":{"type":"mock","dim":8,"vocab":10},)";
    text += R"("vectorStore":)" + std::string(vector_store) + ",";
    if (!lexical_store.empty()) {
        text += R"("lexicalStore":{"type":"fullText","index_dir":")" + std::string(lexical_store) +
                R"("},)";
    }
    text += R"("chunker":{"max_chars":100,"overlap":10},"topK":5,"ingestStreaming":false,)";
    // The added members follow the last value directly, so a non-empty text must bring its own
    // leading comma, as in ,"mmrLambda":1.
    text += R"("ingestSkipExisting":true)" + std::string(more) + "}";
    return text;
}

// Gives the JSON of a persistent vector store whose dim of 8 agrees with the mock embedder in
// config_text. The uri is what the inference looks at, so it is the one part a case chooses.
std::string persistent(std::string_view uri) {
    return R"({"type":"persistent","uri":")" + std::string(uri) + R"(","table":"docs","dim":8})";
}

// A vector store without a path, for cases in which it must offer the inference nothing to go by.
constexpr std::string_view MEMORY = R"({"type":"memory","dim":8})";

class RagConfigFileTest : public ::testing::Test {
  protected:
    // Makes the folders above the file first, since an output stream creates a file but not its
    // folders. The returned path starts with the temporary folder, so the loader gets the place
    // that was really written.
    fs::path write(const fs::path& relative, std::string_view text) {
        const fs::path path = dir_.path() / relative;
        fs::create_directories(path.parent_path());
        // Binary mode puts the bytes down unchanged, which the cases with invalid UTF-8 rely on.
        // The stream is a temporary, closed at the end of the statement, so its text is on file
        // before the path is returned. Opening also empties an existing file, which lets the loops
        // reuse one name.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    const fs::path& root() const { return dir_.path(); }

    // The item store's path exactly as the configuration holds it, with no resolving. std::get
    // throws if another kind of store is held, and the test then fails.
    static std::string store_path(const RagConfig& config) {
        return std::get<metadata_store::Sqlite>(config.metadata_store).path;
    }

  private:
    // GoogleTest builds a new fixture object for every test, so this member is constructed anew
    // for each of them. Cases within one test share it and can see files written by earlier cases.
    test_support::TempDir dir_{"razuvod-rag-config"};
};

// Runs through the sources in their order of precedence. A config.json directly inside
// .razuvod_rag settles the store by its place alone; otherwise the store goes beside the full-text
// index folder, so idx/fulltext named in settings/corpus.json gives settings/idx/item_meta.sqlite.
// Without an index folder, a vector store at .razuvod_rag/vectors gives the file beside it, and
// both folder names must match: /c/vectors and /c/store infer nothing.
TEST_F(RagConfigFileTest, InfersTheItemStoreOfAConfigurationWithoutOne) {
    const struct {
        std::string_view file;
        std::string vector_store;
        std::string_view lexical_store;
        // Below the temporary folder unless absolute; none: the inference fails.
        std::optional<fs::path> store;
    } cases[] = {
        // The corpus folder's own file: its stores play no part.
        {".razuvod_rag/config.json", persistent("/c/store"), "/elsewhere/fulltext",
         ".razuvod_rag/item_meta.sqlite"},
        {"settings/corpus.json", std::string(MEMORY), "idx/fulltext",
         "settings/idx/item_meta.sqlite"},
        {"settings/corpus.json", std::string(MEMORY), "/data/ix/fulltext",
         "/data/ix/item_meta.sqlite"},
        // The index folder's own name plays no part.
        {"settings/corpus.json", std::string(MEMORY), "ix/any", "settings/ix/item_meta.sqlite"},
        // A "config.json" in another folder goes on to the full-text store.
        {"other/config.json", std::string(MEMORY), "ix/fulltext", "other/ix/item_meta.sqlite"},
        {"settings/corpus.json", persistent("/c/.razuvod_rag/vectors"), "",
         "/c/.razuvod_rag/item_meta.sqlite"},
        {".razuvod_rag/corpus.json", persistent("vectors"), "", ".razuvod_rag/item_meta.sqlite"},
        {"settings/corpus.json", persistent("/c/store"), "", std::nullopt},
        {"settings/corpus.json", persistent("/c/vectors"), "", std::nullopt},
        {"settings/corpus.json", std::string(MEMORY), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.vector_store + " " +
                     std::string(c.lexical_store));
        // Where lexical_store is empty, config_text omits the key, so those cases test the step to
        // the vector store.
        const fs::path path = write(c.file, config_text(c.vector_store, c.lexical_store));
        const Result<RagConfig> loaded = RagConfig::load_from_path(path);
        if (!c.store) {
            // ASSERT leaves the whole test, not just this turn of the loop. It is used where going
            // on would read an error or a value that is not there.
            ASSERT_FALSE(loaded.has_value());
            // The downcast gives null for an error of another type, so the pointer is checked
            // before kind and message are read.
            const auto* error = downcast<RagError>(loaded.error().error());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->kind(), RagError::Kind::Config);
            EXPECT_EQ(error->message(), INFERENCE_FAILED);
            continue;
        }
        // The text after << is evaluated only if the check fails, so error() is not called on a
        // loaded configuration.
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
        // Joining with an absolute right side drops the left one, so /data/ix/item_meta.sqlite
        // stays as it is, while settings/idx/item_meta.sqlite comes to lie below the temporary
        // folder.
        EXPECT_EQ(store_path(*loaded), (root() / *c.store).string());
        // Nothing else changes: relative paths stay relative.
        if (!c.lexical_store.empty()) {
            EXPECT_EQ(std::get<lexical_store::FullText>(*loaded->lexical_store).index_dir,
                      c.lexical_store);
        }
    }
}

// The byte E9 opens a three-byte UTF-8 sequence, but a slash follows, so that single byte becomes
// one U+FFFD and the text around it is kept. The file is still found under its real name; the
// replacement shows only in the path put into the configuration.
TEST_F(RagConfigFileTest, AFolderNameThatIsNotUtf8BecomesReplacementCharacters) {
    const fs::path path = write("caf\xE9/.razuvod_rag/config.json", config_text(MEMORY));
    const Result<RagConfig> loaded = RagConfig::load_from_path(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
    EXPECT_EQ(store_path(*loaded), root().string() + "/caf\uFFFD/.razuvod_rag/item_meta.sqlite");
}

// The file lies where inference would give .razuvod_rag/item_meta.sqlite, so getting
// ./rel/items.sqlite back shows that a named store wins. It also keeps its leading dot, and the
// vector store's uri stays relative. The indented text and the unknown key "comment" are read
// without complaint.
TEST_F(RagConfigFileTest, AFileThatNamesItsItemStoreIsReadAsItIs) {
    const std::string text = config_text(
        persistent("vectors"), "idx/fulltext",
        R"(,"metadataStore":{"type":"sqlite","path":"./rel/items.sqlite"},"comment":"kept out")");
    const fs::path path = write(".razuvod_rag/config.json", json::pretty_text(text));
    const Result<RagConfig> loaded = RagConfig::load_from_path(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
    EXPECT_EQ(store_path(*loaded), "./rel/items.sqlite");
    EXPECT_EQ(std::get<vector_store::Persistent>(loaded->vector_store).uri, "vectors");
}

TEST_F(RagConfigFileTest, ReturnsTheFileAndReaderErrorsAsTheyAre) {
    // Writing a file below folder.json turns that name into a folder, which the second case then
    // tries to load.
    write("folder.json/inner", "");
    const fs::path missing = root() / "missing.json";
    const struct {
        std::string_view what;
        fs::path path;
        std::string text;  // the root error's text form
    } io_cases[] = {
        {"no file", missing, "No such file or directory (os error 2)"},
        {"a folder in place of the file", root() / "folder.json",
         "not a regular file: " + (root() / "folder.json").string()},
        {"text that is not UTF-8", write("latin1.json", "{\"mode\":\"caf\xE9\"}"),
         "stream did not contain valid UTF-8"},
    };
    // The write call in the table has already run when this loop starts, so the Latin-1 file
    // exists by now. The three failures share the type IoError and are told apart by their text
    // alone.
    for (const auto& c : io_cases) {
        const Result<RagConfig> loaded = RagConfig::load_from_path(c.path);
        ASSERT_FALSE(loaded.has_value()) << c.what;
        EXPECT_NE(downcast<IoError>(loaded.error().error()), nullptr) << c.what;
        EXPECT_EQ(loaded.error().error().to_string(), c.text) << c.what;
    }

    // The default configuration in its indented form, as a valid text to damage. Its last closing
    // brace belongs to the outermost object, so cutting there leaves room for a second topK.
    const std::string pretty_default = [] {
        std::string text;
        json::Writer writer(text);
        write_json(writer, RagConfig::defaults());
        return json::pretty_text(text);
    }();
    const struct {
        std::string_view what;
        std::string text;
        json::ReadErrorKind kind;
        std::string_view message;  // empty: the parser's own
        // Where the error is placed: the last occurrence of this text.
        std::string_view at;
    } read_cases[] = {
        {"invalid JSON", "{\"mode\": \"hybrid\",\n}", json::ReadErrorKind::Syntax, "", "}"},
        {"a second topK",
         pretty_default.substr(0, pretty_default.rfind('}')) + ",\n  \"topK\": 9\n}",
         json::ReadErrorKind::DuplicateMember, "duplicate field `topK`", "\"topK\""},
        {"a wrong value inside",
         config_text(MEMORY, "", R"(,"contextExpansion":{"strategy":{"type":"childOnly"}})"),
         json::ReadErrorKind::MissingField, "missing field `maxParentChars`", R"({"strategy")"},
    };
    for (const auto& c : read_cases) {
        // The same file is overwritten in each turn, so the position is checked against the text
        // of this case.
        const Result<RagConfig> loaded = RagConfig::load_from_path(write("read.json", c.text));
        ASSERT_FALSE(loaded.has_value()) << c.what;
        const auto* error = downcast<json::ReadError>(loaded.error().error());
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->kind, c.kind) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(error->message, c.message) << c.what;
        }
        // Searching from the end matters where the text occurs twice: for the repeated topK the
        // error must stand at the second key, not at the first. For the missing maxParentChars the
        // place is the opening brace of the object that lacks it.
        EXPECT_EQ(error->position, json::TextPosition::at(c.text, c.text.rfind(c.at))) << c.what;
    }
}

// Checks the limits applied on loading, which reading the JSON alone does not enforce. A refusal
// names the member by its dotted path and repeats the value found. No model file is written, so
// the accepted ONNX case shows that the form of the path is judged, not whether the file exists.
TEST_F(RagConfigFileTest, RefusesValuesOutOfBoundsAndModelFilesOutsideTheCorpus) {
    // The length is passed as text so that a number of any size can be put into the JSON.
    const auto onnx = [](std::string_view model, std::string_view tokenizer,
                         std::string_view max_len = "512") {
        return R"({"type":"onnx","onnx_path":")" + std::string(model) +
               R"(","sp_model_path":")" + std::string(tokenizer) + R"(","max_len":)" +
               std::string(max_len) + R"(,"pad_id":3,"bos_id":1,"eos_id":2,"dim":256,"batch":16})";
    };
    // Swaps the mock embedder for another one. The searched text must match what config_text
    // writes to the letter; if it did not, find would give npos and replace would throw. The
    // deduced return type is a plain string, so the result is a copy and not a reference to the
    // local one.
    const auto with_embedder = [](const std::string& embedder, std::string_view more = {}) {
        std::string text = config_text(MEMORY, "", more);
        const std::string mock = R"({"type":"mock","dim":8,"vocab":10})";
        return text.replace(text.find(mock), mock.size(), embedder);
    };
    // The tokenizer path is relative and acceptable, which leaves the absolute onnx_path as the
    // member to refuse.
    const std::string reranker_onnx =
        R"({"type":"onnx","onnx_path":"/usr/share/r.onnx","sp_model_path":"sp.model",)"
        R"("max_len":512,"pad_id":3,"bos_id":1,"eos_id":2,"dim":256,"batch":16,)"
        R"("use_sigmoid":false})";
    // The values sit at or past the limits. 4294967297 is 2^32 + 1 and would pass as 1 if it were
    // cut to 32 bits before the check. 1e300 exceeds the range of a float and is reported as inf.
    // The path models/../../../x.model goes one folder down and three up, so it ends two above its
    // start.
    const struct {
        std::string what;
        std::string text;
        // Empty: the file loads.
        std::string refusal;
    } cases[] = {
        {"a dimension past 32 bits", with_embedder(R"({"type":"mock","dim":4294967297,"vocab":1})"),
         "embedder.dim must be from 1 to 65536, not 4294967297"},
        {"no dimension", with_embedder(R"({"type":"mock","dim":0,"vocab":1})"),
         "embedder.dim must be from 1 to 65536, not 0"},
        {"mmrLambda too large for a float", config_text(MEMORY, "", R"(,"mmrLambda":1e300)"),
         "mmrLambda must be a number from 0 to 1, not inf"},
        {"a negative mmrLambda", config_text(MEMORY, "", R"(,"mmrLambda":-0.5)"),
         "mmrLambda must be a number from 0 to 1, not -0.5"},
        {"mmrLambda at its bounds", config_text(MEMORY, "", R"(,"mmrLambda":1)"), ""},
        {"no candidates", config_text(MEMORY, "", R"(,"mmrCandidateMultiplier":0)"),
         "mmrCandidateMultiplier must be from 1 to 100, not 0"},
        {"model files of the corpus", with_embedder(onnx("models/e.onnx", "sp.model")), ""},
        {"an absolute model file", with_embedder(onnx("/home/u/e.onnx", "sp.model")),
         R"(embedder.onnx_path must name a file of the corpus folder, relative to it, not "/home/u/e.onnx")"},
        {"a tokenizer out of the corpus",
         with_embedder(onnx("e.onnx", "models/../../../x.model")),
         R"(embedder.sp_model_path must name a file of the corpus folder, relative to it, not "models/../../../x.model")"},
        {"rows too long for a model", with_embedder(onnx("e.onnx", "sp.model", "1000000000000")),
         "embedder.max_len must be from 1 to 8192, not 1000000000000"},
        {"an absolute reranker model", config_text(MEMORY, "", R"(,"reranker":)" + reranker_onnx),
         R"(reranker.onnx_path must name a file of the corpus folder, relative to it, not "/usr/share/r.onnx")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In this place the item store is inferred from the file's location, so the missing
        // metadataStore cannot be what a case is refused for.
        const Result<RagConfig> loaded =
            RagConfig::load_from_path(write(".razuvod_rag/config.json", c.text));
        if (c.refusal.empty()) {
            EXPECT_TRUE(loaded.has_value()) << loaded.error().debug_string();
        } else {
            // The expected text carries the prefix "Configuration error: ", which message() in the
            // inference test does not have.
            testing::expect_rag_error(loaded, RagError::Kind::Config,
                                      "Configuration error: " + c.refusal);
        }
    }
}

// Path comparison goes element by element and does not resolve dots, so base/./x/../y would differ
// from base/y and a normalising join would fail here. For the same reason ./x and x are not equal.
TEST(ResolveConfigRelativeTest, JoinsOnlyRelativePathsAndNormalisesNothing) {
    EXPECT_EQ(resolve_config_relative("base", "/abs/x"), fs::path("/abs/x"));
    EXPECT_EQ(resolve_config_relative("base", "./x/../y"), fs::path("base/./x/../y"));
    EXPECT_EQ(resolve_config_relative(".", "x"), fs::path("./x"));
}

// A bare file name has an empty parent path, and a dot takes its place, which gives
// ./idx/item_meta.sqlite. The defaults already name an item store, yet the result differs from it:
// the function goes by the file's place and the other stores.
TEST(InferLegacyMetadataStorePathTest, AConfigurationFileWithoutAFolderResolvesAgainstDot) {
    RagConfig config = RagConfig::defaults();
    config.lexical_store = lexical_store::FullText{"idx/fulltext"};
    EXPECT_EQ(infer_legacy_metadata_store_path("corpus.json", config),
              fs::path("./idx/item_meta.sqlite"));
    // An index folder of one name beside the file.
    config.lexical_store = lexical_store::FullText{"fulltext"};
    EXPECT_EQ(infer_legacy_metadata_store_path("corpus.json", config),
              fs::path("./item_meta.sqlite"));
    // The root has no folder above it, although std::filesystem returns "/" as its own parent. The
    // result must be empty, not /item_meta.sqlite, and the memory vector store set next has no
    // path to fall back on.
    config.lexical_store = lexical_store::FullText{"/"};
    config.vector_store = vector_store::Memory{8};
    EXPECT_EQ(infer_legacy_metadata_store_path("corpus.json", config), std::nullopt);
}

}  // namespace
}  // namespace razuvod::rag
