#include "taskfiles.h"

#include "ffapi.h"
#include "unicodefile.h"
#include "utils.h"

TOutputFile::~TOutputFile() {
    // The streams' codec contexts do not refer to the muxer; the muxer goes
    // first so that its file is flushed and closed before the size check.
    Context.reset();
    RemoveCreatedFile(LocalPath, Created, DiscardFile);
}
