/*
 * Gives each core test its own temporary root with a home folder and a configuration folder. For
 * the length of the test, HOME and XDG_CONFIG_HOME point there, and afterwards they are restored.
 * Small helpers let the tests write, read, check and list files.
 */
#include "testenv.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// An unset variable comes back as nullopt, so RestoreEnv can tell an unset variable from one set
// to an empty value.
std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

} // namespace

void TTempHomeTest::SetUp() {
    char pattern[] = "/tmp/plumo-core-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so after it succeeds pattern holds the name of the
    // folder it created.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(Home());
    // The old values are saved before setenv overwrites them; TearDown puts them back and unsets
    // the ones that were unset.
    oldHome_ = GetEnv("HOME");
    oldConfig_ = GetEnv("XDG_CONFIG_HOME");
    setenv("HOME", Home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    InitGlobalObject(global_, root_);
}

void TTempHomeTest::TearDown() {
    RestoreEnv("HOME", oldHome_);
    RestoreEnv("XDG_CONFIG_HOME", oldConfig_);
    std::error_code ec;
    // Owner permissions are added back first, so a folder that a test left read-only can still be
    // emptied; errors go to ec and are ignored.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec and yields no entries, which gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}
