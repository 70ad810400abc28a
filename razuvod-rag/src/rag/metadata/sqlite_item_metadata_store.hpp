#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/item_metadata_store.hpp"
#include "rag/types/indexed_item.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag {

// The item metadata rows of a corpus in one SQLite file ("item_meta.sqlite"), table rag_items.
// Holds only the file's path: every call opens its own connection and closes it at the end,
// so one store may serve any number of threads; the write-ahead log lets readers go on while
// one writer writes.
class SqliteItemMetadataStore {
  public:
    // Ids per lookup statement, or the connection's host-parameter limit when that is lower.
    static constexpr std::size_t IDS_PER_QUERY = 500;

    // The file may come from elsewhere, so it is opened as an untrusted file by default.
    explicit SqliteItemMetadataStore(
        std::filesystem::path path,
        sqlite::OpenOptions options = sqlite::OpenOptions::untrusted_file())
        : path_(std::move(path)), options_(options) {}

    const std::filesystem::path& path() const { return path_; }

    // Creates the table and its index (schema version 1); a file of a later version is refused.
    Result<void> ensure_created();
    // Stores every item or none: a row with the item's id is updated in place.
    Result<void> upsert_items(std::span<const IndexedItem> items);
    Result<void> delete_by_doc_id(const std::string& doc_id);
    // One answer per requested id, in request order, repeats included; nothing for an id
    // without a row. An empty list touches no file.
    Result<std::vector<std::optional<IndexedItem>>> get_items_by_ids(
        std::span<const std::string> item_ids);
    // The document's rows in the order SQLite yields them.
    Result<std::vector<IndexedItem>> get_items_by_doc_id(const std::string& doc_id);

  private:
    // Makes the parent folder, opens the file and switches it to the write-ahead log.
    Result<sqlite::Connection> open() const;

    std::filesystem::path path_;
    sqlite::OpenOptions options_;
};

static_assert(ItemMetadataStore<SqliteItemMetadataStore>);

}  // namespace razuvod::rag
