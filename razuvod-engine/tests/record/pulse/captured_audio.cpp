/*
 * Gathers the chunks of a capture channel into one growing mono signal and measures how well a
 * known clip is found in it. Both steps rest on where sound begins: collecting counts from the
 * onset to decide how much more must arrive, and matching takes the onsets of both signals as a
 * first alignment. Matching compares sample by sample and is given no rates, so a capture at
 * another rate is resampled between the two.
 */
#include "captured_audio.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/audio_utils.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine::testing {
namespace {

using namespace std::chrono_literals;

// Where the sound starts: the first sample above a tenth of the loudest.
std::optional<std::size_t> onset(const std::vector<float>& samples) {
    // The threshold follows the peak, so gain does not move the onset: with a peak of 0.5, the
    // first magnitude above 0.05 counts.
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    // Below this floor the signal counts as silence; otherwise faint noise would get an onset.
    if (peak < 1e-4F)
        return std::nullopt;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > peak / 10)
            return i;
    }
    return std::nullopt;
}

}  // namespace

CapturedAudio collect_until_heard(rt::Receiver<AudioSampleUnsized>& audio,
                                  const std::vector<float>& reference, std::uint32_t reference_rate,
                                  double max_seconds) {
    CapturedAudio captured;
    const std::size_t reference_onset = onset(reference).value_or(0);
    for (;;) {
        auto chunk = audio.recv_timeout(rt::real_clock(), 10s);
        if (!chunk) {
            captured.failure = chunk.error().is_timeout() ? "no audio for 10 s" : "channel closed";
            return captured;
        }
        captured.spec = chunk->spec();
        std::vector<float> mono = AudioUtils::convert_to_mono(chunk->samples());
        captured.mono.insert(captured.mono.end(), mono.begin(), mono.end());

        const double ratio = static_cast<double>(captured.spec.sample_rate) / reference_rate;
        // For 48000 Hz against a 16000 Hz reference the ratio is 3: 32000 samples after the onset
        // need 96000 captured ones, plus 9600 (a fifth of a second) as slack for a later
        // alignment.
        const auto needed_after_onset =
            static_cast<std::size_t>(static_cast<double>(reference.size() - reference_onset) *
                                     ratio) +
            captured.spec.sample_rate / 5;
        // Searched afresh over the whole capture, since a louder chunk raises the peak and can
        // move the onset later.
        if (auto heard = onset(captured.mono);
            heard && captured.mono.size() >= *heard + needed_after_onset)
            return captured;
        if (static_cast<double>(captured.mono.size()) > max_seconds * captured.spec.sample_rate) {
            captured.failure = "the clip was not heard in time";
            return captured;
        }
    }
}

std::vector<float> at_rate(const CapturedAudio& captured, std::uint32_t rate) {
    if (captured.spec.sample_rate == rate)
        return captured.mono;
    return AudioUtils::resample_channel(captured.mono, captured.spec.sample_rate, rate);
}

double match_score(const std::vector<float>& captured, const std::vector<float>& reference) {
    const auto captured_onset = onset(captured);
    const auto reference_onset = onset(reference);
    if (!captured_onset || !reference_onset)
        return 0;
    // The onsets line the two up to within a few samples; search around that.
    constexpr std::ptrdiff_t SEARCH = 64;
    // Signed, as the capture may start closer to its sound than the reference does. Onsets 5000
    // and 200 give 4800, so lags 4736 to 4864 are tried.
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(*captured_onset) -
                                static_cast<std::ptrdiff_t>(*reference_onset);
    double reference_energy = 0;
    for (float r : reference)
        reference_energy += static_cast<double>(r) * r;
    double best = 0;
    for (std::ptrdiff_t lag = base - SEARCH; lag <= base + SEARCH; ++lag) {
        if (lag < 0 || static_cast<std::size_t>(lag) + reference.size() > captured.size())
            continue;
        double product = 0;
        double captured_energy = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            const double c = captured[static_cast<std::size_t>(lag) + i];
            product += c * reference[i];
            captured_energy += c * c;
        }
        // A silent stretch would divide by zero. Negative products never beat the initial 0, so an
        // inverted signal scores 0.
        if (captured_energy > 0)
            best = std::max(best, product / std::sqrt(captured_energy * reference_energy));
    }
    return best;
}

}  // namespace razuvod::engine::testing
