/*
 * Turns each row of the command list into a type whose static members the table and the signature
 * export read at compile time. The helper macros translate the row's words into C++ before the
 * list is included.
 */
#pragma once

// One type per row of commands/command_list.def, in commands::rows, with the row's columns as
// static members: name, style, result_kind, Result, owner, body_state, doc, Params, and for a
// wired row `body`, its function in commands::bodies.

#include <string_view>

#include "commands/api_key_commands.hpp"
#include "commands/bench_commands.hpp"
#include "commands/bodies.hpp"
#include "commands/command_row.hpp"
#include "commands/command_types.hpp"
#include "commands/develop_features_commands.hpp"
#include "commands/features_commands.hpp"

#include "commands/system.hpp"

// A row's TYPE comes in parentheses so that its commas do not split the macro's arguments:
// (Pair<Text, U32>) becomes Pair<Text, U32>.
#define RZ_UNPAREN(...) __VA_ARGS__
#define RZ_BODY_STATE_wired Wired
#define RZ_BODY_STATE_pending Pending
// Taking the address into auto needs exactly one function of that name, so a wired body cannot be
// overloaded. A pending row expands to nothing and needs no function.
#define RZ_BODY_FN_wired(NAME) static constexpr auto body = &bodies::NAME;
#define RZ_BODY_FN_pending(NAME)
// Variadic because a type may hold commas; ARG(path, Opt<Text>) becomes Arg<"path", Opt<Text>>.
#define ARG(NAME, ...) Arg<#NAME, __VA_ARGS__>
#define MANAGED(NAME, ...) Managed<#NAME, __VA_ARGS__>
#define HANDLE(NAME) Handle<#NAME>

namespace razuvod::app::commands::rows {

#define RZ_COMMAND(NAME, STYLE, KIND, TYPE, OWNER, BODY, DOC, ...)               \
    struct NAME {                                                                \
        static constexpr std::string_view name = #NAME;                          \
        static constexpr Style style = Style::STYLE;                             \
        static constexpr ResultKind result_kind = ResultKind::KIND;              \
        using Result = RZ_UNPAREN TYPE;                                          \
        static constexpr Owner owner = Owner::OWNER;                             \
        static constexpr BodyState body_state = BodyState::RZ_BODY_STATE_##BODY; \
        static constexpr std::string_view doc = DOC;                             \
        using Params = ParamList<__VA_ARGS__>;                                   \
        RZ_BODY_FN_##BODY(NAME)                                                  \
    };
#include "commands/command_list.def"
#undef RZ_COMMAND

}  // namespace razuvod::app::commands::rows

#undef ARG
#undef MANAGED
#undef HANDLE
