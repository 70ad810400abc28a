/*
 * Decides whether a target from the page may be opened. The text must first match the scope
 * pattern as a whole; an absolute path must then also pass a check of the file on disk, while
 * other accepted forms are returned as a Uri untouched.
 */
#include "shell/opener_scope.hpp"

#include <sys/stat.h>
#include <regex>

#include "shell/asset_scope.hpp"

namespace razuvod::app::shell {
namespace {

// Each form needs at least one character after its prefix, so "/" alone is refused. The pattern is
// compiled once, on first use.
const std::regex& open_scope() {
    static const std::regex pattern(
        R"(((https?://.+)|(/.+)|([A-Za-z]:[\\/].+)|(x-apple\.systempreferences:.+)))");
    return pattern;
}

bool is_openable_path(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode))
        return true;
    // stat follows links, so these are the target's mode bits. One execute bit is enough to
    // refuse: 0644 passes, 0744 does not.
    if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return false;
    // The name the launcher sees and the file a link leads to must both be plain documents.
    auto real = real_path(path);
    return real && !path.ends_with(".desktop") && !real->native().ends_with(".desktop");
}

}  // namespace

void OpenRefusedError::write_text(std::string& out) const {
    out += "not allowed to open ";
    out += target_;
}

void OpenRefusedError::write_debug(std::string& out) const {
    out += "OpenRefused(";
    write_quoted(out, target_);
    out += ")";
}

Result<OpenTarget> check_open_target(std::string_view target, Location where) {
    std::string text(target);
    if (!std::regex_match(text, open_scope()) || text.starts_with("x-apple.systempreferences:")) {
        return fail(OpenRefusedError(text), where);
    }
    if (text.starts_with('/')) {
        if (!is_openable_path(text))
            return fail(OpenRefusedError(text), where);
        return OpenTarget{OpenTarget::Kind::LocalPath, std::move(text)};
    }
    return OpenTarget{OpenTarget::Kind::Uri, std::move(text)};
}

}  // namespace razuvod::app::shell
