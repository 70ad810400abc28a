#pragma once

// Applies `macro` to each parenthesised argument list that follows: RZ_PP_FOR_EACH(M, (a, b),
// (c, d)) is M(a, b) M(c, d), and RZ_PP_FOR_EACH(M) is nothing. Up to 64 lists. Each step of
// the walk is one more rescan by RZ_PP_EXPAND, so the preprocessor needs no recursion.
// clang-format off
#define RZ_PP_FOR_EACH(macro, ...) \
    __VA_OPT__(RZ_PP_EXPAND(RZ_PP_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define RZ_PP_FOR_EACH_STEP(macro, first, ...) \
    macro first __VA_OPT__(RZ_PP_FOR_EACH_AGAIN RZ_PP_PARENS(macro, __VA_ARGS__))
#define RZ_PP_FOR_EACH_AGAIN() RZ_PP_FOR_EACH_STEP
#define RZ_PP_PARENS ()
#define RZ_PP_EXPAND(...) RZ_PP_EXPAND3(RZ_PP_EXPAND3(RZ_PP_EXPAND3(RZ_PP_EXPAND3(__VA_ARGS__))))
#define RZ_PP_EXPAND3(...) RZ_PP_EXPAND2(RZ_PP_EXPAND2(RZ_PP_EXPAND2(RZ_PP_EXPAND2(__VA_ARGS__))))
#define RZ_PP_EXPAND2(...) RZ_PP_EXPAND1(RZ_PP_EXPAND1(RZ_PP_EXPAND1(RZ_PP_EXPAND1(__VA_ARGS__))))
#define RZ_PP_EXPAND1(...) __VA_ARGS__
// clang-format on
