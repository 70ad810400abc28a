#pragma once

// Installing a model: each missing file of the model is fetched from the model hub into the
// models folder, an archive is unpacked, and progress goes to the front-end as
// "download-progress-event". Nothing is verified here (model/hash_check.hpp does that).

#include <functional>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "model/http_transfer.hpp"
#include "model/keep_awake.hpp"
#include "model/model_folder.hpp"
#include "models/ai_model_type.hpp"
#include "models/hf_hub_file.hpp"

namespace razuvod::app::model {

// What a download may be given besides its model; tests shorten the stall time.
struct DownloadOptions {
    TransferLimits limits{};
    // Keeps the machine awake while one file downloads.
    std::function<KeepAwake()> keep_awake = &KeepAwake::acquire;
};

// Fetches every missing entry of `model` this machine needs, in catalogue order; an entry whose
// local path exists is skipped whatever it holds. A cancellation from the front-end ends it with
// success, keeping the entries installed so far; any other failure ends it with that error.
// The closing event ("isFinished" true) is sent on every way out, an aborted task included.
// A second download of a model being downloaded fails at once with Other "Model download
// already running: {}" and sends no event.
Result<void> start_download(const ModelFolder& folder, models::AIModelType model,
                            const AppHandle& app, const DownloadOptions& options = {});

// Installs one entry at its local path, through "{local path}.download": a leftover temporary
// file is continued with a Range request, and only a reply that starts where it ends is
// appended; any other successful reply replaces it. A HEAD or GET status outside 200-299 ends
// with Other "Couldn't download model. Response: {status}", and an error body is never written;
// a body cut short ends with the client's error and keeps what arrived. A cancel event from the
// front-end removes the temporary file and ends with Cancel.
Result<void> download_file(const models::HfHubFile& entry, const ModelFolder& folder,
                           const AppHandle& app, const DownloadOptions& options = {});

}  // namespace razuvod::app::model
