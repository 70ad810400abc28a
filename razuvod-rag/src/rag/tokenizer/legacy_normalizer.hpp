#pragma once

#include <string>
#include <string_view>

namespace razuvod::rag {

// The tokenizer's fixed normaliser, whatever normaliser settings a model file stores: removes
// control, format and private-use characters (keeping tab, line feed and carriage return) and
// U+FFFD, maps every white-space character to U+0020, then applies NFKC. Runs of spaces stay as
// they are. Ill-formed UTF-8 reads as U+FFFD and so vanishes.
class LegacyNormalizer {
  public:
    std::string normalize(std::string_view text) const;
};

}  // namespace razuvod::rag
