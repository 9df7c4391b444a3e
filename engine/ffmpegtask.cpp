/*
 * Implements the task's lifecycle, option dispatch and the state it shares with other threads.
 * Reset and ReleaseAll close the files, drop the filter and hook chains and restore default
 * settings; only Reset recreates the option contexts that Dispatch needs. Dispatch looks a name up
 * in the option table and otherwise falls back to the generic handler. GenericOption tries the
 * library option store first, then the muxers' private options. Preview flags sit behind one
 * process-wide mutex, and the pause gate pairs a mutex with a condition variable.
 */
#include "ffmpegtask.h"

#include "ffapi.h"
#include "ffloader.h"
#include "utils.h"

#include <unistd.h>

#include <chrono>
#include <climits>

TCustomFFmpeg::TCustomFFmpeg() = default;

// Files are closed before the chains are released, the same order Reset and ReleaseAll use.
TCustomFFmpeg::~TCustomFFmpeg() {
    CloseFiles();
    ReleaseChains();
}

void TCustomFFmpeg::ReleaseChains() {
    videoBitstreamFilters_.clear();
    audioBitstreamFilters_.clear();
    subtitleBitstreamFilters_.clear();
    // Hook release runs only when the list holds a first plug-in.
    if (frameHooks_.first)
        ReleaseFrameHooks(&frameHooks_);
    usingFrameHooks_ = false;
}

std::mutex& TCustomFFmpeg::PreviewLock() {
    // A function-local static, so every task shares this one mutex; it is built on first use.
    static std::mutex lock;
    return lock;
}

int TCustomFFmpeg::PreviewFlags() const {
    std::lock_guard<std::mutex> guard(PreviewLock());
    return previewFlags_;
}

void TCustomFFmpeg::SetPreviewFlags(int flags) {
    std::lock_guard<std::mutex> guard(PreviewLock());
    previewFlags_ = flags;
}

void TCustomFFmpeg::ClearPreviewFlags(int bits) {
    std::lock_guard<std::mutex> guard(PreviewLock());
    previewFlags_ &= ~bits;
}

void TCustomFFmpeg::SetPaused(bool paused) {
    {
        std::lock_guard<std::mutex> guard(gateMutex_);
        paused_ = paused;
    }
    // Notifying after the lock is dropped wakes a waiting worker at once on resume.
    gateChanged_.notify_all();
}

bool TCustomFFmpeg::Paused() const {
    std::lock_guard<std::mutex> guard(gateMutex_);
    return paused_;
}

void TCustomFFmpeg::WaitWhilePaused() {
    std::unique_lock<std::mutex> lock(gateMutex_);
    // RequestStop never notifies, so only the 50 ms timeout lets a stop end this wait; the loop
    // also absorbs spurious wakeups.
    while (paused_ && !StopRequested())
        gateChanged_.wait_for(lock, std::chrono::milliseconds(50));
}

void TCustomFFmpeg::Reset() {
    CloseFiles();
    ReleaseChains();
    // Settings are reset first, because the default ScalerFlags feeds the context allocation
    // below.
    settings_ = TTaskSettings{};
    TotalDuration = -1;
    LastErrMsg.clear();
    CustomHook = false;
    // Without the libraries there is nothing to hold library options yet.
    if (!FFLoader().LibsLoaded(EngineLibraries)) {
        // With the contexts released, Dispatch refuses every option until a later Reset succeeds.
        contexts_.Release();
        return;
    }
    if (!contexts_.Allocate(settings_.ScalerFlags))
        throw FFmpegException("Cannot allocate the option contexts");
}

void TCustomFFmpeg::ReleaseAll() {
    CloseFiles();
    ReleaseChains();
    settings_ = TTaskSettings{};
    TotalDuration = -1;
    CustomHook = false;
    contexts_.Release();
}

void TCustomFFmpeg::Dispatch(const std::string& name, const std::string& value) {
    // Options are parsed and checked by the libraries.
    if (!contexts_.Allocated())
        throw FFmpegException("The conversion libraries are not loaded");
    // The first table row that lists the exact name wins.
    if (const THandler* handler = FindHandler(name))
        (*handler)(*this, name, value);
    else
        OptGeneric(name, value);
}

const TCustomFFmpeg::THandler* TCustomFFmpeg::FindHandler(const std::string& name) {
    for (const TOptionRow& row : OptionTable())
        for (const std::string& rowName : row.Names)
            if (rowName == name)
                return &row.Handler;
    return nullptr;
}

std::vector<std::string> TCustomFFmpeg::OptionNames() {
    std::vector<std::string> names;
    for (const TOptionRow& row : OptionTable())
        names.insert(names.end(), row.Names.begin(), row.Names.end());
    return names;
}

bool TCustomFFmpeg::GenericOption(const std::string& name, const std::string& value) {
    // "b" is flagged for sound as well in these libraries; the option table
    // means the video bit rate by it, as "ab" is the sound one.
    const std::string libraryName = Trim(name) == "b" ? "vb" : name;
    if (SetGenericOption(contexts_, libraryName, value))
        return true;
    return MuxerOption(Trim(name), Trim(value));
}

// Options of the muxers' own tables ("muxrate", "preload") are kept for the
// next output, once some muxer takes the value.
bool TCustomFFmpeg::MuxerOption(const std::string& name, const std::string& value) {
    if (name.empty() || value.empty())
        return false;
    void* iter = nullptr;
    // Every muxer is tried in turn. The first one whose private class knows the name and accepts
    // the value decides, so the pair is stored once.
    while (const AVOutputFormat* format = av::av_muxer_iterate(&iter)) {
        if (!format->priv_class)
            continue;
        const AVClass* cls = format->priv_class;
        if (!av::av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            continue;
        AVFormatContext* probe = nullptr;
        // A muxer whose probe context cannot be created is skipped, not treated as an error.
        if (av::avformat_alloc_output_context2(&probe, format, nullptr, nullptr) < 0 || !probe)
            continue;
        // A probe without private data counts as a refusal.
        const int ret = probe->priv_data
                            ? av::av_opt_set(probe->priv_data, name.c_str(), value.c_str(), 0)
                            : AVERROR(EINVAL);
        // The probe only checks the value; it is freed either way, and the pair is kept for the
        // next output's header.
        av::avformat_free_context(probe);
        if (ret >= 0) {
            settings_.MuxerOptions.emplace_back(name, value);
            return true;
        }
    }
    return false;
}

std::vector<BsfPtr>& TCustomFFmpeg::BitstreamFilters(AVMediaType type) {
    if (type == AVMEDIA_TYPE_AUDIO)
        return audioBitstreamFilters_;
    if (type == AVMEDIA_TYPE_SUBTITLE)
        return subtitleBitstreamFilters_;
    // Any type other than audio or subtitle, including unknown ones, falls back to the video
    // chain.
    return videoBitstreamFilters_;
}

void TCustomFFmpeg::LogMsg(TLogLevel level, const std::string& msg) {
    FFLogger().Log(this, level, msg);
}
