// The corpus searcher's source ingestion over a real vector-only pipeline (memory vectors,
// SQLite metadata, MockEmbedder), with files in a temporary folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/tree.hpp"
#include "log/testing/log_capture.hpp"
#include "rag/embedding/mock_embedder.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/ingest/manifest/manifest.hpp"
#include "rag/ingest/source/dir_with_exts_source.hpp"
#include "rag/pipeline/rag_pipeline.hpp"
#include "rag/reranker/mock_reranker.hpp"
#include "rag/searcher/doc_meta_store.hpp"
#include "rag/searcher/rag_corpus_searcher.hpp"
#include "rag/store/memory_store.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

namespace fs = std::filesystem;
using ingest::Manifest;
using ingest::ManifestFormat;
using test_support::ok;

// The memory store and the embedder are both built with this size and must agree on it, since the
// vectors of one are stored in the other.
constexpr std::size_t DIM = 8;

// MockEmbedder's vectors, or a failure while `failing` is set.
class SwitchableEmbedder final : public Embedder {
  public:
    // The flag is shared because the embedder ends up inside the pipeline, where a test could not
    // reach it; changing the flag takes effect at the next embed call.
    explicit SwitchableEmbedder(std::shared_ptr<bool> failing) : failing_(std::move(failing)) {}
    Result<std::vector<std::vector<float>>> embed(
        std::span<const std::string_view> texts) override {
        if (*failing_) {
            return fail(RagError::embedder("embedder offline"));
        }
        return mock_.embed(texts);
    }
    std::size_t dim() const override { return DIM; }
    std::optional<std::size_t> preferred_batch() const override { return std::nullopt; }

  private:
    std::shared_ptr<bool> failing_;
    MockEmbedder mock_{DIM, 100};
};

// The pipeline's calls as "delete a,b", "list" and "ingest a,b", passed on to the real one.
class RecordingRetriever final : public RagRetriever {
  public:
    RecordingRetriever(std::unique_ptr<RagRetriever> inner,
                       std::shared_ptr<std::vector<std::string>> calls)
        : inner_(std::move(inner)), calls_(std::move(calls)) {}

    Result<void> ensure_created() override { return inner_->ensure_created(); }
    Result<void> ingest(std::vector<Document> documents) override {
        // The ids must be read before the documents are moved on. A call is therefore recorded
        // even if the pipeline then fails.
        record_ingest(documents);
        return inner_->ingest(std::move(documents));
    }
    // A slice is recorded as an ingest: what reaches the stores is the same.
    Result<void> ingest_slice(std::vector<Document> documents) override {
        record_ingest(documents);
        return inner_->ingest_slice(std::move(documents));
    }
    Result<void> update_index() override {
        calls_->push_back("index");
        return inner_->update_index();
    }
    Result<std::vector<Hit>> retrieve(std::string_view query, std::size_t k) override {
        return inner_->retrieve(query, k);
    }
    Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids) override {
        record("delete", {doc_ids.begin(), doc_ids.end()});
        return inner_->delete_by_doc_ids(doc_ids);
    }
    Result<DocIdSet> list_doc_ids() override {
        calls_->push_back("list");
        return inner_->list_doc_ids();
    }

  private:
    void record_ingest(const std::vector<Document>& documents) {
        std::vector<std::string> ids;
        for (const Document& document : documents) {
            ids.push_back(document.id);
        }
        record("ingest", ids);
    }
    // Ids are mostly file paths, so just the last path component is kept and the expected text
    // does not depend on the temporary folder: two ids ending in /a.txt and /b.txt give "ingest
    // a.txt,b.txt". An id without a folder, such as "note", stays as it is.
    void record(std::string_view what, const std::vector<std::string>& ids) {
        std::string call(what);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            call += (i == 0 ? " " : ",") + fs::path(ids[i]).filename().string();
        }
        calls_->push_back(std::move(call));
    }

    std::unique_ptr<RagRetriever> inner_;
    std::shared_ptr<std::vector<std::string>> calls_;
};

// Documents it was given, handed over as a copy each time.
struct MemorySource {
    std::vector<Document> documents;
    Result<std::vector<Document>> load_documents() { return documents; }
};

class SourceIngestionTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        fs::create_directories(files_);
        // As corpus preparation leaves it.
        fs::create_directories(manifest_.parent_path());
        // An empty object is not the current manifest format, so the first run with skipping
        // enabled ingests the whole source and logs why.
        std::ofstream(manifest_) << "{}";
    }

    // A searcher over fresh stores; `generation` names stores of their own (a wiped corpus).
    RagCorpusSearcher searcher(bool skip_existing = true, int generation = 0) {
        RagConfig config;
        config.ingest_skip_existing = skip_existing;
        config.ingest_manifest_path = manifest_.native();
        config.metadata_store = metadata_store::Sqlite{metadata_file(generation).native()};
        using Pipeline = RagPipeline<MemoryStore>;
        // Vectors live in memory and start empty on each call, while the SQLite file of a
        // generation survives from one searcher to the next. A test that wants both stores empty
        // has to pass a new generation.
        auto pipeline = std::make_unique<Pipeline>(Pipeline::Parts{
            .vectors = std::make_unique<MemoryStore>(DIM),
            .metadata = SqliteItemMetadataStore(metadata_file(generation)),
            .embedder = std::make_unique<SwitchableEmbedder>(failing_),
            .reranker = std::make_unique<MockReranker>(),
            .chunker = RagConfig::defaults().chunker,
        });
        auto recording = std::make_unique<RecordingRetriever>(std::move(pipeline), calls_);
        // The pointer is taken before ownership moves to the searcher. It refers to the searcher
        // built last and is valid while that one lives, so stored_ids must be called before it is
        // destroyed.
        retriever_ = recording.get();
        return RagCorpusSearcher(config, std::move(recording));
    }

    fs::path metadata_file(int generation = 0) const {
        return dir_.path() / ("item_meta" + std::to_string(generation) + ".sqlite");
    }

    // The ids the last searcher's stores hold, in byte order, without recording the call.
    std::vector<std::string> stored_ids() {
        const DocIdSet ids = ok(retriever_->list_doc_ids());
        // Removes the "list" that the call above has just recorded, so looking into the stores
        // does not disturb the expected calls.
        calls_->pop_back();
        std::vector<std::string> names;
        for (const std::string& id : ids) {
            names.push_back(fs::path(id).filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    // Writes the file `name` and answers its path text.
    std::string write(const std::string& name, std::string_view text) {
        const fs::path path = files_ / name;
        // Binary mode writes the bytes unchanged, so the file size equals the text length that
        // tests expect in the manifest. The temporary stream is closed at the end of this
        // statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path.native();
    }

    // source_path ties a document to its file in the manifest, and several documents may name the
    // same path, as the pages of a PDF do. source_id is what ends up in the doc meta store.
    static Document document(const std::string& id, const std::string& path,
                             std::optional<std::int64_t> source_id = 7) {
        json::Tree metadata = json::Tree::object();
        metadata["source_path"] = path;
        if (source_id) {
            metadata["source_id"] = *source_id;
        }
        return Document{id, "text of " + id, DocumentMetadata(std::move(metadata))};
    }
    // The one document of a file, its id its path.
    Document file_document(const std::string& name, std::string_view text = "content") {
        const std::string path = write(name, text);
        return document(path, path);
    }

    // Leaves the shared vector empty, so the next expectation covers the calls made since this
    // one. Tests call it without using the result just to drop the calls of their setup.
    std::vector<std::string> take_calls() { return std::exchange(*calls_, {}); }

    // Also checks that the file is in the current format, so it is for use after a run has saved a
    // manifest, not on the initial "{}".
    Manifest manifest() const {
        const ingest::LoadedManifest loaded = Manifest::load_with_format(manifest_);
        EXPECT_EQ(loaded.format, ManifestFormat::Current);
        return loaded.manifest;
    }
    // A manifest replaced by a new file gets another inode even when its text is the same, so
    // comparing inodes shows a rewrite that comparing text would miss.
    ino_t manifest_inode() const {
        struct stat info {};
        EXPECT_EQ(::stat(manifest_.c_str(), &info), 0);
        return info.st_ino;
    }
    std::string manifest_text() const {
        std::ifstream in(manifest_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test_support::TempDir dir_{"razuvod-rag-ingestion"};
    // Members are initialised in declaration order, so dir_ has to stand before the two paths
    // built from it.
    fs::path files_ = dir_.path() / "files";
    fs::path manifest_ = dir_.path() / ".razuvod_rag" / "manifest.json";
    std::shared_ptr<bool> failing_ = std::make_shared<bool>(false);
    RagRetriever* retriever_ = nullptr;
    std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(SourceIngestionTest, FirstRunIngestsEverythingAndAnUnchangedRerunNothing) {
    MemorySource source{{file_document("a.txt", "alpha"), file_document("b.txt", "bravo")}};
    RagCorpusSearcher s = searcher();
    EXPECT_EQ(ok(s.ingest_source(source)), 2u);
    // There is no "list" before the ingest: with no file recorded yet, there is nothing whose
    // presence in the stores needs checking.
    EXPECT_EQ(take_calls(), std::vector<std::string>{"ingest a.txt,b.txt"});
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Info);
    EXPECT_EQ(logged[0].message,
              "RAGマニフェストの形式が古いため、このソースを1回だけ全量再インジェストします");
    const std::string a = (files_ / "a.txt").native();
    // The entry holds the size, the modification time and the document ids of the file; 5 is the
    // length of "alpha".
    EXPECT_EQ(manifest().files.at(a), (ingest::Entry{5, ok(ingest::fingerprint(a)).mtime_ms, {a}}));
    EXPECT_EQ(manifest().files.size(), 2u);
    EXPECT_EQ(searcher::load_doc_meta_store(searcher::doc_meta_store_path(manifest_)),
              (searcher::DocMetaStoreFile{1, {{a, 7}, {(files_ / "b.txt").native(), 7}}}));

    const ino_t inode = manifest_inode();
    EXPECT_EQ(ok(s.ingest_source(source)), 0u);
    // Unchanged files are not taken on trust from the manifest: the stores are asked once whether
    // the recorded ids are still there, and nothing is ingested when they are.
    EXPECT_EQ(take_calls(), std::vector<std::string>{"list"});
    EXPECT_EQ(manifest_inode(), inode);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(SourceIngestionTest, AnEditedFileIsReplacedAndADeletedOneRemoved) {
    MemorySource source{{file_document("a.txt", "alpha"), file_document("b.txt", "bravo"),
                         file_document("c.txt", "charlie")}};
    RagCorpusSearcher s = searcher();
    ASSERT_EQ(ok(s.ingest_source(source)), 3u);
    take_calls();

    // The new text has 13 bytes instead of 5, so the change shows in the size even if both writes
    // fall into the same clock tick.
    write("a.txt", "alpha, edited");
    fs::remove(files_ / "b.txt");
    source.documents.erase(source.documents.begin() + 1);
    EXPECT_EQ(ok(s.ingest_source(source)), 1u);
    // Deleting comes before ingesting because the new a.txt has the same document id as the old
    // one; the other way round would delete the new text. The removed b.txt is listed ahead of the
    // edited a.txt, and the "list" is for the unchanged c.txt.
    EXPECT_EQ(take_calls(),
              (std::vector<std::string>{"delete b.txt,a.txt", "list", "ingest a.txt"}));
    const Manifest after = manifest();
    EXPECT_EQ(after.files.size(), 2u);
    EXPECT_EQ(after.files.at((files_ / "a.txt").native()).size, 13u);
    EXPECT_FALSE(after.files.contains((files_ / "b.txt").native()));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"a.txt", "c.txt"}));

    // A deletion alone ingests nothing.
    fs::remove(files_ / "c.txt");
    source.documents.pop_back();
    EXPECT_EQ(ok(s.ingest_source(source)), 0u);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"delete c.txt", "list"}));
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(manifest().files.size(), 1u);
}

