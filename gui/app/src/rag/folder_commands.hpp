#pragma once

// The bodies of the folder commands, which work on one folder's corpus outside the chats:
// prepare its layout, ensure the retrieval loop's searcher for it, ingest its files into the
// loop's current searcher, and search that searcher.

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Creates or refreshes the corpus folder of `root` and returns its configuration; the vector
// store on disk when `persistent`, in memory otherwise. Takes no lock and needs no engine.
CommandResult<RagConfig> rag_prepare_layout(Text root, bool persistent);
// Prepares the layout as rag_prepare_layout does, then makes the loop's searcher match it.
CommandResult<Unit> rag_ensure(Text root, bool persistent);
// Ingests the files under `root` with one of `exts` into whatever searcher the loop holds,
// reporting progress without a source id; answers the number of candidate files.
CommandResult<Usize> rag_ingest_dir(Text root, List<Text> exts, AppHandle app_handle);
// At most `top_k` hits of the loop's current searcher, in its order.
CommandResult<List<FrontendHit>> rag_retrieve(Text query, Usize top_k);

}  // namespace razuvod::app::commands::bodies
