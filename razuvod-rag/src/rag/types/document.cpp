/*
 * Gives document metadata value semantics over a heap-held JSON tree: each constructor allocates
 * one, and moves transfer the tree's content rather than the pointer, so `tree_` is never null and
 * is dereferenced unchecked.
 */
#include "rag/types/document.hpp"

#include <utility>

#include "json/tree.hpp"

namespace razuvod::rag {

DocumentMetadata::DocumentMetadata() : tree_(std::make_unique<json::Tree>(json::Tree::object())) {}

DocumentMetadata::DocumentMetadata(json::Tree tree)
    : tree_(std::make_unique<json::Tree>(std::move(tree))) {}

DocumentMetadata::DocumentMetadata(const DocumentMetadata& other)
    : tree_(std::make_unique<json::Tree>(*other.tree_)) {}

// A moved-from metadata keeps a tree of its own, so it stays usable.
DocumentMetadata::DocumentMetadata(DocumentMetadata&& other) noexcept
    : tree_(std::make_unique<json::Tree>(std::move(*other.tree_))) {}

DocumentMetadata& DocumentMetadata::operator=(const DocumentMetadata& other) {
    *tree_ = *other.tree_;
    return *this;
}

DocumentMetadata& DocumentMetadata::operator=(DocumentMetadata&& other) noexcept {
    *tree_ = std::move(*other.tree_);
    return *this;
}

DocumentMetadata::~DocumentMetadata() = default;

// The result points into this object's tree and must not outlive the member it names. Null means
// either a missing key or a value that is not an object.
const json::Tree* DocumentMetadata::find(const std::string& key) const {
    if (!tree_->is_object()) {
        return nullptr;
    }
    const auto member = tree_->find(key);
    return member == tree_->end() ? nullptr : &*member;
}

}  // namespace razuvod::rag
