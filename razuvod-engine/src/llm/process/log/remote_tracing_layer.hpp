#pragma once

#include <memory>

#include "llm/process/log/log_client.hpp"
#include "log/event.hpp"
#include "log/hook_sink.hpp"

namespace razuvod::engine::llm::process::log {

// The record a log event of the worker becomes: the event's message (a field named "message"
// replaces it; else the fields as "name=value" joined with ", ", else "event {file}:{line}"),
// its level, target, file, line and other fields, with this process's id.
LLMProcessLogRecord record_of(const ::razuvod::log::Event& event);

// The worker's log output that forwards every event, once REMOTE_LOG_FORWARDING_ENABLED is
// set, to the application through `client`, never waiting; a refused record is lost.
std::shared_ptr<::razuvod::log::HookSink> RemoteTracingLayer(LLMProcessLogClient client);

}  // namespace razuvod::engine::llm::process::log
