#pragma once

#include "json/json_form.hpp"

namespace razuvod::app::capabilities {

// The optional command groups built into this program, so the front-end never calls one the
// build left out. Fixed when the program is built; never stored.
struct BackendCapabilities {
    // Whether the retrieval-augmented chat commands are built in.
    bool rag = false;

    // What this build offers.
    static BackendCapabilities of_this_build();

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const BackendCapabilities&) const = default;
};

// {"rag": true}
void write_json(json::Writer& writer, const BackendCapabilities& capabilities);

}  // namespace razuvod::app::capabilities
