// The readers of a corpus folder's item metadata ("item_meta.sqlite") and meeting graph
// ("meeting_graph.sqlite") on files another program could have written: a corpus folder lies
// among the user's documents. The first byte picks the file (bit 0: the meeting graph, or the
// item metadata) and the form of the rest (bit 1, row_script.hpp): rows inserted into a fresh
// file our store made, or patches to one filled with ITEM_ROWS or NODE_ROWS. Every row is read
// back through our stores; none may crash or read out of bounds.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "rag/meeting_graph/meeting_graph_store.hpp"
#include "rag/metadata/sqlite_item_metadata_store.hpp"
#include "row_script.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace razuvod;
using razuvod::fuzz::fail;
using razuvod::fuzz::Template;

// The rows of the files the patch form changes.
constexpr std::string_view ITEM_ROWS =
    "rag_items|ta::char:0-4|ta|i1|tabcd|t{\"source\":{\"type\":\"file\",\"sourceId\":null,"
    "\"name\":\"a\",\"path\":\"a\",\"mimeType\":null},\"locator\":{\"type\":\"wholeSource\"}}"
    "|t[]|ttext";
constexpr std::string_view NODE_ROWS =
    "meeting_graph_nodes|td::meeting-graph::0|td|tm|i1|tdecision|t採用する\n"
    "meeting_graph_nodes|td::meeting-graph::1|td|tm|n|tdeadline|t5月1日";

// Up to 64 distinct text values of one column, read with plain SQLite: the keys our readers
// are asked for.
std::vector<std::string> column_texts(const std::filesystem::path& path, const char* sql) {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            while (texts.size() < 64 && sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                if (text != nullptr) texts.emplace_back(reinterpret_cast<const char*>(text));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return texts;
}

void read_item_metadata(const std::filesystem::path& path) {
    rag::SqliteItemMetadataStore store(path);
    if (!store.ensure_created()) return;  // a version we do not know is refused
    std::vector<std::string> ids = column_texts(
        path, "SELECT DISTINCT item_id FROM rag_items WHERE typeof(item_id) = 'text'");
    ids.push_back("missing");
    if (!ids.empty()) ids.push_back(ids.front());  // a repeated id
    (void)store.get_items_by_ids(ids);
    std::vector<std::string> docs = column_texts(
        path, "SELECT DISTINCT doc_id FROM rag_items WHERE typeof(doc_id) = 'text'");
    docs.push_back("a");
    for (const std::string& doc : docs) (void)store.get_items_by_doc_id(doc);
}

void read_meeting_graph(const std::filesystem::path& path) {
    rag::MeetingGraphStore store(path);
    if (!store.ensure_created()) return;
    std::vector<std::string> refs = column_texts(
        path,
        "SELECT DISTINCT meeting_ref FROM meeting_graph_nodes WHERE typeof(meeting_ref) = 'text'");
    refs.push_back("m");
    for (const std::string& ref : refs) (void)store.get_nodes_by_meeting_ref(ref);
}

// A fresh file of one store, made by the store itself.
template <class Store>
Template make_template(const fuzz::ScratchFolder& scratch, const std::string& file_name,
                       std::string_view rows) {
    scratch.clear();
    const std::filesystem::path path = scratch.path() / file_name;
    if (!Store(path).ensure_created()) fail("our code cannot make a corpus database");
    return fuzz::describe_fresh(path, rows);
}

const fuzz::ScratchFolder* scratch_folder = nullptr;
const Template* item_template = nullptr;
const Template* node_template = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const fuzz::ScratchFolder scratch;
    static const Template items =
        make_template<rag::SqliteItemMetadataStore>(scratch, "item_meta.sqlite", ITEM_ROWS);
    static const Template nodes =
        make_template<rag::MeetingGraphStore>(scratch, "meeting_graph.sqlite", NODE_ROWS);
    scratch_folder = &scratch;
    item_template = &items;
    node_template = &nodes;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool meeting_graph = (data[0] & 1U) != 0;
    const Template& fresh = meeting_graph ? *node_template : *item_template;
    const std::filesystem::path path =
        fuzz::input_database(*scratch_folder, fresh, data[0], data + 1, size - 1);
    if (meeting_graph) {
        read_meeting_graph(path);
    } else {
        read_item_metadata(path);
    }
    return 0;
}
