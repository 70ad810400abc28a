#pragma once

// A record's one field list, from which its JSON writer, reader, debug form and front-end type
// definition are all derived. Include from the record's .cpp file only: its header declares
// the plain functions of json/json_form.hpp, and the .cpp defines each with one call here.
//
//     constexpr auto SEGMENT_FORM = json::record_form<SegmentV1>(
//         {.name = "SegmentV1", .module_path = "…", .docs = " …", .serialised_name = "Segment"},
//         json::field("id", &SegmentV1::id, " セグメントID"),
//         json::field("text", &SegmentV1::text, " セグメントのテキスト"));
//
//     void write_json(json::Writer& writer, const SegmentV1& segment) {
//         json::write_record<SEGMENT_FORM>(writer, segment);
//     }
//
// A member's type says how its value is written, read, shown and described: numbers, bool,
// text, std::optional (null when absent), std::vector (an array), std::map keyed by text (an
// object; no type definition), std::chrono::nanoseconds (json/duration.hpp), and any type with
// the functions of json/json_form.hpp.

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "json/container_traits.hpp"
#include "json/debug_text.hpp"
#include "json/duration.hpp"
#include "json/json_form.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/text_readers.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/named_type.hpp"
#include "json/written_form.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::json {

// What a record says about itself as a whole.
struct RecordDescription {
    // The declared name: the type definition's name and the head of the debug form.
    std::string_view name;
    // The type definition's module; its catalogue identity is "{module_path}::{name}".
    std::string_view module_path = {};
    std::string_view docs = {};
    // The serialised name when it differs from `name` ("Segment" for `SegmentV1`); the
    // reader's errors name the record by it ("expected struct Segment").
    std::string_view serialised_name = {};
    // How declared field names become JSON keys.
    RenameRule field_keys = RenameRule::CamelCase;
    // Whether the reader also accepts the array form: one element per field, in order.
    ArrayForm array_form = ArrayForm::Accepted;
    // Where the type definition says the record is declared: where the form is written.
    std::source_location location = std::source_location::current();
};

// How a field departs from the plain form of its member.
struct FieldOptions {
    // The JSON key when the record's rename rule does not give it ("type" for `variant_type`).
    std::string_view key = {};
    // A missing key reads as the member's default value; a present null is still read.
    bool defaulted = false;
    // The field's type in the definition where the member's C++ type does not say it: a
    // `std::size_t` count is "usize", which the C++ type cannot tell from `std::uint64_t`.
    TypeDescription (*type)(TypeCatalogue& catalogue) = nullptr;
    // A 64-bit count whose read errors name it as the size type ("expected usize" rather than
    // "expected u64"); SIZE_FIELD sets this and the matching `type`.
    bool size_type = false;
    // An optional member without value is left out when written instead of written as null.
    bool omitted_when_absent = false;
    // The type definition marks the key as possibly missing.
    bool optional_key = false;
};

// A field without its member: what the plain functions of the form need.
struct FieldHeader {
    // The declared (snake_case) name, as the debug form and the type definition show it.
    std::string_view name;
    std::string_view docs;
    FieldOptions options = {};
};

template <class Record, class Value>
struct RecordField {
    FieldHeader header;
    Value Record::*member;
};

template <class Record, class Value>
constexpr RecordField<Record, Value> field(std::string_view name, Value Record::*member,
                                           std::string_view docs = {}, FieldOptions options = {}) {
    return {{name, docs, options}, member};
}

template <class RecordType, class... Values>
struct RecordForm {
    using Record = RecordType;

    RecordDescription description;
    std::tuple<RecordField<Record, Values>...> fields;
    std::array<FieldHeader, sizeof...(Values)> headers;
};

// The field list of `Record`, in declaration order: the order of the JSON members, of the
// array form, of the debug form and of the type definition's fields.
template <class Record, class... Values>
constexpr RecordForm<Record, Values...> record_form(RecordDescription description,
                                                    RecordField<Record, Values>... fields) {
    return {description, std::tuple{fields...}, {fields.header...}};
}

