// What a task keeps for each opened input and output file: the library
// contexts (owned here, freed by RAII) and the per-stream choices that the
// transcode set-up turns into decoders, encoders and stream copies.
#pragma once

#include "avhandles.h"
#include "types.h"
#include "unicodefile.h"

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVBSFContext;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVStream;

// ---- inputs ----

// One demuxed stream of an input.
struct TInputStream {
    // The decoder named by "vcodec", "acodec" or "scodec" before the input
    // was opened; null: the default decoder for the stream's codec id.
    const AVCodec* ForcedDecoder = nullptr;
    // Decoder settings: the stream's parameters plus the generic decoding
    // options. Not opened; the transcode set-up opens it when the stream
    // is decoded. Null for data and attachment streams.
    CodecContextPtr Decoder;
    // Timestamp scale ("itsscale"); 1.0 when none was given.
    double TsScale = 1.0;
};

struct TInputFile {
    InputContextPtr Context; // the demuxer; streams marked discarded where asked
    TPathFileName FileName;
    // Added to every timestamp read: "itsoffset" minus the effective start
    // position (the start position is left out with "copyts"). Microseconds.
    int64_t TsOffset = 0;
    // The effective start position the input was sought to ("ss" plus the
    // container's start time), microseconds.
    int64_t StartPosition = 0;
    bool Loop = false;                 // "loop_input": read again from the start at the end
    TFileIdentity Identity;            // the local file read, when the input is one
    std::vector<TInputStream> Streams; // one per stream of Context, same order
};

// ---- outputs ----

// One muxed stream of an output.
struct TOutputStream {
    AVStream* Stream = nullptr; // belongs to the output's muxer context
    // The encoder settings (codec id, sizes, rates, formats, rate control,
    // flags). Not opened; the transcode set-up opens it (or, for a stream
    // copy, fills the stream from the input instead).
    CodecContextPtr Codec;
    // The encoder chosen (named or guessed from the format); null for a
    // stream copy or when no encoder exists for the guessed codec.
    const AVCodec* Encoder = nullptr;
    bool EncoderForced = false; // Encoder was named by an option
    bool StreamCopy = false;
    // Encoder private options for avcodec_open2, as set when the stream was
    // created.
    DictionaryPtr EncoderOptions;
    // Bitstream filters for this stream's packets, in order; not yet
    // initialised (av_bsf_init needs the stream's final parameters).
    std::vector<BsfPtr> BitstreamFilters;
};

struct TOutputFile {
    TOutputFile() = default;
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    // Closes the file; a file this output created that is still empty, or
    // that is to be discarded, is deleted. A file that was there before
    // (even one it truncated), a pipe or a device is never deleted.
    ~TOutputFile();

    OutputContextPtr Context; // the muxer; its file is open once OpenOutputFile succeeded
    TPathFileName FileName;
    TPathFileName LocalPath;            // the local file written; empty for other protocols
    TFileIdentity Created;              // the file this output created; invalid when it did not
    bool DiscardFile = false;           // the file this output created goes when it closes
    std::vector<TOutputStream> Streams; // one per stream of Context, same order
    // Muxer options for avformat_write_header: the muxers' own options
    // ("muxrate", "preload", "loop") as far as this muxer knows them.
    DictionaryPtr MuxerOptions;
};
