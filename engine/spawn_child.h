// Starting the engine as a child process that cannot outlive us.
#pragma once

#include <sys/types.h>

#include <vector>

// A descriptor the child gets: fd duplicated onto to (to == fd: fd itself
// stays open across the exec).
struct child_fd {
    int fd;
    int to;
};

// Runs path with argv and envp in a new process whose descriptors are set
// up by fds in order (and /dev/null as standard input when null_stdin).
// The child is killed when the thread that started it ends, so a killed
// caller never leaves the engine writing on. The child's pid, or -1 with
// errno set when it could not be started (nothing executable at path, no
// process left).
pid_t spawn_child(const char* path, char* const argv[], char* const envp[], const std::vector<child_fd>& fds,
                  bool null_stdin);
