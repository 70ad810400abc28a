#pragma once

namespace razuvod {

// One visitor made of several callables, for std::visit over the alternatives of a variant.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace razuvod
