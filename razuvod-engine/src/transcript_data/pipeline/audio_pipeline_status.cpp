/*
 * Ties the pipeline's status snapshot to its JSON form through one compile-time table,
 * STATUS_FORM. The writer and the type description are both instantiated from that table, so the
 * keys sent and the type declared for them come from the same list. A new member of the struct
 * reaches neither until it is listed there.
 */
#include "transcript_data/pipeline/audio_pipeline_status.hpp"

#include <utility>

#include "json/record_form.hpp"
#include "transcript_data/pipeline/module_path.hpp"

namespace razuvod::engine {
namespace {

// Names are given in snake case here, while the documented output has camel case: device_id
// appears as deviceId.
constexpr auto STATUS_FORM = json::record_form<AudioPipelineStatus>(
    {.name = "AudioPipelineStatus",
     .module_path = TRANSCRIBE_PIPELINE_MODULE,
     .docs = " 音声パイプラインの実行状態を UI 向けに要約したスナップショットです。"},
    json::field("name", &AudioPipelineStatus::name, " 状態を報告しているパイプライン名です。"),
    json::field("device_id", &AudioPipelineStatus::device_id,
                " 状態を報告している音声デバイス ID です。"),
    json::field("audio_queue_len", &AudioPipelineStatus::audio_queue_len,
                " 各内部キューの滞留時間です。"),
    json::field("now_volume", &AudioPipelineStatus::now_volume,
                " メーター表示用（0..1、対数スケール、直近60秒最大で正規化）"),
    json::field("now_volume_db", &AudioPipelineStatus::now_volume_db,
                " `now_volume` に対応する相対dB（0dB=直近60秒最大）"),
    json::field("noise_floor_db", &AudioPipelineStatus::noise_floor_db,
                " AdaptiveNoiseGate の推定ノイズ床（dBFS相当）。ゲート無効時は `None`。"),
    json::field("noise_floor_pos", &AudioPipelineStatus::noise_floor_pos,
                " ノイズ床をメーター(0..1)へ写像した位置（`now_volume` と同じスケール）。"
                "ゲート無効時は `None`。"),
    json::field("is_capturing", &AudioPipelineStatus::is_capturing,
                " 現在キャプチャ中かどうかを表します。"),
    json::field("captured_length", &AudioPipelineStatus::captured_length,
                " これまでに取り込んだ音声の長さです。一時停止中は数えません。"),
    json::field("is_finishing", &AudioPipelineStatus::is_finishing,
                " 停止され、残りの音声の文字起こしを終えているところかどうかを表します。"
                "再開はできません。"));

}  // namespace

AudioPipelineStatus AudioPipelineStatus::initial(std::string name, std::uint64_t device_id) {
    // Members left out keep the defaults of the struct. Those defaults agree with each other:
    // now_volume_db at -60 is the bottom of the scale, which is now_volume 0.
    return AudioPipelineStatus{.name = std::move(name),
                               .device_id = device_id,
                               .audio_queue_len = {std::chrono::nanoseconds::zero()}};
}

void write_json(json::Writer& writer, const AudioPipelineStatus& status) {
    json::write_record<STATUS_FORM>(writer, status);
}

json::TypeDescription AudioPipelineStatus::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<STATUS_FORM>(catalogue);
}

}  // namespace razuvod::engine
