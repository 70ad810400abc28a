/*
 * Turns download progress into the front-end's event and formats the byte counts that can go into
 * it as text. The two functions share no state, and a failed send is discarded.
 */
#include "model/download_progress.hpp"

#include <fmt/format.h>

#include <utility>

#include "events/model_events.hpp"
#include "events/ui_event.hpp"
#include "json/types/type_description.hpp"

namespace razuvod::app::model {

void send_download_progress(std::string file, std::string progress_str, bool is_finished,
                            const AppHandle& app, float progress) {
    const events::DownloadProgressEvent event{.file = std::move(file),
                                              .progress_str = std::move(progress_str),
                                              .progress = progress,
                                              .is_finished = is_finished};
    (void)events::emit(app, event);
}

std::string mib_progress_text(std::uint64_t received, std::uint64_t total) {
    constexpr double MIB = 1024.0 * 1024.0;
    return fmt::format("{:.1f} MiB / {:.1f} MiB", static_cast<double>(received) / MIB,
                       static_cast<double>(total) / MIB);
}

}  // namespace razuvod::app::model