TEST_F(SourceIngestionTest, NoDocumentsRemoveEveryRecordedFile) {
    MemorySource source{{file_document("a.txt"), file_document("b.txt")}};
    RagCorpusSearcher s = searcher();
    ASSERT_EQ(ok(s.ingest_source(source)), 2u);
    take_calls();
    MemorySource empty;
    EXPECT_EQ(ok(s.ingest_source(empty)), 0u);
    // The default scope takes the source as the whole corpus, so an empty one means that both
    // files are gone. No recorded file is left to check, hence no "list".
    EXPECT_EQ(take_calls(), std::vector<std::string>{"delete a.txt,b.txt"});
    EXPECT_TRUE(manifest().files.empty());
    EXPECT_TRUE(stored_ids().empty());
}

TEST_F(SourceIngestionTest, WipedStoresAreFilledAgainFromUnchangedFiles) {
    MemorySource source{{file_document("a.txt"), file_document("b.txt")}};
    {
        RagCorpusSearcher s = searcher();
        ASSERT_EQ(ok(s.ingest_source(source)), 2u);
    }
    take_calls();
    // Generation 1 has empty stores of its own, while the files and the manifest stay as the first
    // searcher left them.
    RagCorpusSearcher wiped = searcher(true, 1);
    const ino_t inode = manifest_inode();
    EXPECT_EQ(ok(wiped.ingest_source(source)), 2u);
    // The manifest calls both files unchanged, but the listing shows that their ids are not
    // stored, so they are ingested again. Nothing is there to delete.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"list", "ingest a.txt,b.txt"}));
    // The entries come out the same as those on disk, so the manifest is not written again.
    EXPECT_EQ(manifest_inode(), inode);
}

