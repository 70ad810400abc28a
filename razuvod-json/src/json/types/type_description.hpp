#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace razuvod::json {

class TypeDescription;

// Scalar kinds. `String` is fixed (static) text; owned text is the catalogue's named string
// entry (string_type()). `Usize` is the machine-word unsigned kind, distinct from `U64`.
enum class Primitive : std::uint8_t {
    Bool,
    I8,
    I16,
    I32,
    I64,
    Isize,
    U8,
    U16,
    U32,
    U64,
    Usize,
    F32,
    F64,
    String,
};

// Exactly one value, held as its JSON text ("\"file\"", "5", "true", "null"), which is
// also how the bindings spell the literal type.
struct LiteralType {
    std::string json{};

    bool operator==(const LiteralType&) const = default;
};

// The inner type or null.
struct NullableType {
    std::shared_ptr<const TypeDescription> inner{};

    friend bool operator==(const NullableType& a, const NullableType& b);
};

// An array of `element`, of exactly `length` elements when given.
struct ListType {
    std::shared_ptr<const TypeDescription> element{};
    std::optional<std::size_t> length{};

    friend bool operator==(const ListType& a, const ListType& b);
};

// An object whose member names are `key` values and whose members are `value`s.
struct MapType {
    std::shared_ptr<const TypeDescription> key{};
    std::shared_ptr<const TypeDescription> value{};

    friend bool operator==(const MapType& a, const MapType& b);
};

// An array of fixed length with one type per place; no elements is the unit value.
struct TupleType {
    std::vector<TypeDescription> elements{};

    friend bool operator==(const TupleType& a, const TupleType& b);
};

// A named entry of the catalogue, by identity key, with the generic arguments of this use.
struct ReferenceType {
    std::string identity{};
    std::vector<TypeDescription> generic_arguments{};

    friend bool operator==(const ReferenceType& a, const ReferenceType& b);
};

// A generic parameter of the entry being defined, by name ("T").
struct GenericParameterType {
    std::string name{};

    bool operator==(const GenericParameterType&) const = default;
};

// Any JSON value: the type of a value whose form its owner has not fixed yet.
struct UnknownType {
    bool operator==(const UnknownType&) const = default;
};

// The type of a field, argument or result as the front-end's typed bindings see it.
// An immutable value: copies share their parts.
class TypeDescription {
  public:
    using Kind = std::variant<Primitive, LiteralType, NullableType, ListType, MapType, TupleType,
                              ReferenceType, GenericParameterType, UnknownType>;

    // Implicit, so a field can say `.type = Primitive::U32`.
    TypeDescription(Primitive primitive)
        : kind_(primitive) {}  // NOLINT(google-explicit-constructor)
    explicit TypeDescription(Kind kind) : kind_(std::move(kind)) {}

    static TypeDescription string_literal(std::string_view value);
    static TypeDescription integer_literal(std::int64_t value);
    static TypeDescription boolean_literal(bool value);
    static TypeDescription null_literal();
    static TypeDescription nullable(TypeDescription inner);
    static TypeDescription list(TypeDescription element,
                                std::optional<std::size_t> length = std::nullopt);
    static TypeDescription map(TypeDescription key, TypeDescription value);
    static TypeDescription tuple(std::vector<TypeDescription> elements);
    static TypeDescription unit() { return tuple({}); }
    static TypeDescription reference(std::string identity,
                                     std::vector<TypeDescription> generic_arguments = {});
    static TypeDescription generic(std::string name);
    static TypeDescription unknown() { return TypeDescription(UnknownType{}); }

    const Kind& kind() const { return kind_; }

    // The description as kind `T`, or null when it is another kind.
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind_);
    }

    friend bool operator==(const TypeDescription& a, const TypeDescription& b);

  private:
    Kind kind_;
};

}  // namespace razuvod::json
