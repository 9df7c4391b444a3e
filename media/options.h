// The engine's store of generic library options ("b", "g", "flags",
// "sws_flags", encoder private options such as "preset" or "partitions").
//
// Each option is checked against the libraries' option tables when it is
// set: the generic codec options per media type, the format options, the
// scaler options, and the private options of every encoder. Generic values
// are kept in option-holding contexts and copied onto the real ones with
// ApplyOptions; encoder private options reach the encoder when it is opened
// (CodecOpenOptions). Options that these libraries no longer accept under
// their old spelling are translated to their current equivalents.
#pragma once

#include "avhandles.h"

#include <string>
#include <utility>
#include <vector>

struct AVDictionary;

// Media types 0..4: video, audio, data, subtitle, attachment.
inline constexpr int kOptionMediaTypes = 5;

class OptionContexts {
public:
    OptionContexts() = default;
    ~OptionContexts();
    OptionContexts(const OptionContexts&) = delete;
    OptionContexts& operator=(const OptionContexts&) = delete;

    // Allocates the option-holding contexts (needs avcodec, avformat and
    // swscale). Returns false when the libraries refuse.
    bool Allocate(int scalerFlags);
    void Release();
    bool Allocated() const { return format != nullptr; }

    // A copy of the encoder private options set for one media type, for
    // avcodec_open2. The caller frees it with av_dict_free.
    AVDictionary* CodecOpenOptions(int mediaType) const;

    std::vector<std::string> names;                  // options set, library names, in order
    CodecContextPtr codec[kOptionMediaTypes];        // generic codec options per media type
    FormatContextPtr format;                         // format options
    SwsPtr scaler;                                   // scaler options
    DictionaryPtr privateOptions[kOptionMediaTypes]; // encoder private options per type
};

// Sets one option. Returns false when the name or value is empty, when no
// table knows the name (the caller reports the unknown option), or when the
// value is refused (logged as: Invalid value "v" for option "n").
bool SetGenericOption(OptionContexts& contexts, const std::string& name, const std::string& value);

// Copies every recorded option whose flags contain all of `flags` from
// `source` to `target` (both objects with an AVClass, such as codec contexts).
void ApplyOptions(const OptionContexts& contexts, void* target, void* source, int flags);

// An option spelled the way older libraries took it, rewritten for these.
// `settings` lists what to set instead, in order (possibly the option itself,
// with what is left of its value); empty when the option is dropped.
struct TranslatedOption {
    std::vector<std::pair<std::string, std::string>> settings;
};
TranslatedOption TranslateLegacyOption(const std::string& name, const std::string& value);