TEST_F(SourceIngestionTest, DocumentsWithoutASourcePathAreIngestedEveryRun) {
    // Without a source path there is no file whose size and time could be compared, so no run can
    // decide that this document is unchanged.
    Document loose{"note", "a note", DocumentMetadata()};
    MemorySource source{{file_document("a.txt"), loose}};
    RagCorpusSearcher s = searcher();
    ASSERT_EQ(ok(s.ingest_source(source)), 2u);
    take_calls();
    EXPECT_EQ(ok(s.ingest_source(source)), 1u);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"list", "ingest note"}));
}

TEST_F(SourceIngestionTest, WithoutSkippingEveryDocumentIsIngestedAndNoManifestKept) {
    MemorySource source{{file_document("a.txt"), file_document("b.txt")}};
    RagCorpusSearcher s = searcher(false);
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(ok(s.ingest_source(source)), 2u);
    }
    // With skipping off, the stores are neither listed nor cleared of old ids: the documents go
    // straight to the pipeline on both runs.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"ingest a.txt,b.txt", "ingest a.txt,b.txt"}));
    EXPECT_EQ(manifest_text(), "{}");
    // The source ids are saved even though the manifest is left alone, since searching needs them
    // either way.
    EXPECT_EQ(searcher::load_doc_meta_store(searcher::doc_meta_store_path(manifest_))
                  .doc_source_ids.size(),
              2u);
}

TEST_F(SourceIngestionTest, AFileThatVanishedAfterLoadingIsIngestedButNotRecorded) {
    int generation = 0;
    for (const IngestScope scope : {IngestScope::Complete, IngestScope::Partial}) {
        SCOPED_TRACE(scope == IngestScope::Complete ? "complete" : "partial");
        // Each scope starts from a manifest without entries and from new stores, so the second
        // pass cannot profit from the first.
        std::ofstream(manifest_) << "{}";
        MemorySource source{{file_document("a.txt"), file_document("b.txt")}};
        RagCorpusSearcher s = searcher(true, generation++);
        ASSERT_EQ(ok(s.ingest_source(source, scope)), 2u);
        take_calls();
        // Its documents were loaded, but its metadata can no longer be read.
        fs::remove(files_ / "b.txt");
        EXPECT_EQ(ok(s.ingest_source(source, scope)), 1u);
        // b.txt was recorded by the first run, so its old document is deleted and the loaded one
        // ingested. Without a size and time it gets no manifest entry, and a later run will treat
        // it as new.
        EXPECT_EQ(take_calls(), (std::vector<std::string>{"delete b.txt", "list", "ingest b.txt"}));
        EXPECT_FALSE(manifest().files.contains((files_ / "b.txt").native()));
        EXPECT_EQ(manifest().files.size(), 1u);
    }
}

