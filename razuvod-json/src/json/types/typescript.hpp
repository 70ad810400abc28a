#pragma once

// TypeScript declarations of the catalogue's named types, for the front-end's typed client.
// Every integer kind is a `number` (the page reads answers with JSON.parse), a nullable type
// is `T | null`, the unit value is `null`, and a value of unknown form is `unknown`.

#include <map>
#include <string>
#include <string_view>

#include "json/types/type_catalogue.hpp"

namespace razuvod::json {

// The TypeScript name of each entry: the type's name, or, for entries that share a name, the
// name behind the PascalCase form of the last part of their module path ("EventsLLMState" for
// "razuvod_lib::events").
class TypeScriptNames {
  public:
    explicit TypeScriptNames(const TypeCatalogue& catalogue);

    // The name of the entry under `identity`; the identity itself when the catalogue lacks it.
    std::string_view of(std::string_view identity) const;

  private:
    std::map<std::string, std::string, std::less<>> by_identity_;
};

// A type expression: "number", "string | null", "Result<Foo[], CommandError>".
std::string typescript_type(const TypeDescription& type, const TypeScriptNames& names);

// One exported declaration per entry, in registration order, each under its docs.
std::string typescript_declarations(const TypeCatalogue& catalogue, const TypeScriptNames& names);

// `docs` (lines as written after the comment marker, leading space kept) as a JSDoc comment
// whose lines start with `indent`; empty for empty docs.
std::string typescript_doc_comment(std::string_view docs, std::string_view indent);

// `key` as an object member name: bare when it is an identifier, else a string literal.
std::string typescript_member_name(std::string_view key);

}  // namespace razuvod::json
