// plumo-probe FILE...: prints what is inside each media file. Exit status 1
// when any file cannot be opened (the reason goes to standard error).
#include "ffloader.h"
#include "probe.h"

#include <cstdio>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: plumo-probe FILE...\n");
        return 2;
    }
    if (!FFLoader().LoadLibs(EngineLibraries)) {
        fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
        return 1;
    }
    int status = 0;
    TAVProbe probe;
    for (int i = 1; i < argc; ++i) {
        if (!probe.LoadFile(argv[i])) {
            fprintf(stderr, "%s\n", probe.LastErrMsg().c_str());
            status = 1;
            continue;
        }
        std::string text = probe.DumpText();
        for (size_t pos; (pos = text.find("\r\n")) != std::string::npos;)
            text.erase(pos, 1);
        fputs(text.c_str(), stdout);
        if (i + 1 < argc)
            fputc('\n', stdout);
        probe.CloseFile();
    }
    return status;
}
