#include "json/types/type_catalogue.hpp"

#include <utility>

namespace razuvod::json {

TypeDescription TypeCatalogue::named(std::string_view identity, Definition definition,
                                     std::vector<TypeDescription> generic_arguments) {
    if (!index_by_identity_.contains(identity)) {
        // Register before defining, so a definition that reaches this type again (directly
        // or through the types it mentions) gets the reference instead of recursing.
        const std::size_t slot = entries_.size();
        entries_.emplace_back().identity = identity;
        index_by_identity_.emplace(std::string(identity), slot);

        // The definition may add entries, which moves the vector: hold no reference across it.
        NamedType entry = definition(*this);
        entry.identity = identity;
        entries_[slot] = std::move(entry);
    }
    return TypeDescription::reference(std::string(identity), std::move(generic_arguments));
}

const NamedType* TypeCatalogue::find(std::string_view identity) const {
    const auto found = index_by_identity_.find(identity);
    return found == index_by_identity_.end() ? nullptr : &entries_[found->second];
}

std::string type_identity(std::string_view module_path, std::string_view name) {
    std::string identity(module_path);
    identity += "::";
    identity += name;
    return identity;
}

}  // namespace razuvod::json
