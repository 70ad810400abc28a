#pragma once

// llama.cpp's back end, initialised once per process on first use and never released; every
// model load and context creation goes through it.
namespace razuvod::llama {

void ensure_backend();

}  // namespace razuvod::llama
