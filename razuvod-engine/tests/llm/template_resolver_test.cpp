// The prompt template store: resolution order over the runtime root and the built-in texts, and
// seeding of the editable starting set.

#include "llm/template_resolver.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "llm/built_in_templates.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine::llm {
namespace {

namespace fs = std::filesystem;

// The first name has a built-in text written for the lightweight Japanese model as well as a
// general default; the model name below has no text of its own and so shows what the general rules
// give.
constexpr std::string_view SUMMARY_USER = "summary/transcript_default_user.txt";
constexpr std::string_view PROOFREAD_USER = "proofread/transcript_default_user.txt";
constexpr std::string_view OTHER_MODEL = "LLMOther";

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators keep blanks and line feeds, which formatted reading would skip. A
    // file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary and is closed at the end of this statement, so the bytes are in
    // the file before the caller resolves a template.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string built_in(std::string_view path) {
    // Takes the full path inside the built-in set, including prefixes such as "model_specific/" or
    // "defaults/"; value() throws for a path that is not there.
    return std::string(built_in_template_file(path).value());
}

std::string resolve(std::string_view model, std::string_view name) {
    // The built-in default is passed as the caller's fallback, so only names that have one may be
    // used here; for others value() throws.
    auto text = resolve_template_or_default(model, name, built_in_default_template(name).value());
    EXPECT_TRUE(text.has_value()) << text.error().debug_string();
    return text.value_or("<error>");
}

// Every file below `root`, as its relative path and size.
std::vector<std::pair<std::string, std::uintmax_t>> tree(const fs::path& root) {
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.emplace_back(fs::relative(entry.path(), root).string(), entry.file_size());
        }
    }
    // Directory iteration has no fixed order, so the list is sorted to be comparable with a
    // literal one. Directories themselves are not listed.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(TemplateResolver, WithoutARootTheBuiltInTextsAnswer) {
    // The expectations below hold only while no runtime root is set, so a root already present has
    // to stop the test here.
    ASSERT_TRUE(runtime_template_roots().empty());
    const std::string t10 =
        built_in("model_specific/LLMLightWeightJa/summary/transcript_default_user.txt");
    EXPECT_EQ(resolve(LIGHTWEIGHT_JA_MODEL, SUMMARY_USER), t10);
    // The default is the bare text variable, not the longer prompt that seeding writes under the
    // same name. A model without its own text therefore gets a different prompt before and after a
    // seeded root is set.
    EXPECT_EQ(resolve(OTHER_MODEL, SUMMARY_USER), "{{ text }}");
    EXPECT_EQ(resolve(OTHER_MODEL, "proofread/transcript_default_assistant_prefix.txt"), "");
    // The seeded prefix ends with a line feed, the default does not.
    const std::string prefix = built_in("summary/transcript_default_assistant_prefix.txt");
    EXPECT_EQ(resolve(OTHER_MODEL, "summary/multiple_default_assistant_prefix.txt") + "\n", prefix);
    EXPECT_TRUE(prefix.ends_with("。\n---\n"));
    // A name without a built-in default gives nothing here, and resolving it returns the fallback
    // the caller passed in.
    EXPECT_EQ(built_in_default_template("title/title_from_summary_user.txt"), std::nullopt);
    EXPECT_EQ(resolve_template_or_default(OTHER_MODEL, "title/title_from_summary_user.txt",
                                          "caller's title")
                  .value(),
              "caller's title");
    EXPECT_EQ(embedded_model_specific_template(OTHER_MODEL, SUMMARY_USER), std::nullopt);
    EXPECT_EQ(embedded_model_specific_template(LIGHTWEIGHT_JA_MODEL, SUMMARY_USER), t10);
}