// The texts a form's writer and reader use on every call, made once per form.
class RecordTexts {
  public:
    RecordTexts(const RecordDescription& description, std::span<const FieldHeader> headers);

    // The JSON key of each field.
    std::span<const std::string_view> keys() const { return key_views_; }
    // How the reader's errors name the record: "struct Segment".
    std::string_view expectation() const { return expectation_; }
    // The fewest elements of the array form: the fields up to the last one without a default.
    std::size_t least_length() const { return least_length_; }

  private:
    std::vector<std::string> keys_;
    std::vector<std::string_view> key_views_;
    std::string expectation_;
    std::size_t least_length_ = 0;
};

// The type definition's entry of a record with the given field entries.
NamedType record_entry(const RecordDescription& description, std::vector<Field> fields);

// A field's entry in the type definition.
Field field_entry(const FieldHeader& header, TypeDescription type);

namespace detail {

using json::IS_OPTIONAL;
using json::IS_STRING_MAP;
using json::IS_VECTOR;

template <const auto& Form>
using RecordOf = typename std::remove_cvref_t<decltype(Form)>::Record;

template <const auto& Form>
inline constexpr std::size_t FIELD_COUNT = std::tuple_size_v<decltype(Form.fields)>;

template <const auto& Form>
const RecordTexts& record_texts() {
    static const RecordTexts texts(Form.description, Form.headers);
    return texts;
}

template <const auto& Form, class Visit, std::size_t... I>
bool each_field_of(Visit& visit, std::index_sequence<I...> /*indices*/) {
    return (visit(I, Form.headers[I], std::get<I>(Form.fields).member) && ...);
}

// Calls `visit(index, header, member pointer)` for each field in order; stops at the first
// call that returns false, and returns whether none did.
template <const auto& Form, class Visit>
bool each_field(Visit&& visit) {
    return each_field_of<Form>(visit, std::make_index_sequence<FIELD_COUNT<Form>>{});
}

template <class T>
constexpr Primitive primitive_of() {
    if constexpr (std::is_same_v<T, bool>) {
        return Primitive::Bool;
    } else if constexpr (std::is_floating_point_v<T>) {
        return sizeof(T) == 4 ? Primitive::F32 : Primitive::F64;
    } else {
        constexpr bool SIGNED = std::is_signed_v<T>;
        switch (sizeof(T)) {
            case 1:
                return SIGNED ? Primitive::I8 : Primitive::U8;
            case 2:
                return SIGNED ? Primitive::I16 : Primitive::U16;
            case 4:
                return SIGNED ? Primitive::I32 : Primitive::U32;
            default:
                return SIGNED ? Primitive::I64 : Primitive::U64;
        }
    }
}

// Keeps a successful read in `out`.
template <class T, class U>
ReadResult<void> store(ReadResult<U> read, T& out) {
    if (!read) {
        return std::unexpected(std::move(read).error());
    }
    out = std::move(*read);
    return {};
}

}  // namespace detail

// Writes a member's value.
template <class T>
void write_value(Writer& writer, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_arithmetic_v<T>) {
        writer.number(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        writer.string(value);
    } else if constexpr (detail::IS_OPTIONAL<T>) {
        if (value) {
            write_value(writer, *value);
        } else {
            writer.null();
        }
    } else if constexpr (detail::IS_VECTOR<T>) {
        writer.begin_array();
        for (const auto& element : value) {
            write_value(writer, element);
        }
        writer.end_array();
    } else if constexpr (detail::IS_STRING_MAP<T>) {
        writer.begin_object();
        for (const auto& [key, element] : value) {
            writer.key(key);
            write_value(writer, element);
        }
        writer.end_object();
    } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
        write_duration(writer, value);
    } else {
        write_json(writer, value);
    }
}

template <class T>
ReadResult<T> read_value(const Tree& value);

