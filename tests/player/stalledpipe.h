// A named pipe for the player tests: it gets the first part of a file and
// then nothing until released, so the reader waits inside a read meanwhile.
#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace playertest {

class StalledPipe {
public:
    StalledPipe(const std::string& source, double fraction) {
        path_ = std::filesystem::temp_directory_path() /
                ("plumo-pipe-" + std::to_string(getpid()) + ".mkv");
        std::filesystem::remove(path_);
        if (mkfifo(path_.c_str(), 0600) != 0)
            return;
        std::ifstream in(source, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            const int fd = open(path_.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            fd_ = fd;
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            written_ = true;
            std::unique_lock lock(mutex_);
            cond_.wait(lock, [this] { return released_; });
            close(fd);
        });
    }
    ~StalledPipe() {
        Release();
        if (writer_.joinable())
            writer_.join();
        std::filesystem::remove(path_);
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cond_.notify_all();
    }
    std::string Path() const { return path_.string(); }
    bool Written() const { return written_.load(); }
    // Whether the reading end has been closed: a write to the pipe fails
    // then (SIGPIPE must be ignored). Call once Written().
    bool ReaderClosed() {
        signal(SIGPIPE, SIG_IGN);
        return write(fd_.load(), "", 1) < 0 && errno == EPIPE;
    }

private:
    std::filesystem::path path_;
    std::thread writer_;
    std::atomic<bool> written_{false};
    std::atomic<int> fd_{-1};
    std::mutex mutex_;
    std::condition_variable cond_;
    bool released_ = false;
};

} // namespace playertest
