#pragma once

namespace razuvod::rt {

// The logical processors this process may run on: the CPUs of its affinity mask, which a
// container or `taskset` narrows below the machine's count, or the machine's count where the mask
// cannot be read; 0 when neither is known. Thread pools sized from the machine's count alone
// oversubscribe a confined process, and ggml's workers spin while they wait for each other.
unsigned logical_processors();

}  // namespace razuvod::rt