TEST_F(SourceIngestionTest, AFailedIngestionLeavesTheManifestForTheNextRun) {
    MemorySource source{{file_document("a.txt")}};
    RagCorpusSearcher s = searcher();
    ASSERT_EQ(ok(s.ingest_source(source)), 1u);
    source.documents.push_back(file_document("b.txt"));
    source.documents.push_back(file_document("c.txt"));
    // The manifest records a.txt alone at this point; b.txt and c.txt are added to the source but
    // not yet ingested.
    const std::string before = manifest_text();
    const ino_t inode = manifest_inode();
    *failing_ = true;
    const Result<std::size_t> failed = s.ingest_source(source);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().to_string().find("embedder offline"), std::string::npos);
    // The manifest must not change before the documents are stored. If b.txt and c.txt were
    // recorded despite the failure, it would claim documents that never reached the stores.
    EXPECT_EQ(manifest_text(), before);
    EXPECT_EQ(manifest_inode(), inode);

    *failing_ = false;
    take_calls();
    EXPECT_EQ(ok(s.ingest_source(source)), 2u);
    // The retry deletes nothing, because the failed files were not recorded, and a.txt is found
    // stored and skipped.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"list", "ingest b.txt,c.txt"}));
    EXPECT_EQ(manifest().files.size(), 3u);
}

TEST_F(SourceIngestionTest, AManifestThatCannotBeSavedIsAWarning) {
    // A file where the manifest's folder should be.
    manifest_ = dir_.path() / "blocked" / "manifest.json";
    // A regular file stands where a folder is needed, so nothing can be created below it.
    // manifest_ is changed before searcher() is called, since that copies the path into the
    // configuration.
    std::ofstream(dir_.path() / "blocked") << "";
    MemorySource source{{file_document("a.txt")}};
    RagCorpusSearcher s = searcher();
    // The documents are stored and counted although neither bookkeeping file can be written.
    EXPECT_EQ(ok(s.ingest_source(source)), 1u);
    std::vector<std::string> warnings;
    for (const auto& event : events()) {
        if (event.level == log::Level::Warn) {
            warnings.push_back(event.message);
        }
    }
    // The order shows that source ids are saved before the manifest, and that a failure of the
    // first save does not prevent the attempt at the second.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Failed to save the RAG document metadata store",
                                                  "Failed to save the RAG ingest manifest"}));
}

// 45 files, each of one document, in slices of 20, 20 and 5.
std::vector<MemorySource> slices(const std::vector<Document>& documents) {
    std::vector<MemorySource> out;
    for (std::size_t start = 0; start < documents.size(); start += 20) {
        // The minimum keeps the last slice inside the vector: from 40 it ends at 45 instead of 60.
        const auto end = documents.begin() + std::min(start + 20, documents.size());
        out.push_back({{documents.begin() + start, end}});
    }
    return out;
}

TEST_F(SourceIngestionTest, SlicesOfAFolderAreAllKeptWhereWholeSourcesReplaceEachOther) {
    std::vector<Document> documents;
    for (int i = 0; i < 45; ++i) {
        documents.push_back(file_document(fmt::format("f{:02}.txt", i)));
    }
    {
        RagCorpusSearcher s = searcher();
        for (MemorySource& slice : slices(documents)) {
            ASSERT_TRUE(s.ingest_source(slice, IngestScope::Partial).has_value());
        }
        EXPECT_EQ(stored_ids().size(), 45u);
        EXPECT_EQ(manifest().files.size(), 45u);
        // A rerun of the slices finds everything stored.
        take_calls();
        for (MemorySource& slice : slices(documents)) {
            EXPECT_EQ(ok(s.ingest_source(slice, IngestScope::Partial)), 0u);
        }
        // Each slice asks the stores once, so three slices make three listings and no ingest.
        EXPECT_EQ(take_calls(), (std::vector<std::string>{"list", "list", "list"}));
    }
    // Each slice taken as the whole folder removes the ones before it.
    std::ofstream(manifest_) << "{}";
    RagCorpusSearcher complete = searcher(true, 1);
    for (MemorySource& slice : slices(documents)) {
        ASSERT_TRUE(complete.ingest_source(slice).has_value());
    }
    // The slice from 40 to 44 came last and had its five files kept, while the 40 files before it
    // were removed as missing from the source.
    EXPECT_EQ(stored_ids().size(), 5u);
    EXPECT_EQ(manifest().files.size(), 5u);
}

