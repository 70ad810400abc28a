// The prompt-template engine on a template's text (the user edits the template files), rendered
// with a context of the kinds of values the prompts receive.
#include "fuzz_support.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "llm/jinja/template.hpp"

namespace {

const razuvod::json::Tree& context() {
    static const razuvod::json::Tree tree = *razuvod::json::parse(R"({
        "text": "Hello, world.", "prev_sentence": "", "count": 3, "ratio": -1.5e3,
        "flag": true, "nothing": null, "items": ["a", "b", 1, [2, {"k": "v"}]],
        "app": {"version": "1.0.0"}, "now": {"local_ymd": "2026-01-01", "local_hms": "00:00:00"},
        "messages": [{"role": "user", "content": "hi"}, {"role": "assistant", "content": "yo"}]
    })");
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto compiled = razuvod::engine::llm::jinja::Template::compile(razuvod::fuzz::as_text(data, size));
    if (compiled) (void)compiled->render(context());
    return 0;
}