TEST(TemplateResolver, TheBuiltInTextsKeepTheirRareCharacters) {
    // U+2F42 (KANGXI RADICAL SCRIPT) and U+2ED1 (CJK RADICAL LONG ONE), not their unified forms.
    EXPECT_NE(built_in("summary/transcript_default_user.txt").find("\u2f42字起こし"),
              std::string::npos);
    // The escapes name the exact code points. A look-alike character has other UTF-8 bytes, and
    // the search would not find the fragment.
    EXPECT_NE(built_in("summary/multiple_default_user.txt").find("\u2ed1時間"), std::string::npos);
    EXPECT_NE(built_in("model_specific/LLMLightWeightJa/summary/transcript_default_user.txt")
                  .find("冗\u2ed1な"),
              std::string::npos);
}

TEST(TemplateResolver, SeedingWritesTheStartingSetWithTheirExactBytes) {
    test_support::TempDir dir;
    ASSERT_TRUE(seed_templates_if_absent(dir.path()).has_value());
    const fs::path root = dir.path() / "templates";
    // Seeding creates the "templates" folder itself below the given directory. The sizes are in
    // bytes, so a changed line ending or character shows up here as well as in the comparison
    // below.
    EXPECT_EQ(tree(root),
              (std::vector<std::pair<std::string, std::uintmax_t>>{
                  {"model_specific/LLMLightWeightJa/summary/transcript_default_user.txt", 387},
                  {"rag/chat_answer_user.txt", 1955},
                  {"summary/multiple_default_assistant_prefix.txt", 299},
                  {"summary/multiple_default_system.txt", 105},
                  {"summary/multiple_default_user.txt", 488},
                  {"summary/transcript_default_assistant_prefix.txt", 299},
                  {"summary/transcript_default_system.txt", 105},
                  {"summary/transcript_default_user.txt", 791},
              }));
    // The loop visits only files that exist; it is the list above that proves none is missing.
    for (const auto& [path, size] : tree(root)) {
        EXPECT_EQ(read_bytes(root / path), built_in(path)) << path;
    }
}

TEST(TemplateResolver, SeededRootComesBeforeTheBuiltInTexts) {
    test_support::TempDir dir;
    ASSERT_TRUE(seed_templates_if_absent(dir.path()).has_value());
    const fs::path root = dir.path() / "templates";
    // The root is the "templates" folder, not the directory that was passed to seeding.
    set_runtime_template_root(root);
    EXPECT_EQ(runtime_template_roots(), std::vector<fs::path>{root});

    const fs::path model_file = root / "model_specific/LLMLightWeightJa" / SUMMARY_USER;
    write_bytes(model_file, "edited for the model");
    EXPECT_EQ(resolve(LIGHTWEIGHT_JA_MODEL, SUMMARY_USER), "edited for the model");
    const std::string t3 = built_in("summary/transcript_default_user.txt");
    EXPECT_EQ(resolve(OTHER_MODEL, SUMMARY_USER), t3);

    // The root-level file comes before the built-in model-specific text.
    fs::remove(model_file);
    // A built-in text for this very model exists, as the test without a root shows, but any
    // matching file in the root is preferred to it.
    EXPECT_EQ(resolve(LIGHTWEIGHT_JA_MODEL, SUMMARY_USER), t3);
}

TEST(TemplateResolver, RootAndModelSpecificFilesOverrideTheDefault) {
    test_support::TempDir dir;
    set_runtime_template_root(dir.path());
    write_bytes(dir.path() / PROOFREAD_USER, "root {{ text }}");
    EXPECT_EQ(resolve("A", PROOFREAD_USER), "root {{ text }}");
    EXPECT_EQ(resolve("B", PROOFREAD_USER), "root {{ text }}");

    // A file for model A must change nothing for B, which goes on to the file at the root.
    write_bytes(dir.path() / "model_specific/A" / PROOFREAD_USER, "only A");
    EXPECT_EQ(resolve("A", PROOFREAD_USER), "only A");
    EXPECT_EQ(resolve("B", PROOFREAD_USER), "root {{ text }}");

    // A directory named like a template is skipped.
    fs::create_directories(dir.path() / "model_specific/B" / PROOFREAD_USER);
    EXPECT_EQ(resolve("B", PROOFREAD_USER), "root {{ text }}");
    // The file has to go first, because a directory cannot be created where a regular file of that
    // name exists. With directories in both places, the search passes over the whole root and ends
    // at the built-in default.
    fs::remove(dir.path() / PROOFREAD_USER);
    fs::create_directories(dir.path() / PROOFREAD_USER);
    EXPECT_EQ(resolve("B", PROOFREAD_USER),
              built_in("defaults/proofread/transcript_default_user.txt"));
}

