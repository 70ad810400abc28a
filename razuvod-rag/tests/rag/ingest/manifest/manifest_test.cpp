/*
 * Checks the manifest that maps file paths to a size, a modification time in milliseconds and
 * document ids. The JSON form is tested first, with the place and wording of read errors, then
 * loading and saving on disk, fingerprints of real files, and last the comparison of a manifest
 * with the current entries. Reconciling changes the manifest in place and returns what to remove
 * and ingest, so repeated calls in one test build on the state the earlier call left.
 */
#include "rag/ingest/manifest/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "json/read_text.hpp"
#include "rag/read_cases.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag::ingest {
namespace {

using json::ReadErrorKind;

TEST(ManifestTest, ReadsAndWritesTheManifest) {
    // An empty doc_ids list is still written as []. An entry without that member would make the
    // whole file load as Legacy.
    testing::expect_round_trip(
        Manifest{{{"/docs/a.md", Entry{12, 1700000000000, {"a#0", "a#1"}}},
                  {"/docs/b.pdf", Entry{0, -5, {}}}}},
        R"({"files":{"/docs/a.md":{"size":12,"mtime_ms":1700000000000,"doc_ids":["a#0","a#1"]},"/docs/b.pdf":{"size":0,"mtime_ms":-5,"doc_ids":[]}}})");
    testing::expect_round_trip(Manifest{}, R"({"files":{}})");
    // Only doc_ids may be left out. Unknown members are skipped, member order is free, and an
    // array in field order stands for the object, so [3,4] is size 3 and mtime_ms 4.
    const struct {
        std::string_view text;
        Entry expected;
    } entries[] = {
        {R"({"size":3,"mtime_ms":4})", Entry{3, 4, {}}},
        {R"({"doc_ids":["x"],"mtime_ms":4,"size":3,"other":true})", Entry{3, 4, {"x"}}},
        {"[3,4]", Entry{3, 4, {}}},
        {R"([3,4,["x"]])", Entry{3, 4, {"x"}}},
    };
    for (const auto& c : entries) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_TRUE(testing::read_both<Entry>(c.text) == c.expected);
    }
    // The array form works at both levels: the outer array holds the files map, the inner one an
    // entry.
    EXPECT_TRUE(testing::read_both<Manifest>(R"([{"a":[1,2]}])") ==
                (Manifest{{{"a", Entry{1, 2, {}}}}}));
}

TEST(ManifestTest, KeepsTheLaterEntryOfARepeatedPath) {
    // A path is a map key, so a repeat replaces the whole earlier entry, while a repeated field
    // inside an entry is refused. Here "a" ends with size 3 and id "n", and nothing of its first
    // entry stays.
    const auto read = json::read_text<Manifest>(
        R"({"files":{"a":{"size":1,"mtime_ms":1},"b":{"size":2,"mtime_ms":2},"a":{"size":3,"mtime_ms":3,"doc_ids":["n"]}}})");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_TRUE(*read == (Manifest{{{"a", Entry{3, 3, {"n"}}}, {"b", Entry{2, 2, {}}}}}));
    // An error in the later entry is placed where it stands.
    testing::expect_read_error<Manifest>(
        {R"({"files":{"a":{"size":1,"mtime_ms":1},"a":{"size":-3,"mtime_ms":3}}})",
         ReadErrorKind::InvalidValue, "invalid value: integer `-3`, expected u64", "-3", true});
}

TEST(ManifestTest, RefusesWhatItCannotRead) {
    // The fourth value is the text at which the error must be placed: the opening brace or bracket
    // for a missing field or a wrong length, the second occurrence for a duplicate, and the bad
    // value itself for a wrong type. A null doc_ids is an error although an absent one is not. [1]
    // fails for lack of mtime_ms, yet the message counts all 3 elements.
    const testing::ErrorCase cases[] = {
        {R"({"files":{"a":{"size":1}}})", ReadErrorKind::MissingField, "missing field `mtime_ms`",
         R"({"size")"},
        {R"({"files":{"a":{"size":1,"mtime_ms":2,"size":3}}})", ReadErrorKind::DuplicateMember,
         "duplicate field `size`", R"("size":3)", true},
        {R"({"files":{},"files":{}})", ReadErrorKind::DuplicateMember, "duplicate field `files`",
         R"("files":{}})", true},
        {R"({"other":{}})", ReadErrorKind::MissingField, "missing field `files`", "{"},
        {R"({"files":[]})", ReadErrorKind::InvalidType, "invalid type: sequence, expected a map",
         "[]"},
        {R"({"files":{"a":{"size":1.5,"mtime_ms":2}}})", ReadErrorKind::InvalidType,
         "invalid type: floating point `1.5`, expected u64", "1.5"},
        {R"({"files":{"a":{"size":1,"mtime_ms":2.5}}})", ReadErrorKind::InvalidType,
         "invalid type: floating point `2.5`, expected i64", "2.5"},
        {R"({"files":{"a":{"size":1,"mtime_ms":2,"doc_ids":null}}})", ReadErrorKind::InvalidType,
         "invalid type: null, expected a sequence", "null"},
        {R"({"files":{"a":{"size":1,"mtime_ms":2,"doc_ids":["x",3]}}})", ReadErrorKind::InvalidType,
         "invalid type: integer `3`, expected a string", "3]"},
        {R"({"files":{"a":[1]}})", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct Entry with 3 elements", "[1]"},
        {R"({"files":{"a":[1,2,[],4]}})", ReadErrorKind::InvalidLength,
         "invalid length 4, expected fewer elements in array", "[1,"},
        {"[]", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct Manifest with 1 elements", "["},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<Manifest>(c);
    }
}

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller reads the file. Existing content is replaced.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets the file's modification time to `seconds` and `nanoseconds` after the epoch.
void set_mtime(const fs::path& path, std::time_t seconds, long nanoseconds) {
    // The first element is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    // A fatal assertion returns from this helper only, and the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ManifestTest, LoadingTellsTheFormatItFound) {
    const test_support::TempDir dir("razuvod-manifest");
    const fs::path path = dir.path() / "manifest.json";
    EXPECT_EQ(Manifest::load_with_format(path).format, ManifestFormat::Missing);
    // A folder where the file should be cannot be read either.
    fs::create_directory(dir.path() / "folder.json");
    EXPECT_EQ(Manifest::load_with_format(dir.path() / "folder.json").format,
              ManifestFormat::Missing);

    const Manifest one{{{"/d/a.txt", Entry{3, 4, {"/d/a.txt"}}}}};
    // Legacy covers text that does not parse, a files member that is no map, and entries without
    // doc_ids or in array form, even though the JSON reader accepts such entries. Their content is
    // not taken over: the manifest comes back empty. An entry with doc_ids but no size still
    // counts as Current, also with an empty manifest.
    const struct {
        std::string_view text;
        ManifestFormat format;
        Manifest manifest;
    } cases[] = {
        {"{}", ManifestFormat::Legacy, {}},
        {"not json", ManifestFormat::Legacy, {}},
        {R"({"files":[]})", ManifestFormat::Legacy, {}},
        {R"({"files":{"/d/a.txt":{"size":3,"mtime_ms":4}}})", ManifestFormat::Legacy, {}},
        {R"({"files":{"/d/a.txt":[3,4,["x"]]}})", ManifestFormat::Legacy, {}},
        {R"({"files":{"/d/a.txt":{"mtime_ms":4,"doc_ids":[]}}})", ManifestFormat::Current, {}},
        {R"({"files":{}})", ManifestFormat::Current, {}},
        {R"({"files":{"/d/a.txt":{"size":3,"mtime_ms":4,"doc_ids":["/d/a.txt"],"x":1}}})",
         ManifestFormat::Current, one},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        write_file(path, c.text);
        const LoadedManifest loaded = Manifest::load_with_format(path);
        EXPECT_EQ(loaded.format, c.format);
        EXPECT_TRUE(loaded.manifest == c.manifest);
    }
}

TEST(ManifestTest, SavingReplacesTheFileInTheCurrentFormat) {
    const test_support::TempDir dir("razuvod-manifest");
    // The "corpus" folder does not exist yet, so saving has to create it.
    const fs::path path = dir.path() / "corpus" / "manifest.json";
    const Manifest manifest{{{"/d/a.txt", Entry{3, 4, {"/d/a.txt"}}}, {"/d/b.md", Entry{}}}};
    ASSERT_TRUE(manifest.save(path).has_value());
    const LoadedManifest loaded = Manifest::load_with_format(path);
    EXPECT_EQ(loaded.format, ManifestFormat::Current);
    EXPECT_TRUE(loaded.manifest == manifest);
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // This pins the indented layout and the member order, which comparing the loaded manifest
    // alone would not notice.
    EXPECT_NE(text.find("\n  \"files\": {\n    \"/d/a.txt\": {\n      \"size\": 3,"),
              std::string::npos)
        << text;
    // Nothing but the manifest is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1);

    // A file where its folder should be fails the save.
    write_file(dir.path() / "blocked", "");
    EXPECT_FALSE(manifest.save(dir.path() / "blocked" / "manifest.json").has_value());
}

TEST(ManifestTest, FingerprintIsTheSizeAndTheWholeMilliseconds) {
    const test_support::TempDir dir("razuvod-manifest");
    const fs::path path = dir.path() / "a.txt";
    write_file(path, "12345");
    // 123'999'999 ns is just short of 124 ms. The fraction is cut off, not rounded, so the
    // expected time ends in 123.
    set_mtime(path, 1'700'000'000, 123'999'999);
    EXPECT_EQ(*fingerprint(path), (Entry{5, 1'700'000'000'123, {}}));
    // A symbolic link gives its target's fingerprint.
    fs::create_symlink(path, dir.path() / "link.txt");
    EXPECT_EQ(*fingerprint(dir.path() / "link.txt"), (Entry{5, 1'700'000'000'123, {}}));
    // Before the epoch is 0.
    set_mtime(path, -5, 0);
    // Five seconds before the epoch would be -5000 ms, but a fingerprint stops at 0, whereas JSON
    // may hold a negative time.
    EXPECT_EQ(fingerprint(path)->mtime_ms, 0);
    EXPECT_FALSE(fingerprint(dir.path() / "missing.txt").has_value());
}

TEST(ManifestTest, AMillisecondOfModificationTimeIsAChangeLessIsNot) {
    const test_support::TempDir dir("razuvod-manifest");
    const fs::path path = dir.path() / "a.txt";
    write_file(path, "same");
    set_mtime(path, 1'700'000'000, 5'000'000);
    Manifest manifest;
    // This first call only records the entry at 5 ms, as the baseline for the cases below.
    reconcile_manifest(manifest, {{path.native(), *fingerprint(path)}});
    // 5'999'999 ns is still 5 ms, so nothing changed. 6'000'000 is 6 ms and gets recorded. Going
    // back to 5 ms then differs from the recorded 6, so a file counts as changed when its time
    // differs, not only when it is newer.
    const struct {
        long nanoseconds;
        bool changed;
    } cases[] = {{5'999'999, false}, {6'000'000, true}, {5'000'000, true}};
    // Each case reconciles against the manifest the previous one left: the last moves back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nanoseconds);
        set_mtime(path, 1'700'000'000, c.nanoseconds);
        const ManifestReconciliation result =
            reconcile_manifest(manifest, {{path.native(), *fingerprint(path)}});
        EXPECT_EQ(result.to_ingest.contains(path.native()), c.changed);
    }
}

TEST(ManifestTest, ReconcilingFindsRemovedChangedAndNewFiles) {
    // Against the current entries below, "a" is gone, "b" has the same size and time, "c" is new,
    // and "d" differs only in its time, 4 against 5.
    Manifest manifest{
        {{"a", Entry{1, 1, {"a1", "a2"}}}, {"b", Entry{2, 2, {"b1"}}}, {"d", Entry{4, 4, {"d1"}}}}};
    const CurrentEntries current{
        {"b", Entry{2, 2, {"b1", "b2"}}}, {"c", Entry{3, 3, {"c1"}}}, {"d", Entry{4, 5, {"d2"}}}};
    const ManifestReconciliation result = reconcile_manifest(manifest, current);
    // Stale ids come from the old entries of removed and changed files, so "d" gives d1 and not
    // d2.
    EXPECT_EQ(result.stale_doc_ids, (std::vector<std::string>{"a1", "a2", "d1"}));
    EXPECT_EQ(result.to_ingest, (std::set<std::string>{"c", "d"}));
    // The new id b2 of the unchanged "b" is ignored here; only a slice reports such ids.
    EXPECT_TRUE(result.added_doc_ids.empty());
    // An unchanged file keeps what its entry recorded.
    EXPECT_TRUE(manifest == (Manifest{{{"b", Entry{2, 2, {"b1"}}},
                                       {"c", Entry{3, 3, {"c1"}}},
                                       {"d", Entry{4, 5, {"d2"}}}}}));
}

TEST(ManifestTest, ASliceLeavesOtherFilesAndAddsTheNewIdsOfAnUnchangedFile) {
    Manifest manifest{{{"a", Entry{1, 1, {"a1"}}}, {"b", Entry{2, 2, {"b1"}}}}};
    // "a" is missing from the slice, which does not mean that the file was removed. "b" is
    // unchanged but brings b2 besides the recorded b1.
    const CurrentEntries slice{{"b", Entry{2, 2, {"b2", "b1"}}}, {"c", Entry{3, 3, {"c1"}}}};
    const ManifestReconciliation result = reconcile_manifest_slice(manifest, slice);
    EXPECT_TRUE(result.stale_doc_ids.empty());
    EXPECT_EQ(result.to_ingest, (std::set<std::string>{"c"}));
    // Only the id not yet recorded is reported, and "b" stays out of to_ingest. In the manifest b2
    // goes after b1, although the slice lists it first.
    EXPECT_EQ(result.added_doc_ids, (std::set<std::string>{"b2"}));
    EXPECT_TRUE(manifest == (Manifest{{{"a", Entry{1, 1, {"a1"}}},
                                       {"b", Entry{2, 2, {"b1", "b2"}}},
                                       {"c", Entry{3, 3, {"c1"}}}}}));
    // A changed file in a slice is replaced as in a complete reconciliation.
    const ManifestReconciliation changed =
        reconcile_manifest_slice(manifest, {{"a", Entry{1, 9, {"a9"}}}});
    // The time went from 1 to 9, so the ids are replaced and not merged: a1 becomes stale and a9
    // stands alone.
    EXPECT_EQ(changed.stale_doc_ids, std::vector<std::string>{"a1"});
    EXPECT_EQ(changed.to_ingest, std::set<std::string>{"a"});
    EXPECT_EQ(manifest.files.at("a"), (Entry{1, 9, {"a9"}}));
}

}  // namespace
}  // namespace razuvod::rag::ingest
