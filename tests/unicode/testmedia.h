// Small media fixtures made at test time through the bound libraries.
#pragma once

#include "testutil.h"
#include "types.h"

#include <string>

// Loads the conversion libraries from the system; false with the reason.
bool LoadEngineLibraries(std::string& error);

// Encodes `frames` pictures of 64x48 with mpeg4 into an MP4 named `fileName`,
// opened with OpenMediaOutput. `movflags` (may be null) goes to the muxer.
// Returns "" on success, else what failed.
std::string WriteTestVideo(const TPathFileName& fileName, bool overwrite, int frames,
                           const char* movflags = nullptr);
