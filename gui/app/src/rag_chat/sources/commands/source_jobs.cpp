/*
 * Looks up the SourceJobs registered in the app's state, failing with a not-initialized error at
 * the caller's location when absent.
 */
#include "rag_chat/sources/commands/source_jobs.hpp"

#include "error/error.hpp"

namespace razuvod::app::rag_chat::sources {

Result<SourceJobs*> source_jobs(const AppHandle& app, Location where) {
    auto* jobs = app.state->get<SourceJobs>();
    if (jobs == nullptr) {
        return fail(Error::not_initialized("SourceJobs"), where);
    }
    return jobs;
}

}  // namespace razuvod::app::rag_chat::sources
