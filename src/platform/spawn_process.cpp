#include "platform/spawn_process.hpp"

#include <spawn.h>
#include <unistd.h>

namespace tvl::platform {
namespace {

// Closes the file actions whatever way the spawn ends.
class SpawnFileActions {
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The null-terminated pointer array that exec takes; the texts must outlive it.
std::vector<char*> exec_array(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::error_code spawn_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment) {
    std::vector<std::string> argv_texts;
    argv_texts.reserve(arguments.size() + 1);
    argv_texts.push_back(executable.string());
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = exec_array(argv_texts);
    std::vector<std::string> envp_texts = environment;
    std::vector<char*> envp = exec_array(envp_texts);

    // Descriptors this process opened without close-on-exec (sockets, locks) must not keep their
    // files busy in the new process.
    SpawnFileActions actions;
    if (const int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); error != 0) {
        return {error, std::system_category()};
    }
    pid_t child = 0;
    const int error = ::posix_spawn(&child, executable.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    return {error, std::system_category()};
}

}  // namespace tvl::platform
