#pragma once

// A tagged variant's one list of alternatives, each a record with its own field list
// (json/record_form.hpp), from which the variant's JSON writer, reader, debug form and front-end
// type definition are derived. Include from the variant's .cpp file only.
//
//     struct TextSpan { std::size_t char_start; std::size_t char_end; };
//     struct WholeSource {};
//     struct Locator : std::variant<TextSpan, WholeSource> { using variant::variant; };
//
//     constexpr auto TEXT_SPAN_FORM = json::record_form<TextSpan>({.name = "TextSpan", …}, …);
//     constexpr auto WHOLE_SOURCE_FORM = json::record_form<WholeSource>({.name = "WholeSource"});
//     constexpr auto LOCATOR_FORM = json::tagged_form<Locator>(
//         {.name = "Locator", .module_path = "…", .docs = " …"}, TEXT_SPAN_FORM,
//         WHOLE_SOURCE_FORM);
//
// The JSON form is one object, the tag first: {"type":"textSpan","charStart":0,"charEnd":12}.
// The alternatives' forms are given in the variant's order; their names give the tags under
// the variant's rename rule, and a form without fields is a unit alternative.

#include <algorithm>
#include <cstddef>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "json/record_form.hpp"
#include "json/tagged_fields.hpp"

namespace razuvod::json {

// What a tagged variant says about itself as a whole.
struct TaggedDescription {
    // The declared name: the type definition's name.
    std::string_view name;
    std::string_view module_path = {};
    std::string_view docs = {};
    // The key of the member that holds the tag.
    std::string_view tag_key = "type";
    // How the alternatives' names become tags ("TextSpan" gives "textSpan").
    RenameRule tags = RenameRule::CamelCase;
    std::source_location location = std::source_location::current();
};

template <class VariantType, class... AlternativeForms>
struct TaggedForm {
    using Variant = VariantType;

    TaggedDescription description;
    // The alternatives' record forms, which live as constants of their own.
    std::tuple<const AlternativeForms*...> alternatives;
};

template <class Variant, class... AlternativeForms>
constexpr TaggedForm<Variant, AlternativeForms...> tagged_form(
    TaggedDescription description, const AlternativeForms&... alternatives) {
    static_assert(sizeof...(AlternativeForms) ==
                  std::variant_size_v<std::variant<typename AlternativeForms::Record...>>);
    return {description, {&alternatives...}};
}

// The texts a variant's writer and reader use on every call, made once per form.
class TaggedTexts {
  public:
    // `names`: the alternatives' declared names; `fields`: the texts of each one's fields.
    TaggedTexts(const TaggedDescription& description, std::span<const std::string_view> names,
                std::vector<const RecordTexts*> fields);

    std::span<const TaggedAlternative> alternatives() const { return alternatives_; }
    // How the reader's errors name the variant: "internally tagged enum ReferenceLocator".
    std::string_view expectation() const { return expectation_; }
    // The tag's key as the writer puts it before the tag, `"type":`.
    std::string_view tag_head() const { return tag_head_; }
    // The alternative the text reader takes for `tag`: none (the size of alternatives()) for an
    // unknown tag and for an alternative with a field of the tag's own key, which only the tree
    // tells apart.
    std::size_t text_alternative(std::string_view tag) const;
    // The alternative whose tag, as the writer writes it, the scan goes on with (taken), under
    // the same rule; none where no tag comes next.
    std::size_t written_alternative(WrittenScan& scan) const;

  private:
    // `index`, or none for an alternative with a field of the tag's key.
    std::size_t taken_from_text(std::size_t index) const;

