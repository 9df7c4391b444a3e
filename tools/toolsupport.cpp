/*
 * Notes the first of SIGINT, SIGTERM or SIGHUP in two lock-free atomics that tools poll through
 * StopSignal and StopRequestedFlag, while a repeated signal falls back to its default action and
 * is raised again. It also reads command lines of file names, answering the help and version
 * options and refusing any other option with the usage text and exit status 2.
 */
#include "toolsupport.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> gStopSignal{0};
std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used in a signal handler");

void OnStopSignal(int signalNumber) {
    int none = 0;
    // The exchange succeeds only while no signal is stored, so the first signal's number sticks
    // and any later one of the three takes the path below.
    if (gStopSignal.compare_exchange_strong(none, signalNumber)) {
        gStopRequested.store(true);
        return;
    }
    // Asked again: the user does not want to wait for a clean end.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the handler interrupted instead of letting them fail
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kStopSignals)
        sigaction(signalNumber, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int StopSignal() {
    return gStopSignal.load();
}

const std::atomic<bool>& StopRequestedFlag() {
    return gStopRequested;
}

void RestoreStopSignals() {
    for (int signalNumber : kStopSignals)
        std::signal(signalNumber, SIG_DFL);
}

bool AnswerStandardOption(std::string_view argument, std::string_view tool,
                          std::string_view usage) {
    if (argument == "--help" || argument == "-h") {
        std::printf("%.*s\n", static_cast<int>(usage.size()), usage.data());
        return true;
    }
    if (argument == "--version") {
        std::printf("%.*s (Plumo) %s\n", static_cast<int>(tool.size()), tool.data(), PLUMO_VERSION);
        return true;
    }
    return false;
}

int ReadFileArguments(int argc, char** argv, std::string_view tool, std::string_view usage,
                      std::vector<std::string>& files) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            if (AnswerStandardOption(arg, tool, usage))
                return 0;
            std::fprintf(stderr, "%.*s: unknown option %s\n%.*s\n", static_cast<int>(tool.size()),
                         tool.data(), arg.c_str(), static_cast<int>(usage.size()), usage.data());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(usage.size()), usage.data());
        return 2;
    }
    return -1;
}
