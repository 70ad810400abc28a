/*
 * Turns a boxed foreign error into a stack: the box goes through try_wrap_boxed_error first, and
 * the error that comes back becomes the shared root, with or without a context text.
 */
#include "error_stack/intake.hpp"

#include "registry/error_wrappers.hpp"

namespace razuvod::detail {

ErrorStack intake(ErrorBox error, Location where) {
    SharedError root(try_wrap_boxed_error(std::move(error)).error);
    return ErrorStack::from_foreign(std::move(root), Backtrace::capture(), std::nullopt, where);
}

ErrorStack intake(ErrorBox error, std::string context, Location where) {
    SharedError root(try_wrap_boxed_error(std::move(error)).error);
    return ErrorStack::from_foreign(std::move(root), Backtrace::capture(), std::move(context),
                                    where);
}

}  // namespace razuvod::detail
