#pragma once

// The vocabulary of the command list (commands/command_list.def): how a row names its
// execution style, result kind, owner and parameters. Each row becomes one type with static
// members (commands/command_rows.hpp), from which the dispatcher's entry and its generated
// wrapper are made.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace razuvod::app {
struct AppHandle;
}

namespace razuvod::app::commands {

// A text usable as a template argument: a parameter's declared snake_case name.
template <std::size_t N>
struct FixedName {
    char text[N]{};

    constexpr FixedName(const char (&name)[N]) {  // NOLINT: converts a literal
        for (std::size_t i = 0; i < N; ++i) {
            text[i] = name[i];
        }
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The lower camel case of a snake_case name (`run_uninstaller` travels as `runUninstaller`).
template <std::size_t N>
struct CamelKey {
    std::array<char, N> text{};
    std::size_t size = 0;

    constexpr explicit CamelKey(std::string_view snake) {
        bool upper_next = false;
        for (const char c : snake) {
            if (c == '_') {
                upper_next = true;
                continue;
            }
            text[size++] =
                upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            upper_next = false;
        }
    }
    constexpr std::string_view view() const { return {text.data(), size}; }
};

enum class ParamKind : std::uint8_t {
    Argument,  // read from the payload object under its key
    Managed,   // found by its type among the managed values; the key names it in errors only
    Handle,    // the application handle of the call
};

template <FixedName Name>
struct ParamName {
    static constexpr std::string_view name = Name.view();

  private:
    static constexpr CamelKey<sizeof(Name.text)> KEY{Name.view()};

  public:
    static constexpr std::string_view key = KEY.view();
};

// An argument of type T; std::optional<T> may be missing or null.
template <FixedName Name, class T>
struct Arg : ParamName<Name> {
    static constexpr ParamKind kind = ParamKind::Argument;
    using Type = T;
};

// A managed value of type T, passed to the body as T&.
template <FixedName Name, class T>
struct Managed : ParamName<Name> {
    static constexpr ParamKind kind = ParamKind::Managed;
    using Type = T;
};

template <FixedName Name>
struct Handle : ParamName<Name> {
    static constexpr ParamKind kind = ParamKind::Handle;
    using Type = AppHandle;
};

template <class... P>
struct ParamList {
    static constexpr std::size_t size = sizeof...(P);
    static constexpr std::size_t argument_count =
        ((P::kind == ParamKind::Argument ? 1 : 0) + ... + 0);
};

enum class Style : std::uint8_t {
    InPlace,  // runs on the thread that delivers the call and answers before dispatch returns
    Task,     // runs in a detached task on the blocking pool
};

enum class ResultKind : std::uint8_t {
    Fallible,  // the body answers its value or a CommandError
    Plain,     // the body cannot fail
    None,      // the body never returns (force_exit_system)
};

// The subsystem that owns a command's body.
enum class Owner : std::uint8_t {
    Settings,
    ModelCatalogue,
    RecordingControl,
    TranscriptCommands,
    LlmControl,
    RagSources,
    RagChat,
    SystemShutdown,
};

// The subsystem's name, as the answer of a body not built yet names it.
constexpr std::string_view owner_name(Owner owner) {
    switch (owner) {
        case Owner::Settings:
            return "settings";
        case Owner::ModelCatalogue:
            return "model catalogue";
        case Owner::RecordingControl:
            return "recording control";
        case Owner::TranscriptCommands:
            return "transcript commands";
        case Owner::LlmControl:
            return "LLM control";
        case Owner::RagSources:
            return "retrieval sources";
        case Owner::RagChat:
            return "retrieval chat";
        case Owner::SystemShutdown:
            return "system shutdown";
    }
    return "";
}

// Whether a row's body is built (`wired`: the function of the same name in commands::bodies)
// or not yet (`pending`: arguments are decoded, then FeatureNotEnabled is answered).
enum class BodyState : std::uint8_t { Wired, Pending };

}  // namespace razuvod::app::commands