TEST_F(SourceIngestionTest, AFileSplitOverTwoSlicesIsStoredWhole) {
    const std::string path = write("long.pdf", "pages");
    std::vector<Document> pages;
    for (int page = 1; page <= 5; ++page) {
        // All five pages name one path but have ids of their own, so the manifest has a single
        // entry listing five documents.
        pages.push_back(document(path + "::page:" + std::to_string(page), path));
    }
    MemorySource first{{pages.begin(), pages.begin() + 3}};
    MemorySource second{{pages.begin() + 3, pages.end()}};
    RagCorpusSearcher s = searcher();
    EXPECT_EQ(ok(s.ingest_source(first, IngestScope::Partial)), 3u);
    // The file is already recorded and unchanged, so the path alone cannot decide. Pages 4 and 5
    // are missing from the entry's ids, so they are ingested and added to pages 1 to 3 instead of
    // replacing them.
    EXPECT_EQ(ok(s.ingest_source(second, IngestScope::Partial)), 2u);
    EXPECT_EQ(stored_ids().size(), 5u);
    EXPECT_EQ(manifest().files.at(path).doc_ids.size(), 5u);
    take_calls();
    // The slices are repeated in reverse order, to show that either part of the file is recognised
    // on its own.
    EXPECT_EQ(ok(s.ingest_source(second, IngestScope::Partial)), 0u);
    EXPECT_EQ(ok(s.ingest_source(first, IngestScope::Partial)), 0u);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"list", "list"}));
}

TEST_F(SourceIngestionTest, A300PagePdfOverSlicesOf200And100KeepsEveryPage) {
    fs::copy_file(fs::path(RAZUVOD_FIXTURES_DIR) / "documents" / "pages_300.pdf",
                  files_ / "long.pdf");
    const ingest::DirWithExtsSource folder{.root = files_, .exts = {"pdf"}};
    const std::vector<Document> pages = ok(folder.load_documents());
    ASSERT_EQ(pages.size(), 300u);
    MemorySource first{{pages.begin(), pages.begin() + 200}};
    MemorySource second{{pages.begin() + 200, pages.end()}};
    RagCorpusSearcher s = searcher();
    EXPECT_EQ(ok(s.ingest_source(first, IngestScope::Partial)), 200u);
    EXPECT_EQ(ok(s.ingest_source(second, IngestScope::Partial)), 100u);
    EXPECT_EQ(stored_ids().size(), 300u);
    // The manifest uses the path as the folder source reports it, which matches the canonical
    // form; a temporary folder reached through a symbolic link would otherwise give a different
    // key.
    const std::string path = fs::canonical(files_ / "long.pdf").native();
    const std::vector<std::string> recorded = manifest().files.at(path).doc_ids;
    ASSERT_EQ(recorded.size(), 300u);
    // Index 299 is page 300, since pages count from 1 and the second slice's ids were added after
    // the 200 of the first.
    EXPECT_EQ(recorded[299], path + "::page:300");
}

TEST_F(SourceIngestionTest, SlicesNeverRemoveAFileAndPruningRemovesTheMissingOnes) {
    std::vector<Document> documents = {file_document("a.txt"), file_document("b.txt"),
                                       file_document("c.txt")};
    RagCorpusSearcher s = searcher();
    MemorySource all{documents};
    ASSERT_EQ(ok(s.ingest_source(all, IngestScope::Partial)), 3u);
    // b.txt is gone; the slices of the next folder job bring a.txt, then c.txt.
    fs::remove(files_ / "b.txt");
    take_calls();
    for (const Document& each : {documents[0], documents[2]}) {
        MemorySource slice{{each}};
        EXPECT_EQ(ok(s.ingest_source(slice, IngestScope::Partial)), 0u);
    }
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"list", "list"}));
    // A partial slice says nothing about files it does not contain, so b.txt stays stored although
    // it is gone from the disk.
    EXPECT_EQ(stored_ids().size(), 3u);

    // These are the paths to keep: file_document uses the path as the id, so the ids can be passed
    // here.
    const std::vector<std::string> kept = {documents[0].id, documents[2].id};
    // The result counts what was removed, here b.txt, the one recorded file that is not in the
    // list.
    EXPECT_EQ(ok(s.prune_sources(kept)), 1u);
    EXPECT_EQ(take_calls(), std::vector<std::string>{"delete b.txt"});
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(manifest().files.size(), 2u);
    // Nothing more to prune: no call, no rewrite.
    const ino_t inode = manifest_inode();
    EXPECT_EQ(ok(s.prune_sources(kept)), 0u);
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(manifest_inode(), inode);
}

