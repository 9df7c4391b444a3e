// What the folder rules need to know about the file system a folder lies on.
// The real answers come from stat/statfs/statvfs; tests override them to
// stand in for optical discs and read-only mounts.
#pragma once

#include <string>

class TDriveInfo {
public:
    virtual ~TDriveInfo() = default;
    // The folder is "/" or the root of a mounted file system.
    virtual bool IsMountPoint(const std::string& folder) const;
    // The folder lies on a file system mounted read-only.
    virtual bool IsReadOnlyFileSystem(const std::string& folder) const;
    // The folder lies on an optical disc (ISO 9660 or UDF file system).
    virtual bool IsOpticalFileSystem(const std::string& folder) const;

    // A "drive root": "/" itself, or the root of a read-only or optical
    // file system. Such a folder is never a valid output folder.
    bool IsDriveRoot(const std::string& folder) const;
};

// The folder without trailing "/" (but "/" stays "/").
std::string WithoutTrailingSlash(std::string folder);
