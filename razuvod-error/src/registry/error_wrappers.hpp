#pragma once

#include <cstddef>
#include <functional>

#include "error_stack/error_object.hpp"
#include "registry/snapshot_list.hpp"

namespace razuvod {

// What a converter answers: accepted with the object that replaces the offered one, or declined
// with the very object it was given.
struct WrapOutcome {
    ErrorBox error;
    bool accepted = false;

    static WrapOutcome accept(ErrorBox converted) { return {std::move(converted), true}; }
    static WrapOutcome decline(ErrorBox unchanged) { return {std::move(unchanged), false}; }
};

// A converter: decides by the object's concrete type (downcast_box) and kind, never by its text.
// Called from any thread, possibly by several at once.
using ErrorWrapper = std::function<WrapOutcome(ErrorBox)>;

// An ordered list of converters. The process-wide one is ERROR_WRAPPERS.
class ErrorWrapperRegistry {
  public:
    // Appends the converter; registering the same function twice gives two entries.
    void add(ErrorWrapper wrapper);
    // Offers the object to the converters in registration order; the first that accepts wins and
    // the later ones are not asked. Declined (with the given object) when none accepts.
    // The converters run without the registry's lock. An exception from a converter propagates
    // (the offered object is lost with it); the registry stays usable. A converter that hands back
    // no object ends the search with an accepted error object saying so.
    WrapOutcome try_wrap(ErrorBox error) const;
    std::size_t size() const;

  private:
    detail::SnapshotList<ErrorWrapper> entries_;
};

// The process-wide converter registry, created empty on first use and never destroyed:
// `ERROR_WRAPPERS->add(...)`.
struct ErrorWrappersGlobal {
    ErrorWrapperRegistry& operator*() const;
    ErrorWrapperRegistry* operator->() const { return &**this; }
};
inline constexpr ErrorWrappersGlobal ERROR_WRAPPERS{};

// ERROR_WRAPPERS->add(wrapper)
void add_error_wrapper(ErrorWrapper wrapper);
// ERROR_WRAPPERS->try_wrap(error); the intake of foreign errors calls it for every failure.
WrapOutcome try_wrap_boxed_error(ErrorBox error);

}  // namespace razuvod
