# The layers of our libraries, from the bottom up, and the library each holds. A library may
# link only libraries of its own layer or of a layer below it (rz_check_layers); every library
# of ours must appear here exactly once. docs/architecture.md shows this table.
#
# Engine libraries are razuvod_engine_<folder>, one per folder of razuvod-engine/src, and the
# engine adds its folders in this order.

set(RAZUVOD_LAYERS
  foundation shared_formats model_runtimes retrieval engine_low transcription_data engine_core
  engine_services engine_facade application tools)

set(RAZUVOD_LAYER_foundation
  razuvod_error razuvod_utf8 razuvod_runtime razuvod_log razuvod_log_testing razuvod_library_pch
  razuvod_test_pch)
set(RAZUVOD_LAYER_shared_formats
  razuvod_runtime_errors razuvod_file razuvod_json razuvod_env razuvod_sqlite)
set(RAZUVOD_LAYER_model_runtimes
  razuvod_ort razuvod_mecab razuvod_ggml razuvod_llama razuvod_ai_models)
set(RAZUVOD_LAYER_retrieval
  razuvod_rag)
set(RAZUVOD_LAYER_engine_low
  razuvod_engine_audio_format razuvod_engine_error razuvod_engine_lang razuvod_engine_util
  razuvod_engine_ggml_util razuvod_engine_crypt razuvod_engine_audio razuvod_engine_record
  razuvod_engine_wespeaker razuvod_engine_pyannote razuvod_engine_proofreading)
set(RAZUVOD_LAYER_transcription_data
  razuvod_engine_transcript_data razuvod_engine_save razuvod_engine_llm)
set(RAZUVOD_LAYER_engine_core
  razuvod_engine_engine)
set(RAZUVOD_LAYER_engine_services
  razuvod_engine_services)
set(RAZUVOD_LAYER_engine_facade
  razuvod_engine_facade razuvod_engine)
set(RAZUVOD_LAYER_application
  razuvod_app_error razuvod_app_crash_report razuvod_app_initialize razuvod_app_settings
  razuvod_app_secure_store razuvod_app_features razuvod_app_events razuvod_app_rag_lock
  razuvod_app_rag razuvod_app_rag_chat
  razuvod_app_bench razuvod_app_llm razuvod_app_model razuvod_app_system
  razuvod_app_glossary_terms razuvod_app_summarize_task razuvod_app_llm_postprocess_cancel
  razuvod_app_recording razuvod_app_transcript razuvod_app_transcript_pipeline
  razuvod_app_commands razuvod_app_setup razuvod_app_log_catcher razuvod_app_host
  razuvod_app_initialize_engine razuvod_app_engine_setup razuvod_app_recording_control
  razuvod_app_llm_tasks razuvod_app_bindings razuvod_app_shell razuvod_app_window)
set(RAZUVOD_LAYER_tools
  razuvod_fuzz_driver razuvod_fuzz_llm_tool_calls razuvod_fuzz_llm_worker_frames razuvod_fuzz_rag
  razuvod_fuzz_app_error razuvod_fuzz_engine_ggml_util razuvod_fuzz_engine_audio
  razuvod_fuzz_engine_transcript_data)