// An array of values; an error is about the element that failed.
template <class T>
ReadResult<std::vector<T>> read_list(const Tree& value) {
    const std::vector<const Tree*> elements = RZ_TRY(list_elements(value));
    std::vector<T> list;
    list.reserve(elements.size());
    for (const Tree* element : elements) {
        ReadResult<T> read = read_value<T>(*element);
        if (!read) {
            return std::unexpected(std::move(read.error()).about(*element));
        }
        list.push_back(std::move(*read));
    }
    return list;
}

// An object of values by key; an error is about the member that failed.
template <class T>
ReadResult<std::map<std::string, T>> read_string_map(const Tree& value) {
    const std::vector<MapMember> members = RZ_TRY(map_members(value));
    std::map<std::string, T> map;
    for (const auto& [key, element] : members) {
        ReadResult<T> read = read_value<T>(*element);
        if (!read) {
            return std::unexpected(std::move(read.error()).about(*element));
        }
        map.emplace(key, std::move(*read));
    }
    return map;
}

// Reads a member's value from a present JSON value.
template <class T>
ReadResult<T> read_value(const Tree& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return read_bool(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(value);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return read_u8(value);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return read_u32(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return read_u64(value);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return read_i32(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_i64(value);
    } else if constexpr (std::is_same_v<T, float>) {
        return read_f32(value);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return read_string_list(value);
    } else if constexpr (detail::IS_VECTOR<T>) {
        return read_list<typename T::value_type>(value);
    } else if constexpr (detail::IS_STRING_MAP<T>) {
        return read_string_map<typename T::mapped_type>(value);
    } else {
        return read_json(value, As<T>{});
    }
}


// Appends a member's value to a debug form; an optional one as "Some(…)" or "None".
template <class T>
void write_debug_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        append_debug_float(out, value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        append_debug_string(out, value);
    } else if constexpr (detail::IS_OPTIONAL<T>) {
        if (value) {
            out += "Some(";
            write_debug_value(out, *value);
            out += ')';
        } else {
            out += "None";
        }
    } else if constexpr (detail::IS_VECTOR<T>) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += i == 0 ? "" : ", ";
            write_debug_value(out, value[i]);
        }
        out += ']';
    } else if constexpr (detail::IS_STRING_MAP<T>) {
        out += '{';
        bool first = true;
        for (const auto& [key, element] : value) {
            out += first ? "" : ", ";
            first = false;
            append_debug_string(out, key);
            out += ": ";
            write_debug_value(out, element);
        }
        out += '}';
    } else {
        write_debug(out, value);
    }
}

// The type definition of a member's type.
template <class T>
TypeDescription describe(TypeCatalogue& catalogue) {
    if constexpr (std::is_arithmetic_v<T>) {
        return detail::primitive_of<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return string_type(catalogue);
    } else if constexpr (detail::IS_OPTIONAL<T>) {
        return TypeDescription::nullable(describe<typename T::value_type>(catalogue));
    } else if constexpr (detail::IS_VECTOR<T>) {
        return list_type(catalogue, describe<typename T::value_type>(catalogue));
    } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
        return duration_type(catalogue);
    } else if constexpr (requires { T::type_definition(catalogue); }) {
        return T::type_definition(catalogue);
    } else {
        return type_definition(catalogue, As<T>{});
    }
}

// A primitive type for FieldOptions::type.
template <Primitive P>
TypeDescription primitive_type(TypeCatalogue& /*catalogue*/) {
    return P;
}

// The options of a count that is the platform's size type, in its definition and its errors.
inline constexpr FieldOptions SIZE_FIELD = {.type = &primitive_type<Primitive::Usize>,
                                            .size_type = true};

// Reads a field's present value; an error is about that value unless about one inside it.
template <class T>
ReadResult<T> read_field_value(const Tree& value, const FieldHeader& header) {
    ReadResult<T> read = [&] {
        if constexpr (std::is_same_v<T, std::size_t>) {
            if (header.options.size_type) {
                return read_usize(value);
            }
        }
        return read_value<T>(value);
    }();
    if (!read) {
        return std::unexpected(std::move(read.error()).about(value));
    }
    return read;
}

