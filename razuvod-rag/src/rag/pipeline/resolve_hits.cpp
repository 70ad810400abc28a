/*
 * Logs one warning for the whole batch of hits without metadata, with their count and ids as
 * structured fields, so a large loss does not flood the log.
 */
#include "rag/pipeline/resolve_hits.hpp"

#include "json/record_form.hpp"
#include "log/log.hpp"

namespace razuvod::rag {

void warn_missing_metadata(std::span<const std::string> item_ids) {
    std::string listed;
    json::write_debug_value(listed, std::vector<std::string>(item_ids.begin(), item_ids.end()));
    RZ_WARN("razuvod_rag::pipeline",
            log::Fields{{"missing_count", item_ids.size()}, {"item_ids", listed}},
            "RAG metadata is missing for search hits; dropping stale hits. Please reindex this "
            "corpus.");
}

}  // namespace razuvod::rag
