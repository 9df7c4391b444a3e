/*
 * Answers TDriveInfo's questions with POSIX and Linux calls: stat for mount points, statvfs flags
 * for read-only mounts and the statfs type number for optical discs. IsDriveRoot trims trailing
 * slashes and then combines the three, so "/media/disc/" and "/media/disc" get the same answer. A
 * query that fails counts as false.
 */
#include "drives.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace {

constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;

} // namespace

// Stops at one character, so "///" becomes "/" and an empty text stays empty.
std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool TDriveInfo::IsMountPoint(const std::string& folder) const {
    std::string path = WithoutTrailingSlash(folder);
    if (path == "/")
        return true;
    struct stat self, parent;
    if (stat(path.c_str(), &self) != 0 || stat((path + "/..").c_str(), &parent) != 0)
        return false;
    // The parent lying on another device marks a mount point; the same inode as ".." happens only
    // where ".." points back to the folder itself.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool TDriveInfo::IsReadOnlyFileSystem(const std::string& folder) const {
    struct statvfs info;
    return statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

bool TDriveInfo::IsOpticalFileSystem(const std::string& folder) const {
    struct statfs info;
    if (statfs(folder.c_str(), &info) != 0)
        return false;
    long type = static_cast<long>(info.f_type);
    return type == kIso9660Magic || type == kUdfMagic;
}

bool TDriveInfo::IsDriveRoot(const std::string& folder) const {
    std::string path = WithoutTrailingSlash(folder);
    if (path == "/")
        return true;
    // Only a mount point can qualify, so a read-only subfolder is not a root.
    return IsMountPoint(path) && (IsReadOnlyFileSystem(path) || IsOpticalFileSystem(path));
}
