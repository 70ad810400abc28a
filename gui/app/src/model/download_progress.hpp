#pragma once

#include <cstdint>
#include <string>

#include "commands/app_handle.hpp"

namespace razuvod::app::model {

// Sends "download-progress-event". An event the shell cannot deliver is dropped: the download
// does not depend on it.
void send_download_progress(std::string file, std::string progress_str, bool is_finished,
                            const AppHandle& app, float progress);

// "{received} MiB / {total} MiB", each with one decimal: "12.3 MiB / 1567.0 MiB".
std::string mib_progress_text(std::uint64_t received, std::uint64_t total);

// Sends the download's closing event (empty texts, 1.0, finished) when it goes out of scope,
// however the download ends: success, failure, cancellation or an aborted task.
class FinalDownloadEvent {
  public:
    explicit FinalDownloadEvent(const AppHandle& app) : app_(app) {}
    FinalDownloadEvent(const FinalDownloadEvent&) = delete;
    FinalDownloadEvent& operator=(const FinalDownloadEvent&) = delete;
    ~FinalDownloadEvent() { send_download_progress({}, {}, true, app_, 1.0f); }

  private:
    const AppHandle& app_;
};

}  // namespace razuvod::app::model
