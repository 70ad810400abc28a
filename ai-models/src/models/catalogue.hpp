#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/ai_model_type.hpp"
#include "models/hf_hub_file.hpp"

namespace razuvod::models {

// One model's entries, in catalogue order.
struct CatalogueModel {
    AIModelType model;
    std::vector<HfHubFile> files;
};

// What the system knows about downloadable models: the model hub's base address and each
// model's files. Every operation on models takes the catalogue it reads, so tests can hand in
// a small one.
struct ModelCatalogue {
    std::string hub_base_url;
    std::vector<CatalogueModel> models;
};

// The catalogue built into the program: the 19 models with their 36 entries.
const ModelCatalogue& builtin_catalogue();

// The model's entries in catalogue order, as a new list; empty for a model the catalogue lacks.
std::vector<HfHubFile> get_files(const ModelCatalogue& catalogue, AIModelType model);

// Why the model cannot be downloaded on this machine: an entry it needs has no download address
// (no repository or revision is recorded for it). The text names the model and the entry:
// "Model has no download address: LLMQwen3_4BInstruct2507 (89bf2f9b.bin)". None when every
// entry it needs has an address.
std::optional<std::string> download_unavailable_reason(const ModelCatalogue& catalogue,
                                                       AIModelType model);

// The bytes the model's download puts on this machine: the recorded sizes of the files of every
// entry it needs, summed. None when one of those files has no recorded size, so a page never
// shows a part of the download as the whole, and for a model with no entry needed here.
std::optional<std::uint64_t> download_size(const ModelCatalogue& catalogue, AIModelType model);

// Whether the model's entries include a multimodal projector, i.e. it takes images.
bool is_gguf_multimodal(const ModelCatalogue& catalogue, AIModelType model);

}  // namespace razuvod::models
