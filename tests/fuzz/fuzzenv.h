// What every fuzz target shares: the media libraries loaded once with the
// log silenced, a scratch folder of the process for the files a run
// writes, and a small media file made at start-up for the targets that
// need a real input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzenv {

// Loads the conversion libraries and mutes the log; aborts when the
// libraries cannot be loaded. Safe to call again.
void Init();

// A folder of this process, ending with "/", made on first use and removed
// at exit.
const std::string& ScratchFolder();

// Replaces `path` with `bytes`; aborts on failure.
void WriteFile(const std::string& path, std::string_view bytes);

// A short clip (pictures and sound) in the scratch folder, made on first
// use; aborts when it cannot be made.
const std::string& SampleMedia();

// The log level the targets run with; a run that changes it (an option
// can) gets it back through this.
void RestoreLogLevel();

} // namespace fuzzenv
