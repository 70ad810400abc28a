#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/types/named_type.hpp"
#include "json/types/type_description.hpp"

namespace razuvod::json {

// The named types that the front-end's typed bindings are generated from, one entry per
// identity key, in the order they were first asked for.
//
// A type's `type_definition` asks for its entry through named():
//
//     TypeDescription AudioSpec::type_definition(TypeCatalogue& catalogue) {
//         return catalogue.named("razuvod_engine::audio::sample::AudioSpec", &define_audio_spec);
//     }
//
// The first request registers the entry and runs the definition, which may ask for further
// entries, this one included (a type that contains itself); later requests only return the
// reference.
class TypeCatalogue {
  public:
    // Builds an entry: name, module path, docs, body. It asks the catalogue for the
    // descriptions of the types its body mentions. Its `identity` is set by the catalogue.
    using Definition = NamedType (*)(TypeCatalogue& catalogue);

    // Registers the entry under `identity` by running `definition`, unless the catalogue
    // already holds it (or is building it), and returns a reference to it carrying
    // `generic_arguments`.
    TypeDescription named(std::string_view identity, Definition definition,
                          std::vector<TypeDescription> generic_arguments = {});

    // The entry under `identity`, or null. While its definition runs an entry holds only its
    // identity.
    const NamedType* find(std::string_view identity) const;

    // All entries in registration order.
    const std::vector<NamedType>& entries() const { return entries_; }

  private:
    std::vector<NamedType> entries_;
    std::map<std::string, std::size_t, std::less<>> index_by_identity_;
};

// The catalogue identity of a type: module path and name joined by "::".
std::string type_identity(std::string_view module_path, std::string_view name);

}  // namespace razuvod::json
