#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvl::shell {

class Window;

// What a page passes with a command: a JSON value (normally an object), or raw bytes.
using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The outcome of a command: its JSON value, or the error text the page's promise rejects with.
// The value keeps its members in the order they were added, so that fixed records reach the page in
// the order of their fields; a free-form `nlohmann::json` object converts with its keys sorted.
struct CommandOutcome {
    bool ok = true;
    nlohmann::ordered_json value;
    std::string error;

    static CommandOutcome success(nlohmann::ordered_json value) { return {true, std::move(value), {}}; }
    static CommandOutcome failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// What a page's call is answered with when its reply is let go of without an answer.
inline constexpr std::string_view COMMAND_DROPPED_ERROR = "command dropped without an answer";

// The one-shot answer of a call. It may be answered from any thread; only the first answer counts.
// Copies answer the same call. When the last copy goes without an answer, the call is answered with
// COMMAND_DROPPED_ERROR on the thread that let it go, so that the page's promise never waits forever.
// A moved-from reply answers nothing.
class CommandReply {
public:
    using Sink = std::function<void(CommandOutcome)>;

    explicit CommandReply(Sink sink);

    void resolve(nlohmann::ordered_json value) const { deliver(CommandOutcome::success(std::move(value))); }
    void reject(std::string error) const { deliver(CommandOutcome::failure(std::move(error))); }
    void deliver(CommandOutcome outcome) const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// One call from a page, as the command bridge hands it to the program's dispatcher.
struct CommandCall {
    std::string name;
    CommandArgs args;
    std::shared_ptr<Window> window;
    CommandReply reply;
};

}  // namespace tvl::shell
