// The media probe: opens one media file (or describes a format context that
// someone else opened) and answers what is inside: size, duration, bit rate,
// metadata, streams and their parameters, and a text description.
//
// A probe is used by one thread at a time and holds no lock of its own.
#pragma once

#include "types.h"

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVIOContext;

// File-level information. Times in microseconds, -1 when unknown.
struct TFileStreamInfo {
    int64_t StartTime = -1;
    int64_t Duration = -1;
    int32_t BitRate = -1;   // bits per second; 0 or less: unknown
    int64_t TimeStamp = -1; // creation time, seconds since 1970 UTC; 0 or less: none
    int32_t Year = -1;      // 0: unknown
    int32_t Track = -1;     // 0: unknown
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TAudioStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTime = -1; // stream time-base units (may be the no-time value)
    int64_t StartTimeUs = -1;
    int64_t Duration = -1; // stream time-base units
    int64_t DurationUs = -1;
    int32_t BitRate = -1;
    int32_t Channels = -1;
    int32_t SampleRate = -1;
    int32_t SampleFormat = -1;
};

struct TVideoStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTime = -1;
    int64_t StartTimeUs = -1;
    int64_t Duration = -1;
    int64_t DurationUs = -1;
    int32_t BitRate = -1;
    int32_t Height = -1;
    int32_t Width = -1;
    float DisplayAspect = -1.0f; // sample aspect * width / height; 0 when the aspect is unset
    int32_t PixelFormat = -1;
    int32_t FrameRateNum = -1;
    int32_t FrameRateDen = -1;
};

class TCustomAVProbe : public TFFBaseComponent {
public:
    TCustomAVProbe();
    ~TCustomAVProbe() override;

    // Opens a file; the container is detected by the library. Throws
    // std::runtime_error when a needed library is not loaded.
    bool LoadFile(const TPathFileName& FileName);
    // Opens media read through `IO`, a reader the caller made (and frees
    // after CloseFile or the probe's end; the probe never closes it).
    // `Name` stands for the file in messages and OpenedFileName. Throws
    // std::runtime_error when a needed library is not loaded.
    bool LoadStream(AVIOContext* IO, const TPathFileName& Name);
    virtual void CloseFile();
    // Describes a context opened by someone else, without ever closing it.
    // Null detaches the probe.
    virtual void AttachContext(AVFormatContext* Context);
    // Recomputes the size and the stream counts from the open context.
    virtual void RefreshInfo();
    // Throws std::runtime_error naming the first needed library not loaded.
    void CheckLibraries() const;

    void GetFileStreamInfo(TFileStreamInfo& Info);
    // Index -1 (any negative): the first stream of that kind.
    bool GetAudioStreamInfo(int Index, TAudioStreamInfo& Info);
    bool GetVideoStreamInfo(int Index, TVideoStreamInfo& Info);
    bool IsAudioStream(int Index);
    bool IsVideoStream(int Index);
    TPathFileName OpenedFileName();
    std::string ContainerName();
    // Lines ended by "\r\n".
    std::string DumpText();

    AVFormatContext* FormatContext() const { return context_; }
    bool OwnsContext() const { return ownsContext_; }
    const std::string& LastErrMsg() const { return lastErrMsg_; }
    int64_t FileSize() const { return fileSize_; }
    int StreamCount() const { return streamCount_; }
    int ProgramCount() const { return programCount_; }
    int AudioStreamCount() const { return audioCount_; }
    int VideoStreamCount() const { return videoCount_; }
    int SubtitleStreamCount() const { return subtitleCount_; }
    int FirstAudioStream() const { return firstAudio_; }
    int FirstVideoStream() const { return firstVideo_; }
    int FirstSubtitleStream() const { return firstSubtitle_; }

private:
    // Logs `msg` at `level` with the probe as sender and keeps it in LastErrMsg.
    void Report(int libraryLevel, const std::string& msg);
    bool Loaded();
    template <typename Info> bool FillCommon(int& index, int mediaType, Info& info);
    std::string StreamLine(int index);
    void DumpMetadata(std::string& out, const void* metadata, const std::string& indent);

    AVFormatContext* context_ = nullptr;
    bool ownsContext_ = false;
    std::string lastErrMsg_;
    int64_t fileSize_ = -1;
    int streamCount_ = -1;
    int programCount_ = -1;
    int audioCount_ = -1;
    int videoCount_ = -1;
    int subtitleCount_ = -1;
    int firstAudio_ = -1;
    int firstVideo_ = -1;
    int firstSubtitle_ = -1;
};

// The probe the rest of the program creates.
class TAVProbe : public TCustomAVProbe {};

// Friendlier names of ID3-style metadata keys in the text description.
const char* MetadataKeyName(const char* key);