TEST(TemplateResolver, AnUnreadableFileFailsWithoutFallingBack) {
    test_support::TempDir dir;
    set_runtime_template_root(dir.path());
    write_bytes(dir.path() / PROOFREAD_USER, "a readable root file");
    // The byte 0xFF never occurs in UTF-8. A readable root file and a caller's default are both at
    // hand, so the error shows that neither is used once a more specific file is found but cannot
    // be read.
    write_bytes(dir.path() / "model_specific/A" / PROOFREAD_USER, "\xff\xfe not UTF-8");

    auto text = resolve_template_or_default("A", PROOFREAD_USER, "default");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().error().to_string(), "stream did not contain valid UTF-8");
}

TEST(TemplateResolver, SeedingLeavesAnExistingTemplatesPathAlone) {
    // What exists at the path does not matter, be it an empty folder or a plain file: seeding
    // reports success and writes nothing.
    for (const bool as_file : {false, true}) {
        test_support::TempDir dir;
        const fs::path templates = dir.path() / "templates";
        if (as_file) {
            write_bytes(templates, "");
        } else {
            fs::create_directory(templates);
        }
        ASSERT_TRUE(seed_templates_if_absent(dir.path()).has_value());
        EXPECT_EQ(fs::is_regular_file(templates), as_file);
        if (!as_file) {
            EXPECT_TRUE(fs::is_empty(templates));
        }
    }
}

// Seeds in a child process whose files may not grow past 300 bytes: the first file (299 bytes)
// is written, the third (488 bytes) fails. Returns the child's exit code: 0 when seeding
// reported the failure.
int seed_with_file_size_limit(const fs::path& directory) {
    // The limit applies to a whole process and its lowered hard value cannot normally be raised
    // again, so it is set in a child and the test process keeps its own.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 300 bytes. With SIGXFSZ ignored, a write past the
        // limit returns an error that seeding can report; by default the signal would end the
        // child.
        const rlimit limit{300, 300};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        ::_exit(seed_templates_if_absent(directory).has_value() ? 1 : 0);
    }
    int status = 0;
    // -1 covers a failed fork or wait and a child ended by a signal. It differs from the child's
    // own codes: 1 when seeding unexpectedly succeeded, 2 when the limit could not be set.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(TemplateResolver, SeedingThatFailsHalfWayIsNotRetried) {
    test_support::TempDir dir;
    ASSERT_EQ(seed_with_file_size_limit(dir.path()), 0);

    const fs::path templates = dir.path() / "templates";
    // Nothing of the third file remains, not even its first 300 bytes, and no file after it was
    // tried successfully.
    const auto written = tree(templates);
    EXPECT_EQ(written, (std::vector<std::pair<std::string, std::uintmax_t>>{
                           {"summary/multiple_default_assistant_prefix.txt", 299},
                           {"summary/multiple_default_system.txt", 105},
                       }));
    // This process has no such limit, so the missing files could be written now. They are not,
    // because the "templates" folder already exists, and that alone makes seeding do nothing.
    ASSERT_TRUE(seed_templates_if_absent(dir.path()).has_value());
    EXPECT_EQ(tree(templates), written);
}

}  // namespace
}  // namespace razuvod::engine::llm
