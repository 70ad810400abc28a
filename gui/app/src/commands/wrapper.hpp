/*
 * Carries a call from its Invocation to its answer, with the steps chosen at compile time from the
 * row's constants. run_command guards run_row against exceptions; run_row decodes the parameters
 * into a tuple of slots, calls the body with them and turns its result into JSON text. A decoding
 * failure rejects the call before the body runs. read_argument and write_result are the two
 * directions of the type mapping, and both recurse through optionals and lists.
 */
#pragma once

// The one generated wrapper of every command: take the managed values, decode the arguments
// in declaration order, run the body and answer the call. Which thread runs it is the
// dispatcher's affair (commands/command_table.hpp). Include only where a table is made.

#include <concepts>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/answers.hpp"
#include "commands/command_row.hpp"
#include "commands/command_types.hpp"
#include "commands/invocation.hpp"
#include "commands/pending_bodies.hpp"
#include "error/command_error.hpp"
#include "error/later_result.hpp"
#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "models/ai_model_type_json.hpp"

namespace razuvod::app::commands {

// Tells a result that is delivered later through a callback from one that is ready when the body
// returns.
template <class T>
inline constexpr bool IS_LATER_RESULT = false;
template <class T>
inline constexpr bool IS_LATER_RESULT<LaterResult<T>> = true;

// Reads an argument's value with its type's reader; the reader's message is the reason.
template <class T>
json::ReadResult<T> read_argument(const json::Tree& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return json::read_bool(value);
    } else if constexpr (std::is_same_v<T, I64>) {
        return json::read_i64(value);
    } else if constexpr (std::is_same_v<T, U16>) {
        return json::read_u16(value);
    } else if constexpr (std::is_same_v<T, U32>) {
        return json::read_u32(value);
    } else if constexpr (std::is_same_v<T, U64>) {
        return json::read_u64(value);
    } else if constexpr (std::is_same_v<T, Usize>) {
        // RZ_TRY hands a reader's failure on to the caller, so the wrapping type is built from a
        // good value.
        return Usize{RZ_TRY(json::read_usize(value))};
    } else if constexpr (std::is_same_v<T, Text>) {
        return json::read_string(value);
    } else if constexpr (std::is_same_v<T, AIModelType>) {
        return models::ai_model_type_from_json(value);
    } else if constexpr (detail::IS_PLACEHOLDER<T>) {
        // The value is not looked at: a placeholder accepts whatever JSON the caller sent.
        return T{};
    } else if constexpr (detail::IS_OPTIONAL<T>) {
        // Null is the empty optional at this level; another value must satisfy the inner type's
        // reader. For Opt<List<U16>>, null gives an empty optional, while [1, 2] goes through the
        // list branch and read_u16 twice.
        if (value.is_null()) {
            return T{};
        }
        return T(RZ_TRY(read_argument<typename T::value_type>(value)));
    } else if constexpr (detail::IS_VECTOR<T>) {
        if (!value.is_array()) {
            return std::unexpected(json::invalid_type(json::describe_value(value), "a sequence"));
        }
        T list;
        list.reserve(value.size());
        for (const json::Tree& element : value) {
            // The first element that cannot be read ends the whole list with its reason; no
            // partial list is returned.
            list.push_back(RZ_TRY(read_argument<typename T::value_type>(element)));
        }
        return list;
    } else {
        return json::read<T>(value);
    }
}

// Writes a result's value as JSON.
template <class T>
void write_result(json::Writer& writer, const T& value) {
    // Types without a value to show are written as null, the same text as an empty optional.
    if constexpr (std::is_same_v<T, Unit> || detail::IS_PLACEHOLDER<T>) {
        writer.null();
    } else if constexpr (std::is_same_v<T, bool>) {
        // Must come before the arithmetic branch, because bool is an arithmetic type too and would
        // be written as a number.
        writer.boolean(value);
    } else if constexpr (std::is_arithmetic_v<T>) {
        writer.number(value);
    } else if constexpr (std::is_same_v<T, Usize>) {
        writer.number(value.value);
    } else if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, StaticText>) {
        writer.string(value);
    } else if constexpr (detail::IS_OPTIONAL<T>) {
        if (value) {
            write_result(writer, *value);
        } else {
            writer.null();
        }
    } else if constexpr (detail::IS_VECTOR<T>) {
        writer.begin_array();
        for (const auto& element : value) {
            write_result(writer, element);
        }
        writer.end_array();
    } else if constexpr (detail::IS_PAIR<T>) {
        // A pair becomes an array of two, so a pair of 3 and true gives [3,true].
        writer.begin_array();
        write_result(writer, value.first);
        write_result(writer, value.second);
        writer.end_array();
    } else {
        // An unqualified call, so a record's write_json is found through the namespace of its
        // type.
        write_json(writer, value);
    }
}

template <class T>
std::string result_text(const T& value) {
    std::string text;
    json::Writer writer(text);
    write_result(writer, value);
    return text;
}

// What a parameter hands the body: an argument's value, a managed value by reference, the
// application handle.
template <class P>
using Decoded =
    std::conditional_t<P::kind == ParamKind::Argument, typename P::Type,
                       std::conditional_t<P::kind == ParamKind::Managed,
                                          std::reference_wrapper<typename P::Type>, AppHandle>>;

