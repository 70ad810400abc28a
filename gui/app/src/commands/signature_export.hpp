/*
 * Turns a row type into a CommandSignature at run time, from the row's compile-time constants and
 * types. export_command_signature walks the parameter list and then the result, and
 * describe_command_type maps a C++ type to its JSON description, calling itself for the element
 * types of containers. One catalogue is passed through the whole walk, so named types met on the
 * way are gathered there.
 */
#pragma once

// Makes a command's signature from its row type (commands/command_rows.hpp, or a test's own
// rows). Include only where signatures are made: it brings in the record forms' describe().

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/command_row.hpp"
#include "commands/command_signature.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "json/record_form.hpp"
#include "json/types/builtin_types.hpp"
#include "models/ai_model_type_json.hpp"  // AIModelType's type_definition

namespace razuvod::app::commands {

namespace detail {

// A type whose owner is not built yet: an entry of its name whose value may be any JSON.
template <class P>
json::NamedType define_placeholder(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = P::name;
    entry.module_path = P::module_path;
    // The placeholder has no known fields, so its value is described as unknown while its name and
    // module path are kept.
    entry.body = json::TypeDescription::unknown();
    return entry;
}

}  // namespace detail

// The description of an argument's or a result's type.
template <class T>
json::TypeDescription describe_command_type(json::TypeCatalogue& catalogue) {
    // The command-specific types are matched first; a type that fits no branch must have a
    // description that json::describe can find. Containers recurse: Opt<List<Usize>> becomes
    // nullable, then a list, then the Usize primitive.
    if constexpr (std::is_same_v<T, Unit>) {
        return json::TypeDescription::unit();
    } else if constexpr (std::is_same_v<T, Usize>) {
        return json::Primitive::Usize;
    } else if constexpr (std::is_same_v<T, StaticText>) {
        return json::Primitive::String;
    } else if constexpr (detail::IS_PLACEHOLDER<T>) {
        // The identity joins module path and name, so placeholders of the same name in different
        // modules stay apart.
        return catalogue.named(json::type_identity(T::module_path, T::name),
                               &detail::define_placeholder<T>);
    } else if constexpr (detail::IS_OPTIONAL<T>) {
        return json::TypeDescription::nullable(
            describe_command_type<typename T::value_type>(catalogue));
    } else if constexpr (detail::IS_VECTOR<T>) {
        return json::list_type(catalogue, describe_command_type<typename T::value_type>(catalogue));
    } else if constexpr (detail::IS_PAIR<T>) {
        std::vector<json::TypeDescription> elements;
        // A pair is a tuple of two elements, first before second, matching the two-element array
        // that write_result writes.
        elements.push_back(describe_command_type<typename T::first_type>(catalogue));
        elements.push_back(describe_command_type<typename T::second_type>(catalogue));
        return json::TypeDescription::tuple(std::move(elements));
    } else {
        return json::describe<T>(catalogue);
    }
}

namespace detail {

template <class Param>
void add_argument(json::TypeCatalogue& catalogue, std::vector<CommandArgument>& arguments) {
    // Managed values and the handle come from the application and not from the caller, so they add
    // nothing to the signature.
    if constexpr (Param::kind == ParamKind::Argument) {
        arguments.push_back({Param::name, describe_command_type<typename Param::Type>(catalogue)});
    }
}

template <class... P>
std::vector<CommandArgument> describe_arguments([[maybe_unused]] json::TypeCatalogue& catalogue,
                                                ParamList<P...> /*params*/) {
    std::vector<CommandArgument> arguments;
    // The fold over the comma operator runs left to right, so the arguments keep their declaration
    // order.
    arguments.reserve(ParamList<P...>::argument_count);
    (add_argument<P>(catalogue, arguments), ...);
    return arguments;
}

}  // namespace detail

template <class Row>
CommandSignature export_command_signature(json::TypeCatalogue& catalogue) {
    CommandSignature signature;
    signature.asynchronous = Row::style == Style::Task;
    signature.name = Row::name;
    signature.arguments = detail::describe_arguments(catalogue, typename Row::Params{});
    // A fallible row describes both its value and CommandError; a plain row describes the value
    // alone. For the remaining kind the result keeps its default.
    if constexpr (Row::result_kind == ResultKind::Fallible) {
        // Separate locals fix the order in which the catalogue meets the two types; C++ leaves the
        // evaluation order of function arguments open.
        json::TypeDescription value = describe_command_type<typename Row::Result>(catalogue);
        json::TypeDescription error = CommandError::type_definition(catalogue);
        signature.result = json::result_type(catalogue, std::move(value), std::move(error));
    } else if constexpr (Row::result_kind == ResultKind::Plain) {
        signature.result = describe_command_type<typename Row::Result>(catalogue);
    }
    signature.documentation = Row::doc;
    return signature;
}

}  // namespace razuvod::app::commands
