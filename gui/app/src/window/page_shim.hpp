#pragma once

#include <string_view>

namespace razuvod::app::shell {

// The script injected at the start of every page: `window.__razuvod` with invoke(cmd, args),
// listen/once/emit for events and onCloseRequested(handler), over the "razuvod" message
// handler; a click on a "_blank" web, mail or phone link goes to the opener plugin. The shell
// calls its __event(name, payload) and __closeRequested().
extern const std::string_view PAGE_SHIM;

}  // namespace razuvod::app::shell