// Reads field `index` into `out`: an optional member is none when absent or null, a
// defaulted one keeps its default when absent; any other must be present.
template <class Value>
ReadResult<void> read_member(const RecordFields& fields, std::size_t index,
                             const FieldHeader& header, Value& out) {
    if constexpr (detail::IS_OPTIONAL<Value>) {
        const Tree* present = fields.optional(index);
        if (present == nullptr) {
            return {};
        }
        return detail::store(read_field_value<typename Value::value_type>(*present, header), out);
    } else {
        if (header.options.defaulted && fields.values[index] == nullptr) {
            return {};
        }
        const Tree* present = RZ_TRY(fields.required(index));
        return detail::store(read_field_value<Value>(*present, header), out);
    }
}

// Writes the record's members into the open object, in field order; an absent optional member
// is null, or left out where its field says so.
template <const auto& Form>
void write_record_members(Writer& writer, const detail::RecordOf<Form>& record) {
    const std::span<const std::string_view> keys = detail::record_texts<Form>().keys();
    detail::each_field<Form>([&](std::size_t index, const FieldHeader& header, auto member) {
        using Value = std::remove_cvref_t<decltype(record.*member)>;
        if constexpr (detail::IS_OPTIONAL<Value>) {
            if (header.options.omitted_when_absent && !(record.*member).has_value()) {
                return true;
            }
        }
        writer.key(keys[index]);
        write_value(writer, record.*member);
        return true;
    });
}

// Writes the record as an object, members in field order.
template <const auto& Form>
void write_record(Writer& writer, const detail::RecordOf<Form>& record) {
    writer.begin_object();
    write_record_members<Form>(writer, record);
    writer.end_object();
}

// Reads the record from its fields as found by record_fields(), in their read order.
template <const auto& Form>
ReadResult<detail::RecordOf<Form>> read_record_fields(const RecordFields& fields) {
    detail::RecordOf<Form> record{};
    for (const std::size_t wanted : fields.read_order) {
        std::optional<ReadError> error;
        detail::each_field<Form>([&](std::size_t index, const FieldHeader& header, auto member) {
            if (index != wanted) {
                return true;
            }
            auto read = read_member(fields, index, header, record.*member);
            if (!read) {
                error = std::move(read.error());
            }
            return false;
        });
        if (error) {
            return std::unexpected(std::move(*error));
        }
    }
    RZ_TRY(fields.finish());
    return record;
}

// Reads the record from an object (unknown keys ignored) or, where the form accepts it, from
// the array form, reporting the first field that fails in RecordFields::read_order: the
// present members by key, then a missing key as "missing field `{key}`" unless the field is
// optional (absent or null is none) or defaulted. The array form may leave off defaulted
// fields at its end.
template <const auto& Form>
ReadResult<detail::RecordOf<Form>> read_record(const Tree& value) {
    const RecordTexts& texts = detail::record_texts<Form>();
    const RecordFields fields = RZ_TRY(
        record_fields(value, texts.expectation(), texts.keys(), Form.description.array_form,
                      texts.least_length()));
    return read_record_fields<Form>(fields);
}

namespace detail {

// Whether field I must be present when read: neither optional nor defaulted.
template <const auto& Form, std::size_t I>
constexpr bool field_is_required() {
    using Value = std::remove_cvref_t<decltype(std::declval<RecordOf<Form>&>().*
                                               (std::get<I>(Form.fields).member))>;
    return !IS_OPTIONAL<Value> && !Form.headers[I].options.defaulted;
}

template <const auto& Form, std::size_t... I>
constexpr std::uint64_t required_fields_of(std::index_sequence<I...> /*indices*/) {
    return ((field_is_required<Form, I>() ? std::uint64_t{1} << I : std::uint64_t{0}) | ... |
            std::uint64_t{0});
}

// One bit per field that must be present.
template <const auto& Form>
inline constexpr std::uint64_t REQUIRED_FIELDS =
    required_fields_of<Form>(std::make_index_sequence<FIELD_COUNT<Form>>{});

// A constant text a form makes at compile time: `"key":`, or `,"key":` after another member.
template <std::size_t N>
struct Piece {
    std::array<char, N> bytes{};
    std::size_t size = 0;

