#pragma once

#include "error_stack/result.hpp"

namespace razuvod::app {

// Earlier versions kept the downloaded speech models in "resources/transcription_models" of
// the application data directory; they now live in "resources/models". When only the old
// folder exists (symbolic links followed; anything unreadable counts as absent), it is renamed
// to the new name and a symbolic link to the new folder is left at the old name, each step
// logged at info. Best-effort: nothing it meets is reported, so it always succeeds.
Result<void> migrate();

}  // namespace razuvod::app
