#pragma once

// Makes a table entry from a row type (commands/command_rows.hpp, or a test's own rows).

#include <array>

#include "commands/command_table.hpp"
#include "commands/wrapper.hpp"

namespace razuvod::app::commands {

namespace detail {

template <class... P>
constexpr std::array<ParamInfo, sizeof...(P)> param_infos(ParamList<P...> /*params*/) {
    return {ParamInfo{P::kind, P::name, P::key}...};
}

template <class Row>
inline constexpr auto PARAM_INFOS = param_infos(typename Row::Params{});

}  // namespace detail

template <class Row>
constexpr CommandEntry make_entry() {
    return {Row::name,       Row::style, Row::result_kind,         Row::owner,
            Row::body_state, Row::doc,   detail::PARAM_INFOS<Row>, &run_command<Row>};
}

}  // namespace razuvod::app::commands