    constexpr void push_back(char c) { bytes[size++] = c; }
    constexpr void append(std::string_view text) {
        for (const char c : text) {
            push_back(c);
        }
    }
    constexpr std::string_view view() const { return {bytes.data(), size}; }
};

// Counts what would be pushed: the size a Piece needs.
struct PieceSize {
    std::size_t size = 0;
    constexpr void push_back(char /*c*/) { ++size; }
    constexpr void append(std::string_view text) { size += text.size(); }
};

// Appends field I's member head: its key as RecordTexts makes it, quoted, and the colon.
template <const auto& Form, std::size_t I, bool AFTER_MEMBER, class Out>
constexpr void append_member_head(Out& out) {
    const FieldHeader& header = Form.headers[I];
    if (AFTER_MEMBER) {
        out.push_back(',');
    }
    out.push_back('"');
    if (header.options.key.empty()) {
        append_renamed_field(Form.description.field_keys, header.name, out);
    } else {
        out.append(header.options.key);
    }
    out.append("\":");
}

template <const auto& Form, std::size_t I, bool AFTER_MEMBER>
constexpr auto member_piece() {
    constexpr std::size_t SIZE = [] {
        PieceSize size;
        append_member_head<Form, I, AFTER_MEMBER>(size);
        return size.size;
    }();
    Piece<SIZE> piece;
    append_member_head<Form, I, AFTER_MEMBER>(piece);
    return piece;
}

template <const auto& Form, std::size_t I, bool AFTER_MEMBER>
inline constexpr auto MEMBER_PIECE = member_piece<Form, I, AFTER_MEMBER>();

template <const auto& Form, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> member_heads_of(
    std::index_sequence<I...> /*indices*/) {
    return {MEMBER_PIECE<Form, I, false>.view()...};
}

// Each field's key as the writer puts it before its value, `"key":`: the text reader takes a
// member written so with one comparison.
template <const auto& Form>
inline constexpr auto MEMBER_HEADS =
    member_heads_of<Form>(std::make_index_sequence<FIELD_COUNT<Form>>{});

}  // namespace detail

// Reads the rest of an object whose opening brace (and `taken` members) the cursor has taken,
// closing brace included, into the record's fields, as read_record() reads them. A key that is
// none of the fields', or one given twice, leaves the object to the tree (whose reader skips
// or refuses it), as does a missing field that must be present.
template <const auto& Form>
bool read_record_members_text(TextCursor& cursor, detail::RecordOf<Form>& record,
                              std::size_t taken = 0) {
    static_assert(detail::FIELD_COUNT<Form> <= 64);
    const RecordTexts& texts = detail::record_texts<Form>();
    const std::span<const std::string_view> keys = texts.keys();
    const auto& heads = detail::MEMBER_HEADS<Form>;
    std::uint64_t seen = 0;
    // The writer's order comes first: each key is looked for after the one before, written as
    // the writer writes it.
    std::size_t index = SIZE_MAX;
    if (!cursor.take('}')) {
        if (taken != 0 && !cursor.take(',')) {
            return false;
        }
        do {
            if (++index >= keys.size() || !cursor.take_literal(heads[index])) {
                std::string_view key;
                if (!cursor.key(key)) {
                    return false;
                }
                index = 0;
                while (index < keys.size() && keys[index] != key) {
                    ++index;
                }
            }
            if (index == keys.size() || (seen & (std::uint64_t{1} << index)) != 0) {
                return false;
            }
            seen |= std::uint64_t{1} << index;
            bool read = false;
            detail::each_field<Form>([&](std::size_t field, const FieldHeader&, auto member) {
                if (field != index) {
                    return true;
                }
                read = read_text_value(cursor, record.*member);
                return false;
            });
            if (!read) {
                return false;
            }
        } while (cursor.take(','));
        if (!cursor.take('}')) {
            return false;
        }
    }
    cursor.leave();
    return (seen & detail::REQUIRED_FIELDS<Form>) == detail::REQUIRED_FIELDS<Form>;
}

