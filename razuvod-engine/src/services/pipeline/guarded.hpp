#pragma once

#include <memory>
#include <mutex>

namespace razuvod::engine {

// A value behind its own lock. The pipeline shares several of these with the tasks of a
// running capture; each lock is held only for one short take, put or call.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

template <class T>
using SharedGuarded = std::shared_ptr<Guarded<T>>;

template <class T>
SharedGuarded<T> make_guarded(T value = T{}) {
    auto guarded = std::make_shared<Guarded<T>>();
    guarded->value = std::move(value);
    return guarded;
}

}  // namespace razuvod::engine
