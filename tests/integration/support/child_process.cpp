/*
 * Runs a program with its standard output sent into a pipe and returns that output with the exit
 * status. The constructor spawns the child and keeps the pid and the pipe's read end. wait()
 * drains the pipe, reaps the child and resets both fields to -1, so the destructor only waits for
 * a child not yet waited on.
 */
#include "tests/integration/support/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tvl::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 action gives the child a fresh
    // stdout without that flag, so its only copy of the write end is standard output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::system_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        throw std::system_error(error, std::system_category(), "posix_spawnp " + argv.at(0));
    }
    output_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        wait();
    }
}

ChildResult ChildProcess::wait() {
    ChildResult result{-1, {}};
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(output_fd_);
    output_fd_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A child killed by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

ChildResult run_child(const std::vector<std::string>& argv) { return ChildProcess(argv).wait(); }

}  // namespace tvl::test
