/*
 * Scrubs a report in place, deciding first whether it is sent at all. A report below error level
 * is turned away before anything is changed. Otherwise whole fields are emptied, tags and contexts
 * are reduced to a fixed list of names, image paths are cut to file names, and the remaining free
 * text is redacted last.
 */
#include "crash_report/before_send.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace razuvod::app::crash_report {
namespace {

bool is_kept_tag(std::string_view name) {
    // The prefix includes the dot, so "sys_info.cpu" stays while a bare "sys_info" goes.
    return name == "branch" || name == "sha" || name.starts_with("sys_info.");
}

bool is_kept_context(std::string_view name) {
    constexpr std::array<std::string_view, 4> KEPT{"os", "app", "device", "runtime"};
    return std::find(KEPT.begin(), KEPT.end(), name) != KEPT.end();
}

template <class Map, class Keep>
void keep_only(Map& map, Keep keep) {
    // The predicate sees only the key, so a kept entry keeps its value unchanged.
    std::erase_if(map, [&](const auto& entry) { return !keep(entry.first); });
}

void normalize_image(LoadedImage& image) {
    normalize_to_file_name(image.name);
    // Pointers to the optionals let the loop edit the image itself; an absent path stays absent.
    for (std::optional<std::string>* path : {&image.debug_file, &image.code_file}) {
        if (*path) {
            normalize_to_file_name(**path);
        }
    }
}

void redact_texts(Report& report, const PrivacyIdentifiers& identifiers) {
    if (report.message) {
        identifiers.redact(*report.message);
    }
    if (report.log_entry) {
        identifiers.redact(report.log_entry->message);
        for (std::string& param : report.log_entry->params) {
            identifiers.redact(param);
        }
    }
    for (ReportException& exception : report.exceptions) {
        identifiers.redact(exception.value);
    }
}

}  // namespace

void normalize_to_file_name(std::string& path) {
    // The query goes first because it may hold a slash: "/opt/liba.so?from=/x/y" gives "liba.so",
    // where cutting at the last slash first would give "y".
    if (const auto end = path.find_first_of("?#"); end != std::string::npos) {
        path.erase(end);
    }
    if (const auto separator = path.find_last_of("/\\"); separator != std::string::npos) {
        path.erase(0, separator + 1);
    }
}

bool before_send(Report& report, const PrivacyIdentifiers& identifiers) {
    // The comparison relies on the order in which ReportLevel lists its levels.
    if (report.level < ReportLevel::Error) {
        return false;
    }
    report.server_name.reset();
    report.user.reset();
    report.request.reset();
    report.breadcrumbs.clear();
    report.modules.clear();
    keep_only(report.tags, is_kept_tag);
    keep_only(report.contexts, is_kept_context);
    std::for_each(report.images.begin(), report.images.end(), normalize_image);
    redact_texts(report, identifiers);
    return true;
}

}  // namespace razuvod::app::crash_report
