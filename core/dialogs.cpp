#include "dialogs.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

bool TXdgOpener::Open(const std::string& target, std::string& error) {
    std::string program = "xdg-open";
    // "--" is not understood by xdg-open; a target that starts with "-"
    // is made a path so it is not read as an option.
    std::string argument = (!target.empty() && target.front() == '-') ? "./" + target : target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int code = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (code != 0) {
        error = "Cannot start xdg-open: " + std::string(std::strerror(code)) + ".";
        return false;
    }
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}
