#include "crash_report/endpoint.hpp"

#include "error/error.hpp"

namespace razuvod::app::crash_report {

Result<Endpoint> parse_endpoint(std::string_view text, Location where) {
    const auto invalid = [&](std::string_view what) {
        return fail(Error::other("the crash-report endpoint is not valid: " + std::string(what)),
                    where);
    };
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        return invalid("no scheme");
    }
    const std::string_view scheme = text.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") {
        return invalid("the scheme is neither http nor https");
    }
    std::string_view rest = text.substr(scheme_end + 3);
    const auto at = rest.find('@');
    if (at == std::string_view::npos) {
        return invalid("no key");
    }
    const std::string_view user_info = rest.substr(0, at);
    // Without a ":" the find gives npos and substr takes the whole user info; a secret after the
    // ":" is dropped.
    const std::string_view key = user_info.substr(0, user_info.find(':'));
    rest = rest.substr(at + 1);
    const auto host_end = rest.find('/');
    const auto project_start = rest.rfind('/');
    // "h" has no slash, "/7" has no host and "h/" has no project; all are refused. Past this check
    // project_start is a real position, so the substr calls below stay in range.
    if (key.empty() || host_end == 0 || host_end == std::string_view::npos ||
        project_start + 1 == rest.size()) {
        return invalid("a key, a host or a project is missing");
    }
    const std::string_view project = rest.substr(project_start + 1);
    if (project.find_first_of("?#") != std::string_view::npos) {
        return invalid("a query or fragment follows the project");
    }
    std::string url(scheme);
    url += "://";
    url += rest.substr(0, project_start + 1);  // host, port and path with its last "/"
    url += "api/";
    url += project;
    url += "/envelope/";
    return Endpoint{.envelope_url = std::move(url), .public_key = std::string(key)};
}

}  // namespace razuvod::app::crash_report
