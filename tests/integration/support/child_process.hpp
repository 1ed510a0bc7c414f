#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tvl::test {

struct ChildResult {
    int exit_code;
    std::string output;
};

// A program started with the given arguments (no shell), the test's environment and standard error,
// and its standard output in a pipe.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Waits for a child that was never waited on, so that none is left behind.
    ~ChildProcess();

    // Reads the standard output to its end and waits for the exit; -1 when the child did not exit normally.
    ChildResult wait();

private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
};

// Runs the program to its end.
ChildResult run_child(const std::vector<std::string>& argv);

}  // namespace tvl::test
