// The build's crash-report endpoint (the CMake option RAZUVOD_CRASH_REPORT_ENDPOINT). Only this
// file sees it, so changing it rebuilds one object.

#include "crash_report/endpoint.hpp"
#include "crash_report/obfuscated_text.hpp"

#ifndef RAZUVOD_CRASH_REPORT_ENDPOINT
#define RAZUVOD_CRASH_REPORT_ENDPOINT ""
#endif

namespace razuvod::app::crash_report {
namespace {

constexpr auto ENDPOINT = obfuscate(RAZUVOD_CRASH_REPORT_ENDPOINT);

}  // namespace

std::string configured_endpoint() {
    return ENDPOINT.reveal();
}

}  // namespace razuvod::app::crash_report
