#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "settings/audio_device_output_type.hpp"
#include "settings/managed_settings.hpp"

namespace razuvod::app::setup {

// The file stems the inputs of one recording have taken, so that no two inputs write one
// file: an input whose safe stem an earlier input took gets "{stem}_1" (then "_2", ...).
class OutputStems {
  public:
    std::string claim(std::string_view input_name);

  private:
    std::set<std::string> taken_;
};

// Gives the pipeline of input number `index` its files in `session_dir`: per output type, in
// the order given, "{stem}.{audio_encoder}" for Audio and "{stem}.txt" for Text. A type chosen
// twice is set up once. Audio fails with AudioEncoderNotFound unless the setting (read under
// its lock for each Audio entry) is "wav", "ogg" or "m4a"; the pipeline's errors pass through.
// Outputs set up before a failure stay with the pipeline.
Result<void> setup_file_outputs(engine::AudioPipeline& pipeline, const std::string& stem,
                                const engine::AudioSpec& spec,
                                const std::vector<AudioDeviceOutputType>& outputs,
                                std::size_t index, const std::filesystem::path& session_dir,
                                ManagedSettings& settings,
                                Location where = std::source_location::current());

}  // namespace razuvod::app::setup
