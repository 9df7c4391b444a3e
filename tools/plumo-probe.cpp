// plumo-probe FILE...: prints what is inside each media file. Exit status 1
// when any file cannot be opened (the reason goes to standard error), 2 for
// a wrong command line. "--" ends the options: what follows are file names.
#include "ffloader.h"
#include "probe.h"
#include "toolsupport.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] = "usage: plumo-probe FILE...\n"
                          "Prints the container, duration, bit rate, metadata, programs and a\n"
                          "line per stream of each media file.";

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    if (const int status = ReadFileArguments(argc, argv, "plumo-probe", kUsage, files); status >= 0)
        return status;
    if (!FFLoader().LoadLibs(EngineLibraries)) {
        fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
        return 1;
    }
    int status = 0;
    TAVProbe probe;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!probe.LoadFile(files[i])) {
            fprintf(stderr, "%s\n", probe.LastErrMsg().c_str());
            status = 1;
            continue;
        }
        std::string text = probe.DumpText();
        for (size_t pos; (pos = text.find("\r\n")) != std::string::npos;)
            text.erase(pos, 1);
        fputs(text.c_str(), stdout);
        if (i + 1 < files.size())
            fputc('\n', stdout);
        probe.CloseFile();
    }
    return status;
}
