#pragma once

#include <memory>
#include <string>

#include "json/tree_fwd.hpp"

namespace razuvod::rag {

// A loaded document's metadata: a JSON value, normally an object of the keys the loaders set
// ("source_path", "source_type", "page_index", …). Held behind a pointer so that this header
// does not pull the JSON tree into everything that names a document; copies are deep.
class DocumentMetadata {
  public:
    // An object without keys.
    DocumentMetadata();
    explicit DocumentMetadata(json::Tree tree);
    DocumentMetadata(const DocumentMetadata& other);
    DocumentMetadata(DocumentMetadata&& other) noexcept;
    DocumentMetadata& operator=(const DocumentMetadata& other);
    DocumentMetadata& operator=(DocumentMetadata&& other) noexcept;
    ~DocumentMetadata();

    const json::Tree& tree() const { return *tree_; }
    json::Tree& tree() { return *tree_; }

    // The member `key` when the value is an object that has it; a value that is not an object
    // counts as an object without keys.
    const json::Tree* find(const std::string& key) const;

  private:
    std::unique_ptr<json::Tree> tree_;
};

// One loaded document, as a loader hands it to the chunker.
struct Document {
    std::string id{};
    // The whole extracted text.
    std::string text{};
    DocumentMetadata metadata{};
};

}  // namespace razuvod::rag
