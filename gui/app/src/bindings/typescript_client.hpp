#pragma once

// The front-end's typed client, a TypeScript module over the page shim (`window.__razuvod`):
//   - the catalogue's types;
//   - `commands`: one function per command, named in camelCase, taking the command's
//     arguments in order and sending them under their camelCase keys. A fallible command
//     answers a Result object: a CommandError rejection becomes {status: "error", error}, while
//     a rejection with a text (an argument the command could not decode) is thrown, as every
//     rejection of a command that cannot fail is;
//   - `events`: per payload type, under its front-end key, listen/once/emit over the page's
//     shim, or, called with a window, over that window's shim.

#include <string>

#include "bindings/bindings.hpp"

namespace razuvod::app::bindings {

std::string typescript_client(const Bindings& bindings);

}  // namespace razuvod::app::bindings
