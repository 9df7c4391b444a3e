#include "taskfiles.h"

#include "ffapi.h"
#include "unicodefile.h"
#include "utils.h"

void TInputContextDeleter::operator()(AVFormatContext* context) const {
    CloseMediaInput(&context);
}

void TOutputContextDeleter::operator()(AVFormatContext* context) const {
    CloseMediaOutput(&context);
}

void TCodecContextDeleter::operator()(AVCodecContext* context) const {
    av::avcodec_free_context(&context);
}

void TDictionaryDeleter::operator()(AVDictionary* dictionary) const {
    av::av_dict_free(&dictionary);
}

void TBsfDeleter::operator()(AVBSFContext* context) const {
    av::av_bsf_free(&context);
}

TOutputFile::~TOutputFile() {
    // The streams' codec contexts do not refer to the muxer; the muxer goes
    // first so that its file is flushed and closed before the size check.
    Context.reset();
    RemoveCreatedFile(LocalPath, Created, DiscardFile);
}