// The stores' connections are opened per call; the last to close deletes the write-ahead log,
// unless the searcher still holds the file open between the slices of one ingestion.
TEST_F(SourceIngestionTest, SlicesHoldTheCorpusFilesOpenUntilTheIndexUpdate) {
    // SQLite names its write-ahead log after the database file with "-wal" appended.
    const fs::path log_file = metadata_file().native() + "-wal";
    RagCorpusSearcher s = searcher();
    MemorySource whole{{file_document("a.txt")}};
    // A complete ingestion is finished when it returns, so the log is gone without an index
    // update.
    ASSERT_TRUE(s.ingest_source(whole).has_value());
    EXPECT_FALSE(fs::exists(log_file));

    for (const std::string name : {"b.txt", "c.txt"}) {
        MemorySource slice{{file_document(name)}};
        ASSERT_EQ(ok(s.ingest_source(slice, IngestScope::Partial)), 1u);
        // More slices may follow a partial one, so the file is still held open after each of them.
        EXPECT_TRUE(fs::exists(log_file)) << name;
    }
    // The index update ends the series of slices and releases the file, after which the last
    // connection to close removes the log.
    ok(s.update_index());
    EXPECT_FALSE(fs::exists(log_file));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// A searcher reuses the manifest and source ids it saved only while the files are the ones it
// wrote: what another writer put there between two slices is read, not overwritten.
TEST_F(SourceIngestionTest, FilesReplacedBetweenSlicesAreReadAgain) {
    RagCorpusSearcher s = searcher();
    MemorySource first{{file_document("a.txt")}};
    ASSERT_EQ(ok(s.ingest_source(first, IngestScope::Partial)), 1u);
    {
        // Generation 1 gives this searcher stores of its own, but both share the manifest and the
        // doc meta file, so it plays the other writer.
        RagCorpusSearcher other = searcher(true, 1);
        const std::string x = write("x.txt", "x");
        // Source id 9 differs from the default 7, so the entry can be recognised later as the one
        // this searcher wrote.
        MemorySource slice{{document(x, x, 9)}};
        ASSERT_EQ(ok(other.ingest_source(slice, IngestScope::Partial)), 1u);
    }
    MemorySource second{{file_document("b.txt")}};
    ASSERT_EQ(ok(s.ingest_source(second, IngestScope::Partial)), 1u);

    std::vector<std::string> recorded;
    for (const auto& [path, entry] : manifest().files) {
        recorded.push_back(fs::path(path).filename().string());
    }
    // Had the first searcher saved the manifest it remembered, with b.txt added, the entry for
    // x.txt would be lost.
    EXPECT_EQ(recorded, (std::vector<std::string>{"a.txt", "b.txt", "x.txt"}));
    const searcher::DocMetaStoreFile ids =
        searcher::load_doc_meta_store(searcher::doc_meta_store_path(manifest_));
    EXPECT_EQ(ids.doc_source_ids.size(), 3u);
    EXPECT_EQ(ids.doc_source_ids.at((files_ / "x.txt").native()), 9);
}

TEST_F(SourceIngestionTest, AFailedPruneKeepsTheManifest) {
    MemorySource source{{file_document("a.txt")}};
    RagCorpusSearcher s = searcher();
    ASSERT_EQ(ok(s.ingest_source(source)), 1u);
    const std::string before = manifest_text();
    // The stores' database is a folder now, so the deletion fails.
    const fs::path metadata = dir_.path() / "item_meta0.sqlite";
    fs::remove(metadata);
    // SQLite cannot open a folder as a database, so the deletion fails inside the pipeline.
    fs::create_directory(metadata);
    // An empty list keeps nothing, so a.txt has to be deleted and the broken database is really
    // used.
    EXPECT_FALSE(s.prune_sources({}).has_value());
    // a.txt must remain recorded after the failure; without its entry, a later prune would not
    // know that there is still something to delete.
    EXPECT_EQ(manifest_text(), before);
}

}  // namespace
}  // namespace razuvod::rag
