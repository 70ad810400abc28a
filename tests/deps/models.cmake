# Smoke tests of the speech and language model runtimes on tiny generated models.

# whisper.cpp and llama.cpp in one executable, as in the application: one ggml serves both.
rz_test(deps_ggml_models_test LABEL deps
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/models_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/models_ggml_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/models_llama_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/models_whisper_test.cpp
  DEPS Razuvod::whisper Razuvod::llama Razuvod::ggml
  USES_FIXTURES)

rz_test(deps_onnxruntime_test LABEL deps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/models_onnxruntime_test.cpp
  DEPS Razuvod::onnxruntime
  USES_FIXTURES)
