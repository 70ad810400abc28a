// The inputs a recording takes from its set-up: which get a pipeline, in which order, and what
// is left in the handle; audio files through real file devices over the fixture speech file.

#include "engine_setup/capture_inputs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"

namespace razuvod::app::setup {
namespace {

namespace fs = std::filesystem;
using engine::AudioDeviceType;
using test_support::ok;
using Output = AudioDeviceOutputType;

const fs::path SPEECH = fs::path(RAZUVOD_FIXTURES_DIR) / "speech.wav";

// A listed device; nothing here captures from it.
engine::AudioDevice listed(std::string name, AudioDeviceType type, std::uint32_t rate = 48000) {
    engine::AudioDevice device;
    device.name = std::move(name);
    device.device_type = type;
    // Tests give devices different rates to tell afterwards whose spec was returned.
    device.spec.sample_rate = rate;
    return device;
}

// Keeps the order of the inputs, so one comparison covers both which devices were taken and their
// sequence.
std::vector<std::string> names(const std::vector<CaptureInput>& inputs) {
    std::vector<std::string> found;
    for (const CaptureInput& input : inputs) {
        found.push_back(input.device.name);
    }
    return found;
}

// Devices and outputs pair by position, and an empty output list drops its device. Of two
// monitors, one microphone and two files, Monitor A and the first file have none, which leaves
// Monitor B, Mic and speech.wav.
TEST(TakeCaptureInputs, SystemAudioThenMicrophonesThenFilesAndOnlyThoseWithOutputs) {
    EngineStruct recording;
    // The device lists are optional, so a list has to be created before anything can be added to
    // it.
    recording.loopback_devices.emplace();
    recording.loopback_devices->push_back(listed("Monitor A", AudioDeviceType::Speaker));
    recording.loopback_devices->push_back(listed("Monitor B", AudioDeviceType::Speaker));
    recording.loopback_device_outputs = {{}, {Output::Audio, Output::Text}};
    recording.input_devices.emplace();
    recording.input_devices->push_back(listed("Mic", AudioDeviceType::Microphone, 16000));
    recording.input_device_outputs = {{Output::Text}};
    recording.audio_files = {SPEECH, SPEECH};
    recording.audio_file_outputs = {{}, {Output::Text}};

    const std::vector<CaptureInput> inputs = ok(take_capture_inputs(recording));

    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Monitor B", "Mic", "speech.wav"}));
    EXPECT_EQ(inputs[0].outputs, (std::vector<Output>{Output::Audio, Output::Text}));
    // Only an input read from a file has a source path, and it is stored in canonical form.
    EXPECT_FALSE(inputs[1].source_path);
    EXPECT_EQ(inputs[2].source_path, fs::canonical(SPEECH));
    // The handle is emptied as a whole: the devices skipped for lack of outputs are gone from it
    // too.
    EXPECT_FALSE(recording.loopback_devices);
    EXPECT_FALSE(recording.input_devices);
    EXPECT_TRUE(recording.loopback_device_outputs.empty());
    EXPECT_TRUE(recording.input_device_outputs.empty());
    EXPECT_TRUE(recording.audio_files.empty());
    EXPECT_TRUE(recording.audio_file_outputs.empty());

    // The pair holds the system audio spec first and the microphone spec second. The rates 48000
    // and 16000 differ so that a swap would show.
    const auto specs = echo_canceller_specs(inputs);
    ASSERT_TRUE(specs);
    EXPECT_EQ(specs->first.sample_rate, 48000u);
    EXPECT_EQ(specs->second.sample_rate, 16000u);
}

// Neither device list is created here, and that is no error as long as a file has outputs.
TEST(TakeCaptureInputs, AnAudioFileNeedsNoSystemAudioListing) {
    EngineStruct recording;
    recording.audio_files = {SPEECH};
    recording.audio_file_outputs = {{Output::Text}};

    const std::vector<CaptureInput> inputs = ok(take_capture_inputs(recording));

    EXPECT_EQ(names(inputs), (std::vector<std::string>{"speech.wav"}));
    // A lone file offers no system audio and microphone pair, so there are no specs to return.
    EXPECT_FALSE(echo_canceller_specs(inputs));
}

// Each row carries a check for the kind of error it expects: the engine's NoDeviceFound, the app's
// own error type, or neither of the two.
TEST(TakeCaptureInputs, FailuresAndEmptySelections) {
    struct Case {
        const char* name;
        EngineStruct recording;
        // A plain function pointer is enough because the lambdas below capture nothing.
        bool (*is_expected)(const ErrorStack&);
    };
    const auto no_device = [](const ErrorStack& error) {
        // The downcast gives null for another error type, so the pointer is tested before the kind
        // is read.
        const auto* engine_error = downcast<engine::EngineError>(error.error());
        return engine_error != nullptr &&
               engine_error->kind() == engine::EngineError::Kind::NoDeviceFound;
    };
    const auto app_error = [](const ErrorStack& error) {
        return downcast<Error>(error.error()) != nullptr;
    };
    // Covers errors raised by neither the app nor the engine, identified only by ruling out both
    // types.
    const auto foreign = [](const ErrorStack& error) {
        return downcast<Error>(error.error()) == nullptr &&
               downcast<engine::EngineError>(error.error()) == nullptr;
    };

    Case cases[3 + 2];
    cases[0] = {"nothing listed", {}, no_device};
    cases[1].name = "listed without outputs";
    cases[1].recording.input_devices.emplace();
    cases[1].recording.input_devices->push_back(listed("Mic", AudioDeviceType::Microphone));
    cases[1].recording.input_device_outputs = {{}};
    cases[1].is_expected = no_device;
    // This file has no entry at all in the output lists and simply counts as not selected. A
    // listed device in the same position, as in the row for fewer outputs than devices, is an app
    // error instead.
    cases[2].name = "file without outputs";
    cases[2].recording.audio_files = {SPEECH};
    cases[2].is_expected = no_device;
    cases[3].name = "outputs for fewer devices than listed";
    cases[3].recording.loopback_devices.emplace();
    cases[3].recording.loopback_devices->push_back(listed("Monitor", AudioDeviceType::Speaker));
    cases[3].is_expected = app_error;
    cases[4].name = "a file that is gone";
    cases[4].recording.audio_files = {fs::path(RAZUVOD_FIXTURES_DIR) / "no such file.wav"};
    // With outputs requested the file counts as selected, so the failure comes from its path and
    // not from an empty selection.
    cases[4].recording.audio_file_outputs = {{Output::Text}};
    cases[4].is_expected = foreign;

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::vector<CaptureInput>> inputs = take_capture_inputs(c.recording);
        ASSERT_FALSE(inputs.has_value());
        EXPECT_TRUE(c.is_expected(inputs.error())) << inputs.error().debug_string();
        // The files are taken out even when the call fails, so a caller cannot retry with the same
        // handle.
        EXPECT_TRUE(c.recording.audio_files.empty());
    }
}

}  // namespace
}  // namespace razuvod::app::setup
