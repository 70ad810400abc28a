/*
 * Builds type descriptions and compares them by value. The factories wrap nested descriptions in
 * shared constant nodes and turn literals into their JSON text. Equality is recursive: comparing
 * two descriptions compares their kinds, and the operators of those kinds come back here for the
 * nested parts.
 */
#include "json/types/type_description.hpp"

#include <string>
#include <utility>

#include "json/writer.hpp"

namespace razuvod::json {
namespace {

// The node is const, so copies of a description can point to one node without one copy changing
// another.
std::shared_ptr<const TypeDescription> share(TypeDescription description) {
    return std::make_shared<const TypeDescription>(std::move(description));
}

bool same(const std::shared_ptr<const TypeDescription>& a,
          const std::shared_ptr<const TypeDescription>& b) {
    // Two null pointers are equal and a null never equals a set one. Past this test both can be
    // dereferenced, so descriptions built apart are equal when their contents are.
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return *a == *b;
}

}  // namespace

bool operator==(const NullableType& a, const NullableType& b) {
    return same(a.inner, b.inner);
}

bool operator==(const ListType& a, const ListType& b) {
    // An absent length differs from a given one, so an open list of U8 is not equal to a list of
    // exactly 3.
    return same(a.element, b.element) && a.length == b.length;
}

bool operator==(const MapType& a, const MapType& b) {
    return same(a.key, b.key) && same(a.value, b.value);
}

bool operator==(const TupleType& a, const TupleType& b) {
    return a.elements == b.elements;
}

bool operator==(const ReferenceType& a, const ReferenceType& b) {
    // Compares the identity key, not the entry it names, so a type that contains itself does not
    // make the comparison endless.
    return a.identity == b.identity && a.generic_arguments == b.generic_arguments;
}

bool operator==(const TypeDescription& a, const TypeDescription& b) {
    // The variant compares which alternative is held first, and only then calls that alternative's
    // own operator.
    return a.kind_ == b.kind_;
}

TypeDescription TypeDescription::string_literal(std::string_view value) {
    std::string json;
    // LiteralType holds JSON text, so the quotes become part of the stored value. This keeps the
    // string "5" apart from the integer 5.
    append_string_literal(json, value);
    return TypeDescription(LiteralType{std::move(json)});
}

TypeDescription TypeDescription::integer_literal(std::int64_t value) {
    return TypeDescription(LiteralType{std::to_string(value)});
}

TypeDescription TypeDescription::boolean_literal(bool value) {
    return TypeDescription(LiteralType{value ? "true" : "false"});
}

TypeDescription TypeDescription::null_literal() {
    return TypeDescription(LiteralType{"null"});
}

TypeDescription TypeDescription::nullable(TypeDescription inner) {
    return TypeDescription(NullableType{share(std::move(inner))});
}

TypeDescription TypeDescription::list(TypeDescription element, std::optional<std::size_t> length) {
    return TypeDescription(ListType{share(std::move(element)), length});
}

TypeDescription TypeDescription::map(TypeDescription key, TypeDescription value) {
    return TypeDescription(MapType{share(std::move(key)), share(std::move(value))});
}

TypeDescription TypeDescription::tuple(std::vector<TypeDescription> elements) {
    return TypeDescription(TupleType{std::move(elements)});
}

TypeDescription TypeDescription::reference(std::string identity,
                                           std::vector<TypeDescription> generic_arguments) {
    return TypeDescription(ReferenceType{std::move(identity), std::move(generic_arguments)});
}

TypeDescription TypeDescription::generic(std::string name) {
    return TypeDescription(GenericParameterType{std::move(name)});
}

}  // namespace razuvod::json
