// The persistent vector store's readers on a corpus folder's vector table ("docs.sqlite") and
// index sidecar ("docs.faiss.json") as another program could have written them: a corpus
// folder lies among the user's documents. Bit 2 of the first byte picks the input's meaning:
// clear, the table is made from the rest of the input by row_script.hpp (rows or patches, bit
// 1); set, the rest is the sidecar of a genuine index of a table our store filled. Every row is
// read back through the store, exactly and through a freshly built index; none may crash or read
// past a BLOB, and a sidecar never gets faiss to read a file it has not checked.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "rag/store/persistent_vector_store.hpp"
#include "row_script.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace razuvod;
using razuvod::fuzz::fail;
using razuvod::fuzz::Template;

constexpr std::int32_t DIM = 4;

// Three rows of unit vectors (1,0,0,0), (0,1,0,0) and (0,0,0,1), little-endian floats.
constexpr std::string_view DOCS_ROWS =
    "docs|ta::char:0-4|ta|x0000803f000000000000000000000000\n"
    "docs|ta::char:4-8|ta|x000000000000803f0000000000000000\n"
    "docs|tb'c::char:0-4|tb'c|x00000000000000000000000000000080\n"
    "docs|tb'c::char:4-8|tb'c|x0000000000000000000000000000803f";

const fuzz::ScratchFolder* scratch_folder = nullptr;
const fuzz::ScratchFolder* key_folder = nullptr;
const Template* docs_template = nullptr;
// A table our store filled and the genuine index it built of it, for the sidecar form.
struct Indexed {
    std::string table;
    std::string index;
};
const Indexed* indexed_files = nullptr;

rag::PersistentVectorStore store(rag::VectorSearchPolicy policy) {
    return rag::PersistentVectorStore(scratch_folder->path().string(), "docs", DIM,
                                      std::move(policy), key_folder->path() / "vector_index.key");
}

std::vector<std::string> chunk_ids(const std::filesystem::path& path) {
    std::vector<std::string> ids;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT id FROM docs WHERE typeof(id) = 'text' LIMIT 64", -1,
                               &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return ids;
}

void read_table(const std::filesystem::path& path) {
    rag::PersistentVectorStore exact = store(rag::search_policy::Exact{});
    if (!exact.ensure_created())
        return;  // another dimension, a version we do not know
    std::vector<std::string> ids = chunk_ids(path);
    ids.push_back("missing");
    (void)exact.get_vectors_by_chunk_ids(ids);
    (void)exact.list_doc_ids();
    const std::vector<float> query = {0.5f, 0.5f, 0.0f, 0.5f};
    (void)exact.nearest(query, 3);
    rag::PersistentVectorStore indexed = store(rag::search_policy::AnnCurrent{});
    (void)indexed.optimize_after_ingest();
    (void)indexed.nearest(query, 3);
    (void)indexed.delete_by_doc_ids(std::vector<std::string>{"a"});
}

void read_sidecar(const std::uint8_t* data, std::size_t size) {
    scratch_folder->clear();
    scratch_folder->write("docs.sqlite",
                          reinterpret_cast<const std::uint8_t*>(indexed_files->table.data()),
                          indexed_files->table.size());
    scratch_folder->write("docs.faiss",
                          reinterpret_cast<const std::uint8_t*>(indexed_files->index.data()),
                          indexed_files->index.size());
    scratch_folder->write("docs.faiss.json", data, size);
    const std::vector<float> query = {0.0f, 1.0f, 0.0f, 0.0f};
    (void)store(rag::search_policy::AnnCurrent{}).nearest(query, 2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const fuzz::ScratchFolder scratch;
    static const fuzz::ScratchFolder keys;
    scratch_folder = &scratch;
    key_folder = &keys;
    if (!store(rag::search_policy::Exact{}).ensure_created()) {
        fail("our code cannot make a vector table");
    }
    static const Template docs = fuzz::describe_fresh(scratch.path() / "docs.sqlite", DOCS_ROWS);
    docs_template = &docs;
    scratch.clear();
    rag::PersistentVectorStore filled = store(rag::search_policy::AnnCurrent{});
    const std::vector<std::string> doc_ids = {"a", "a", "b", "b"};
    const std::vector<std::string> ids = {"a:0", "a:1", "b:0", "b:1"};
    const std::vector<std::vector<float>> vectors = {
        {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    if (!filled.upsert(doc_ids, ids, vectors) || !filled.optimize_after_ingest() ||
        !std::filesystem::exists(scratch.path() / "docs.faiss")) {
        fail("our code cannot build a vector index");
    }
    static const Indexed files{fuzz::file_bytes(scratch.path() / "docs.sqlite"),
                               fuzz::file_bytes(scratch.path() / "docs.faiss")};
    indexed_files = &files;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if ((data[0] & 4U) != 0) {
        read_sidecar(data + 1, size - 1);
        return 0;
    }
    read_table(fuzz::input_database(*scratch_folder, *docs_template, data[0], data + 1, size - 1));
    return 0;
}
