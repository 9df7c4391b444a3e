// What every command-line tool does the same way: the signals that end a
// run, and the standard options --help and --version.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

// Installs the handlers of SIGINT, SIGTERM and SIGHUP, which only note the
// request (StopSignal() tells which came first), and ignores SIGPIPE, so
// that a reader that goes away makes writes fail instead of killing the
// tool. A signal that comes again after the first ends the tool at once,
// as the default action would. Call it before the tool creates any file.
void InstallStopSignals();
// The first stop signal received, or 0.
int StopSignal();
// True once a stop signal came (for libraries that poll a flag).
const std::atomic<bool>& StopRequestedFlag();
// Puts the default actions back.
void RestoreStopSignals();

// For the first argument "--help" or "-h": writes `usage` (and a line
// break) on standard output and gives true; for "--version": writes the
// tool's name and version and gives true. The tool then exits with 0.
bool AnswerStandardOption(std::string_view argument, std::string_view tool, std::string_view usage);

// Reads a command line of file names: "--" ends the options, --help and
// --version are answered, any other option is refused with the usage. The
// exit status to end with, or -1 to go on with `files` (at least one).
int ReadFileArguments(int argc, char** argv, std::string_view tool, std::string_view usage,
                      std::vector<std::string>& files);
