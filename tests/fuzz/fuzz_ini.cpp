// The INI reader and writer on arbitrary files. Besides crashes it checks
// the rules callers rely on: a value read through ReadSection reads the same
// through ReadString; a write that succeeds reads back as written and
// changes no other key.
#include "fuzzenv.h"
#include "inifile.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "INI rule broken: %s\n", what);
        std::abort();
    }
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

using TAllValues = std::map<std::pair<std::string, std::string>, std::string>;

// Every value of the file by lower-case section and key, checked against
// the single-key reads on the way.
TAllValues ReadAll(const TIniFile& ini) {
    TAllValues all;
    for (const std::string& section : ini.ReadSections()) {
        Check(ini.SectionExists(section), "a listed section does not exist");
        for (const auto& [key, value] : ini.ReadSection(section)) {
            Check(ini.ReadString(section, key, "\x01") == value,
                  "ReadString differs from ReadSection");
            int number = 0;
            if (ParseInteger(value, number))
                Check(ini.ReadInteger(section, key, number ^ 1) == number,
                      "ReadInteger differs from the text");
            all.emplace(std::make_pair(Lower(section), Lower(key)), value);
        }
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(24);
    const std::string key = in.ConsumeRandomLengthString(24);
    const std::string value = in.ConsumeRandomLengthString(48);
    const std::string contents = in.ConsumeRemainingBytesAsString();

    const std::string path = fuzzenv::ScratchFolder() + "settings.ini";
    fuzzenv::WriteFile(path, contents);
    TIniFile ini(path);
    const TAllValues before = ReadAll(ini);
    if (!ini.WriteString(section, key, value)) {
        Check(!ini.LastError().empty(), "a refused write without a reason");
        return 0;
    }
    Check(ini.LastError().empty(), "a successful write with an error text");
    Check(ini.ReadString(section, key, "\x01") == value, "a written value does not read back");
    TAllValues after = ReadAll(ini);
    TAllValues expected = before;
    expected[{Lower(section), Lower(key)}] = value;
    // A section name that only differs in case is the same section; a key
    // written into it is listed under the first spelling.
    Check(after == expected, "a write changed other keys");
    return 0;
}
