#pragma once

namespace razuvod::rag {

// How much of the corpus one ingestion speaks for.
enum class IngestScope {
    // The source holds every file of the corpus: a recorded file it does not bring was removed.
    Complete,
    // The source holds a slice of the corpus: recorded files it does not bring are left alone.
    Partial,
};

}  // namespace razuvod::rag