    std::vector<std::string> tags_;
    std::vector<std::string> expectations_;
    std::vector<TaggedAlternative> alternatives_;
    std::string expectation_;
    std::string tag_head_;
    std::vector<bool> tag_is_field_;
    std::vector<std::string> quoted_tags_;
};

// The type definition's entry of a tagged variant with the given variants.
NamedType tagged_entry(const TaggedDescription& description, std::vector<Variant> variants);

// A variant's entry in the type definition: its fields, each with an explicit rename where the
// JSON key differs from the declared name.
Variant variant_entry(const RecordDescription& description, std::vector<Field> fields,
                      std::span<const std::string_view> keys);

namespace detail {

template <const auto& Form>
using TaggedOf = typename std::remove_cvref_t<decltype(Form)>::Variant;

template <const auto& Form>
inline constexpr std::size_t ALTERNATIVE_COUNT = std::tuple_size_v<decltype(Form.alternatives)>;

// The record form of alternative I.
template <const auto& Form, std::size_t I>
constexpr const auto& ALTERNATIVE_FORM = *std::get<I>(Form.alternatives);

template <const auto& Form, std::size_t... I>
const TaggedTexts& make_tagged_texts(std::index_sequence<I...> /*indices*/) {
    static const std::string_view names[] = {ALTERNATIVE_FORM<Form, I>.description.name...};
    static const TaggedTexts texts(Form.description, names,
                                   {&record_texts<ALTERNATIVE_FORM<Form, I>>()...});
    return texts;
}

template <const auto& Form>
const TaggedTexts& tagged_texts() {
    return make_tagged_texts<Form>(std::make_index_sequence<ALTERNATIVE_COUNT<Form>>{});
}

// Returns `visit(std::integral_constant<std::size_t, I>{})` for the alternative I = `index`.
template <const auto& Form, class Visit, std::size_t... I>
decltype(auto) with_alternative(std::size_t index, Visit& visit,
                                std::index_sequence<I...> /*indices*/) {
    using Answer = decltype(visit(std::integral_constant<std::size_t, 0>{}));
    static constexpr Answer (*CALLS[])(Visit&) = {
        [](Visit& v) -> Answer { return v(std::integral_constant<std::size_t, I>{}); }...};
    return CALLS[index](visit);
}

template <const auto& Form, class Visit>
decltype(auto) with_alternative(std::size_t index, Visit&& visit) {
    return with_alternative<Form>(index, visit,
                                  std::make_index_sequence<ALTERNATIVE_COUNT<Form>>{});
}

}  // namespace detail

// Writes the variant as one object: the tag, then the alternative's fields in order.
template <const auto& Form>
void write_tagged(Writer& writer, const detail::TaggedOf<Form>& value) {
    const std::span<const TaggedAlternative> alternatives =
        detail::tagged_texts<Form>().alternatives();
    detail::with_alternative<Form>(value.index(), [&](auto index) {
        writer.begin_object();
        writer.key(Form.description.tag_key).string(alternatives[index].tag);
        write_record_members<detail::ALTERNATIVE_FORM<Form, index>>(writer, std::get<index>(value));
        writer.end_object();
    });
}

// Reads the variant from its object form (the tag anywhere, unknown keys skipped) or its array
// form [tag, fields…], as tagged_fields() and read_record_fields() say.
template <const auto& Form>
ReadResult<detail::TaggedOf<Form>> read_tagged(const Tree& value) {
    const TaggedTexts& texts = detail::tagged_texts<Form>();
    const TaggedFields found = RZ_TRY(
        tagged_fields(value, texts.expectation(), Form.description.tag_key, texts.alternatives()));
    return detail::with_alternative<Form>(
        found.alternative, [&](auto index) -> ReadResult<detail::TaggedOf<Form>> {
            return detail::TaggedOf<Form>(
                std::in_place_index<index>,
                RZ_TRY(read_record_fields<detail::ALTERNATIVE_FORM<Form, index>>(found.fields)));
        });
}

// Reads the variant's object form straight from the text (json/text_readers.hpp) when its tag
// is the first member; any other form is left to the tree.
template <const auto& Form>
bool read_tagged_text(TextCursor& cursor, detail::TaggedOf<Form>& value) {
    const TaggedTexts& texts = detail::tagged_texts<Form>();
    if (!cursor.enter('{')) {
        return false;
    }
    if (!cursor.take_literal(texts.tag_head())) {
        std::string_view key;
        if (!cursor.key(key) || key != Form.description.tag_key) {
            return false;
        }
    }
    std::string_view tag;
    if (!cursor.string_view(tag)) {
        return false;
    }
    const std::size_t index = texts.text_alternative(tag);
    if (index == texts.alternatives().size()) {
        return false;
    }
    return detail::with_alternative<Form>(index, [&](auto alternative) {
        return read_record_members_text<detail::ALTERNATIVE_FORM<Form, alternative>>(
            cursor, value.template emplace<alternative>(), 1);
    });
}

// Takes the variant's object as the writer writes it (write_tagged): the tag, then the
// alternative's members.
template <const auto& Form>
bool check_written_tagged(WrittenScan& scan) {
    const TaggedTexts& texts = detail::tagged_texts<Form>();
    if (!scan.enter('{') || !scan.take(texts.tag_head())) {
        return false;
    }
    const std::size_t index = texts.written_alternative(scan);
    if (index == texts.alternatives().size() ||
        !detail::with_alternative<Form>(index, [&](auto alternative) {
            return check_written_members<detail::ALTERNATIVE_FORM<Form, alternative>>(scan,
                                                                                     true);
        }) ||
        !scan.take('}')) {
        return false;
    }
    scan.leave();
    return true;
}

// Appends the alternative's debug form: "TextSpan { char_start: 0, char_end: 12 }", or its
// name alone for a unit alternative.
template <const auto& Form>
void write_tagged_debug(std::string& out, const detail::TaggedOf<Form>& value) {
    detail::with_alternative<Form>(value.index(), [&](auto index) {
        write_record_debug<detail::ALTERNATIVE_FORM<Form, index>>(out, std::get<index>(value));
    });
}

template <const auto& Form, std::size_t... I>
NamedType define_tagged_of(TypeCatalogue& catalogue, std::index_sequence<I...> /*indices*/) {
    std::vector<Variant> variants;
    variants.reserve(sizeof...(I));
    (variants.push_back(
         variant_entry(detail::ALTERNATIVE_FORM<Form, I>.description,
                       record_field_entries<detail::ALTERNATIVE_FORM<Form, I>>(catalogue),
                       detail::record_texts<detail::ALTERNATIVE_FORM<Form, I>>().keys())),
     ...);
    return tagged_entry(Form.description, std::move(variants));
}

template <const auto& Form>
NamedType define_tagged(TypeCatalogue& catalogue) {
    return define_tagged_of<Form>(catalogue,
                                  std::make_index_sequence<detail::ALTERNATIVE_COUNT<Form>>{});
}

// A reference to the variant's catalogue entry, registered on first use: an internally tagged
// enumeration whose variants' names become tags under the form's rename rule.
template <const auto& Form>
TypeDescription tagged_type_definition(TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(Form.description.module_path, Form.description.name),
                           &define_tagged<Form>);
}

}  // namespace razuvod::json