// Reads the record's object form straight from the text (json/text_readers.hpp); the array
// form is left to the tree.
template <const auto& Form>
bool read_record_text(TextCursor& cursor, detail::RecordOf<Form>& record) {
    return cursor.enter('{') && read_record_members_text<Form>(cursor, record);
}

namespace detail {

template <const auto& Form, std::size_t I>
using FieldValue = std::remove_cvref_t<decltype(std::declval<RecordOf<Form>&>().*
                                                (std::get<I>(Form.fields).member))>;

// Takes field I's member as write_record_members writes it.
template <const auto& Form, std::size_t I>
bool check_written_member(WrittenScan& scan, bool& after_member) {
    using Value = FieldValue<Form, I>;
    const bool present = after_member ? scan.take(MEMBER_PIECE<Form, I, true>.view())
                                      : scan.take(MEMBER_PIECE<Form, I, false>.view());
    if constexpr (IS_OPTIONAL<Value>) {
        if (Form.headers[I].options.omitted_when_absent) {
            if (!present) {
                return true;
            }
            after_member = true;
            return check_written_value<typename Value::value_type>(scan);
        }
    }
    after_member = true;
    return present && check_written_value<Value>(scan);
}

template <const auto& Form, std::size_t... I>
bool check_written_members_of(WrittenScan& scan, [[maybe_unused]] bool after_member,
                              std::index_sequence<I...> /*indices*/) {
    return (check_written_member<Form, I>(scan, after_member) && ...);
}

}  // namespace detail

// Takes the record's members as the writer writes them (write_record_members), each in field
// order, an optional one left out when absent where its field says so; `after_member` says a
// member was written before them, so the first takes a comma too.
template <const auto& Form>
bool check_written_members(WrittenScan& scan, bool after_member) {
    return detail::check_written_members_of<Form>(
        scan, after_member, std::make_index_sequence<detail::FIELD_COUNT<Form>>{});
}

// Takes the record's object as the writer writes it (write_record).
template <const auto& Form>
bool check_written_record(WrittenScan& scan) {
    if (!scan.enter('{') || !check_written_members<Form>(scan, false) || !scan.take('}')) {
        return false;
    }
    scan.leave();
    return true;
}

// Appends "{name} { {field}: {value}, … }", or the name alone for a record without fields.
template <const auto& Form>
void write_record_debug(std::string& out, const detail::RecordOf<Form>& record) {
    out += Form.description.name;
    if constexpr (detail::FIELD_COUNT<Form> == 0) {
        return;
    }
    out += " { ";
    detail::each_field<Form>([&](std::size_t index, const FieldHeader& header, auto member) {
        if (index != 0) {
            out += ", ";
        }
        out += header.name;
        out += ": ";
        write_debug_value(out, record.*member);
        return true;
    });
    out += " }";
}

// The type definition's entries of the form's fields, each field's type described (and so
// registered) in field order.
template <const auto& Form>
std::vector<Field> record_field_entries(TypeCatalogue& catalogue) {
    std::vector<Field> entries;
    entries.reserve(detail::FIELD_COUNT<Form>);
    detail::each_field<Form>([&](std::size_t, const FieldHeader& header, auto member) {
        using Value = std::remove_cvref_t<decltype(std::declval<detail::RecordOf<Form>>().*member)>;
        entries.push_back(field_entry(header, header.options.type != nullptr
                                                  ? header.options.type(catalogue)
                                                  : describe<Value>(catalogue)));
        return true;
    });
    return entries;
}

template <const auto& Form>
NamedType define_record(TypeCatalogue& catalogue) {
    return record_entry(Form.description, record_field_entries<Form>(catalogue));
}

// A reference to the record's catalogue entry, registered on first use.
template <const auto& Form>
TypeDescription record_type_definition(TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(Form.description.module_path, Form.description.name),
                           &define_record<Form>);
}

}  // namespace razuvod::json