// Decodes one parameter, or gives the text the call is rejected with.
template <class P>
std::expected<Decoded<P>, std::string> decode_param(const Invocation& invocation,
                                                    std::string_view command) {
    if constexpr (P::kind == ParamKind::Managed) {
        // A handle without state is treated like a value that was not registered: both end in the
        // rejection below.
        auto* value = invocation.handle.state
                          ? invocation.handle.state->template get<typename P::Type>()
                          : nullptr;
        if (value == nullptr) {
            return std::unexpected(state_not_managed(P::key, command));
        }
        return std::ref(*value);
    } else if constexpr (P::kind == ParamKind::Handle) {
        return invocation.handle;
    } else {
        const json::Tree* payload = invocation.payload.json();
        // A byte payload is refused even for an optional argument. A command without arguments
        // does not get here, so it accepts either payload.
        if (payload == nullptr) {
            return std::unexpected(invalid_args(P::key, command, bytes_payload(command, P::key)));
        }
        const json::Tree* member = nullptr;
        // A payload that is JSON but not an object, such as an array, leaves the member null and
        // so counts as lacking the key.
        if (payload->is_object()) {
            const auto found = payload->find(P::key);
            if (found != payload->end()) {
                member = &*found;
            }
        }
        using T = typename P::Type;
        // Handled before read_argument because a missing key has no value to read. For an
        // Opt<Text>, both {} and an explicit null give an empty optional; for a plain Text, {} is
        // rejected as a missing key, while null goes on to read_string.
        if constexpr (detail::IS_OPTIONAL<T>) {
            if (member == nullptr || member->is_null()) {
                return T{};
            }
        } else if (member == nullptr) {
            return std::unexpected(
                invalid_args(P::key, command, missing_required_key(command, P::key)));
        }
        auto read = read_argument<T>(*member);
        if (!read) {
            return std::unexpected(invalid_args(P::key, command, read.error().message));
        }
        return std::move(*read);
    }
}

// Decodes the parameters in order into `slots`; the first failure ends the decoding with its
// text in `failure`. A pending body takes only the arguments: its managed values may not be
// registered yet, and its handle is not needed.
template <class Row, class... P, std::size_t... I>
bool decode_params([[maybe_unused]] const Invocation& invocation,
                   [[maybe_unused]] std::tuple<std::optional<Decoded<P>>...>& slots,
                   [[maybe_unused]] std::string& failure, std::index_sequence<I...> /*indices*/) {
    [[maybe_unused]] const auto decode_one = [&]<class Param, std::size_t Index>() {
        // The slot stays empty here, which is allowed because run_row does not call the body of a
        // pending row.
        if constexpr (Row::body_state == BodyState::Pending && Param::kind != ParamKind::Argument) {
            return true;
        } else {
            auto decoded = decode_param<Param>(invocation, Row::name);
            if (!decoded) {
                failure = std::move(decoded.error());
                return false;
            }
            std::get<Index>(slots).emplace(std::move(*decoded));
            return true;
        }
    };
    // The fold over && goes left to right and stops at the first false, so the failure text is
    // that of the first bad parameter in declaration order.
    return (decode_one.template operator()<P, I>() && ...);
}

template <class Row, class... P>
void run_row(Invocation& invocation, ParamList<P...> /*params*/) {
    // The slots are optionals because they start empty and are filled one by one; a
    // reference_wrapper, for instance, has no default constructor.
    std::tuple<std::optional<Decoded<P>>...> slots;
    std::string failure;
    if (!decode_params<Row, P...>(invocation, slots, failure, std::index_sequence_for<P...>{})) {
        invocation.resolver.reject_with_message(failure);
        return;
    }
    // Tested after the decoding, so a pending command still reports bad arguments before it says
    // that it is not built.
    if constexpr (Row::body_state == BodyState::Pending) {
        reject_pending(invocation.resolver, Row::name, Row::owner);
    } else {
        const auto call = [&]() -> decltype(auto) {
            // The slots are given up to the body, so call() may run only once. Moving a managed
            // slot moves just the reference_wrapper, which converts to a reference; the managed
            // value itself stays in place.
            return std::apply(
                [](auto&... slot) -> decltype(auto) { return Row::body(std::move(*slot)...); },
                slots);
        };
        if constexpr (Row::result_kind == ResultKind::None) {
            // The body has no result to write, so no answer is sent here after it returns.
            call();
        } else if constexpr (Row::result_kind == ResultKind::Plain) {
            invocation.resolver.resolve(result_text(call()));
        } else {
            // Captures nothing and takes the resolver as a parameter, so it can serve at once or
            // be copied into a callback that outlives this function.
            const auto answer = [](Resolver& resolver, const auto& result) {
                if (result) {
                    resolver.resolve(result_text(*result));
                } else {
                    reject_with_error(resolver, result.error());
                }
            };
            auto result = call();
            if constexpr (IS_LATER_RESULT<decltype(result)>) {
                // The resolver moves into the callback, because the invocation is destroyed when
                // run_command returns and the outcome may come after that. The slots end with this
                // function too, so work that goes on later must own its arguments.
                std::move(result.answer)([answer, resolver = std::move(invocation.resolver)](
                                             auto outcome) mutable { answer(resolver, outcome); });
            } else {
                answer(invocation.resolver, result);
            }
        }
    }
}

// The wrapper of `Row`: answers the call exactly once, also when the body throws.
template <class Row>
void run_command(Invocation invocation) {
    // The invocation is held by value outside the try block, so its resolver still exists in the
    // handlers. If the call was already answered when the exception came, the emptied resolver
    // ignores the second answer.
    try {
        run_row<Row>(invocation, typename Row::Params{});
    } catch (const std::exception& e) {
        reject_panicked(invocation.resolver, Row::name, e.what());
    } catch (...) {
        // Something thrown that is not a std::exception carries no message to pass on, so a fixed
        // text stands in.
        reject_panicked(invocation.resolver, Row::name, "unknown exception");
    }
}

}  // namespace razuvod::app::commands
