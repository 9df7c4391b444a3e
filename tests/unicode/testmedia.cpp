/*
 * Builds small MP4 fixtures at test time through the bound media libraries. WriteTestVideo sets up
 * an mp4 output context and an mpeg4 encoder, then creates the file through OpenMediaOutput and
 * writes the header with the optional movflags. It paints and encodes each frame with PaintFrame
 * and EncodeAndWrite, drains the encoder with a null frame, writes the trailer and closes. Every
 * failure comes back as text, built by LibError from the library's code, so a test compares the
 * result with "" or prints it.
 */
#include "testmedia.h"
#include "avhandles.h"

#include "ffapi.h"
#include "ffloader.h"
#include "unicodefile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

// True when the loader takes the EngineLibraries set; otherwise the loader's last error goes into
// `error`.
bool LoadEngineLibraries(std::string& error) {
    if (FFLoader().LoadLibs(EngineLibraries))
        return true;
    error = FFLoader().LastError();
    return false;
}

namespace {

// Joins `what` with the library's text for `code`, giving for example "encoder: " followed by the
// av_strerror message.
std::string LibError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av::av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// Sends `frame` (null: drain) and writes every packet that comes out.
int EncodeAndWrite(AVCodecContext* enc, AVFrame* frame, AVFormatContext* oc, AVStream* st,
                   AVPacket* pkt) {
    // A null frame puts the encoder into draining, after which receive keeps giving packets until
    // AVERROR_EOF.
    int ret = av::avcodec_send_frame(enc, frame);
    while (ret >= 0) {
        ret = av::avcodec_receive_packet(enc, pkt);
        // EAGAIN means the encoder wants another frame and EOF means draining is complete; both
        // end this call with success.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0)
            return ret;
        pkt->duration = 1; // one frame; the muxer's edit list covers the last one too
        // Packets carry timestamps in the encoder's 1/25 time base, while the muxer expects the
        // stream's, which avformat_write_header may have changed.
        av::av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        // av_interleaved_write_frame takes the packet's data and leaves pkt blank for the next
        // receive; its result becomes the loop condition.
        ret = av::av_interleaved_write_frame(oc, pkt);
    }
    return ret;
}

// Fills luma with a diagonal gradient shifted by 3 per frame, so frames differ: pixel (1,1) of
// frame 2 is 1+1+6 = 8, and values past 255 wrap in the cast. The two 4:2:0 chroma planes, half
// size each way, are set to 128.
void PaintFrame(AVFrame* frame, int index) {
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + index * 3);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < frame->height / 2; ++y)
            for (int x = 0; x < frame->width / 2; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = 128;
}

} // namespace

std::string WriteTestVideo(const TPathFileName& fileName, bool overwrite, int frames,
                           const char* movflags) {
    AVFormatContext* raw = nullptr;
    int ret = av::avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
    if (ret < 0)
        return LibError("output context", ret);
    // From here the context is held by OutputContextPtr until release() at the end hands it to
    // CloseMediaOutput.
    OutputContextPtr oc(raw);

    const AVCodec* codec = av::avcodec_find_encoder_by_name("mpeg4");
    if (!codec)
        return "no mpeg4 encoder";
    CodecContextPtr enc(av::avcodec_alloc_context3(codec));
    enc->width = 64;
    enc->height = 48;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, 25};
    enc->framerate = AVRational{25, 1};
    // MP4 keeps codec headers in the container, so when the muxer asks for global headers the
    // encoder must be told before avcodec_open2.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    {
        // Opening the encoder runs under CodecLock, the same lock the tests take around
        // avformat_find_stream_info.
        std::lock_guard lock(CodecLock());
        ret = av::avcodec_open2(enc.get(), codec, nullptr);
    }
    if (ret < 0)
        return LibError("encoder", ret);
    AVStream* st = av::avformat_new_stream(oc.get(), nullptr);
    // The stream's parameters come from the opened encoder, so they include the headers
    // avcodec_open2 produced.
    av::avcodec_parameters_from_context(st->codecpar, enc.get());
    st->time_base = enc->time_base;

    std::string error;
    // The file is created only after the encoder opened; OpenMediaOutput's text is returned as it
    // is, such as "<name>: File already exists".
    if (OpenMediaOutput(oc.get(), fileName, overwrite, error) < 0)
        return error;
    AVDictionary* options = nullptr;
    if (movflags)
        av::av_dict_set(&options, "movflags", movflags, 0);
    // "faststart" makes the muxer rewrite the file at the trailer with the index first; the
    // dictionary is freed whether or not the header succeeds.
    ret = av::avformat_write_header(oc.get(), &options);
    av::av_dict_free(&options);
    if (ret < 0)
        return LibError("header", ret);

    FramePtr frame(av::av_frame_alloc());
    PacketPtr pkt(av::av_packet_alloc());
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    if ((ret = av::av_frame_get_buffer(frame.get(), 0)) < 0)
        return LibError("frame", ret);
    for (int i = 0; i < frames; ++i) {
        // The encoder may still reference the previous frame's buffers, so they are made writable
        // before painting over them.
        av::av_frame_make_writable(frame.get());
        PaintFrame(frame.get(), i);
        // Timestamps count frames in the 1/25 time base: frame i sits at i/25 s, so 10 frames
        // cover 0.4 s.
        frame->pts = i;
        if ((ret = EncodeAndWrite(enc.get(), frame.get(), oc.get(), st, pkt.get())) < 0)
            return LibError("encode", ret);
    }
    // Packets the encoder still holds come out only on this drain.
    if ((ret = EncodeAndWrite(enc.get(), nullptr, oc.get(), st, pkt.get())) < 0)
        return LibError("flush", ret);
    if ((ret = av::av_write_trailer(oc.get())) < 0)
        return LibError("trailer", ret);
    // After release() the handle no longer owns the context, so only CloseMediaOutput closes it.
    AVFormatContext* done = oc.release();
    if ((ret = CloseMediaOutput(&done)) < 0)
        return LibError("close", ret);
    return "";
}
