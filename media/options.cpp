/*
 * Turns option name and value pairs into settings on a set of library contexts held by
 * OptionContexts: one codec context per media type, a format context and a scaler context.
 * SetGenericOption trims the pair and translates legacy names through TranslateLegacyOption.
 * SetOneOption then tries, in order, the generic codec options, the format, the scaler, a codec
 * option prefixed 'a', 'v' or 's', and finally the encoders' private options. Each accepted option
 * name is kept in names so that ApplyOptions can later copy its value from a source object to a
 * target. Allocate must succeed before options are set.
 */
#include "options.h"

#include "ffapi.h"
#include "fflog.h"
#include "utils.h"

#include <algorithm>
#include <cstring>

namespace {

// Flag words of "flags" and "flags2" that these libraries dropped, with the
// private encoder option that does the same now. An empty option name means
// the word has no equivalent and is dropped.
struct FlagTranslation {
    const char* flagsName;
    const char* word;
    const char* option;
    const char* valueOn;
    // "loop" has an empty valueOff, so "-loop" sets nothing.
    const char* valueOff;
};
const FlagTranslation kFlagTranslations[] = {
    {"flags2", "wpred", "weightb", "1", "0"},
    {"flags2", "bpyramid", "b-pyramid", "normal", "none"},
    {"flags2", "mixed_refs", "mixed-refs", "1", "0"},
    {"flags2", "dct8x8", "8x8dct", "1", "0"},
    {"flags2", "fastpskip", "fast-pskip", "1", "0"},
    {"flags2", "mbtree", "mbtree", "1", "0"},
    {"flags2", "psy", "psy", "1", "0"},
    {"flags2", "aud", "aud", "1", "0"},
    {"flags2", "ssim", "ssim", "1", "0"},
    {"flags2", "brdo", "", "", ""},
    {"flags2", "skiprd", "", "", ""},
    {"flags2", "bitexact", "", "", ""},
    {"flags2", "non_linear_q", "non_linear_quant", "1", "0"},
    {"flags2", "reservoir", "reservoir", "1", "0"},
    {"flags", "loop", "deblock", "0:0", ""},
    {"flags", "mv0", "mpv_flags", "+mv0", "-mv0"},
    {"flags", "naq", "mpv_flags", "+naq", "-naq"},
    {"flags", "cbp", "mpv_flags", "+cbp_rd", "-cbp_rd"},
    {"flags", "qprd", "mpv_flags", "+qp_rd", "-qp_rd"},
};

// Options renamed in the private tables of the encoders.
const std::pair<const char*, const char*> kRenamedOptions[] = {
    {"directpred", "direct-pred"}, {"rc_lookahead", "rc-lookahead"},
    {"aq_mode", "aq-mode"},        {"aq_strength", "aq-strength"},
    {"psy_rd", "psy-rd"},
};

// Old "partitions" words and the libx264 names of today.
const std::pair<const char*, const char*> kPartitionWords[] = {
    {"parti4x4", "i4x4"}, {"parti8x8", "i8x8"}, {"partp4x4", "p4x4"},
    {"partp8x8", "p8x8"}, {"partb8x8", "b8x8"},
};

// Splits "+a+b-c" (or "a") into signed words.
std::vector<std::pair<char, std::string>> FlagWords(const std::string& value) {
    std::vector<std::pair<char, std::string>> words;
    char sign = '+';
    std::string word;
    auto flush = [&] {
        // Empty words are dropped, so "++a" or a trailing "-" adds nothing.
        if (!word.empty())
            words.emplace_back(sign, word);
        word.clear();
    };
    for (char ch : value) {
        if (ch == '+' || ch == '-') {
            flush();
            // A sign holds until the next one: "+a+b-c" gives (+,a) (+,b) (-,c), and "a" gives
            // (+,a) through the default '+'.
            sign = ch;
        } else {
            word += ch;
        }
    }
    flush();
    return words;
}

} // namespace

TranslatedOption TranslateLegacyOption(const std::string& name, const std::string& value) {
    TranslatedOption out;
    for (const auto& [oldName, newName] : kRenamedOptions) {
        if (name == oldName) {
            // A renamed option becomes one setting with the new name and the value unchanged.
            out.settings.emplace_back(newName, value);
            return out;
        }
    }
    // Applies only when the value mentions "part". Words not in the table, and words with '-', are
    // dropped: "+parti4x4+partp8x8-partb8x8" gives "i4x4,p8x8", and a value with no matching word
    // gives "none". A "partitions" value without "part" passes through unchanged.
    if (name == "partitions" && value.find("part") != std::string::npos) {
        std::string list;
        for (const auto& [sign, word] : FlagWords(value)) {
            if (sign == '-')
                continue;
            for (const auto& [oldWord, newWord] : kPartitionWords)
                if (word == oldWord)
                    list += (list.empty() ? "" : ",") + std::string(newWord);
        }
        out.settings.emplace_back("partitions", list.empty() ? "none" : list);
        return out;
    }
    if (name != "flags" && name != "flags2") {
        out.settings.emplace_back(name, value);
        return out;
    }
    std::string rest;
    for (const auto& [sign, word] : FlagWords(value)) {
        const FlagTranslation* hit = nullptr;
        for (const FlagTranslation& t : kFlagTranslations)
            if (name == t.flagsName && word == t.word)
                hit = &t;
        if (!hit) {
            // Unknown words keep their sign: "+loop+foo" for "flags" leaves rest "+foo" and adds
            // deblock=0:0.
            rest += sign + word;
            continue;
        }
        const char* v = sign == '-' ? hit->valueOff : hit->valueOn;
        // An empty option or value sets nothing, so "brdo" and "-loop" vanish.
        if (*hit->option && *v)
            out.settings.emplace_back(hit->option, v);
    }
    if (!rest.empty())
        out.settings.insert(out.settings.begin(), {name, rest});
    return out;
}

OptionContexts::~OptionContexts() {
    Release();
}

bool OptionContexts::Allocate(int scalerFlags) {
    // Releasing first lets a second Allocate replace everything, including names and private
    // options.
    Release();
    for (int t = 0; t < kOptionMediaTypes; ++t) {
        codec[t].reset(av::avcodec_alloc_context3(nullptr));
        if (!codec[t]) {
            // On any failure, everything is released, so no context is left half-allocated.
            Release();
            return false;
        }
        // Index t is the media type, so the order follows video 0, audio 1, data 2, subtitle 3,
        // attachment 4.
        codec[t]->codec_type = static_cast<AVMediaType>(t);
    }
    format.reset(av::avformat_alloc_context());
    scaler.reset(av::sws_alloc_context());
    if (!format || !scaler) {
        Release();
        return false;
    }
    av::av_opt_set_int(scaler.get(), "sws_flags", scalerFlags, 0);
    return true;
}

void OptionContexts::Release() {
    for (int t = 0; t < kOptionMediaTypes; ++t) {
        codec[t].reset();
        privateOptions[t].reset();
    }
    format.reset();
    scaler.reset();
    names.clear();
}

AVDictionary* OptionContexts::CodecOpenOptions(int mediaType) const {
    AVDictionary* copy = nullptr;
    // The caller owns the returned copy. It is null when the type is out of range or has no
    // private options.
    if (mediaType >= 0 && mediaType < kOptionMediaTypes && privateOptions[mediaType])
        av::av_dict_copy(&copy, privateOptions[mediaType].get(), 0);
    return copy;
}

namespace {

struct SetResult {
    const AVOption* found = nullptr;
    int result = 0;
};

// Sets `name` on an object when its table knows it.
SetResult SetOn(void* object, const std::string& name, const std::string& value, int optFlags) {
    SetResult r;
    r.found = av::av_opt_find(object, name.c_str(), nullptr, optFlags, 0);
    if (r.found)
        r.result = av::av_opt_set(object, name.c_str(), value.c_str(), 0);
    return r;
}

// Looks for `name` among the private options of every encoder. Records it
// for each media type with an encoder that knows the name and takes the value.
SetResult SetPrivate(OptionContexts& c, const std::string& name, const std::string& value) {
    SetResult r;
    bool accepted[kOptionMediaTypes] = {};
    void* iter = nullptr;
    while (const AVCodec* codec = av::av_codec_iterate(&iter)) {
        if (!codec->priv_class || !av::av_codec_is_encoder(codec))
            continue;
        const int type = codec->type;
        // Each media type needs just one encoder that takes the value; further encoders of an
        // accepted type are skipped.
        if (type < 0 || type >= kOptionMediaTypes || accepted[type])
            continue;
        // A pointer to the class pointer stands in for an object of that class.
        const AVClass* cls = codec->priv_class;
        const AVOption* opt =
            av::av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        if (!opt)
            continue;
        // The first matching option is kept for its name, even if its value is then rejected.
        if (!r.found)
            r.found = opt;
        // The probe context exists only to test the value on real private data; it is freed at
        // once.
        AVCodecContext* probe = av::avcodec_alloc_context3(codec);
        const int ret = probe && probe->priv_data
                            ? av::av_opt_set(probe->priv_data, name.c_str(), value.c_str(), 0)
                            : AVERROR(ENOMEM);
        av::avcodec_free_context(&probe);
        if (ret >= 0)
            accepted[type] = true;
        else
            r.result = ret;
    }
    bool any = false;
    for (int t = 0; t < kOptionMediaTypes; ++t) {
        if (accepted[t]) {
            // av_dict_set may replace the dictionary, so ownership is taken out of the holder and
            // given back afterwards.
            AVDictionary* options = c.privateOptions[t].release();
            av::av_dict_set(&options, name.c_str(), value.c_str(), 0);
            c.privateOptions[t].reset(options);
            any = true;
        }
    }
    if (any)
        r.result = 0;
    return r;
}

bool SetOneOption(OptionContexts& c, const std::string& name, const std::string& value) {
    // Generic codec options, per media type: video, audio, data, subtitle,
    // attachment. A data or attachment context takes any codec option.
    static const int kTypeFlags[kOptionMediaTypes] = {
        AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};
    SetResult r;
    for (int t = 0; t < kOptionMediaTypes; ++t) {
        // The name is always looked up in codec[0] with each type's flags, then set on codec[t].
        // An audio-only option matches at t = 1, and at 2 and 4 whose flags are 0.
        const AVOption* opt =
            av::av_opt_find(c.codec[0].get(), name.c_str(), nullptr, kTypeFlags[t], 0);
        if (!opt)
            continue;
        r.found = opt;
        r.result = av::av_opt_set(c.codec[t].get(), name.c_str(), value.c_str(), 0);
        // Setting stops at the first rejection, but earlier types keep the new value.
        if (r.result < 0)
            break;
    }
    if (!r.found)
        r = SetOn(c.format.get(), name, value, 0);
    if (!r.found)
        r = SetOn(c.scaler.get(), name, value, 0);
    if (!r.found && name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
        // 'a' selects the audio context (1), 'v' video (0) and 's' subtitle (3); the name is tried
        // without its first letter.
        const int type = name[0] == 'a' ? 1 : (name[0] == 'v' ? 0 : 3);
        r = SetOn(c.codec[type].get(), name.substr(1), value, 0);
    }
    if (!r.found)
        r = SetPrivate(c, name, value);

    // A known name with a rejected value is logged and fails; an unknown name fails silently
    // below.
    if (r.found && r.result < 0) {
        av::av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value.c_str(),
                   name.c_str());
        return false;
    }
    if (!r.found)
        return false;
    // Records the table's own option name; for a prefixed option, this is the name without the
    // prefix.
    c.names.emplace_back(r.found->name);
    // A nonzero debug on the video codec or format context raises the logger to llDebug.
    if (c.codec[0]->debug != 0 || c.format->debug != 0)
        FFLogger().SetLogLevel(llDebug);
    return true;
}

} // namespace

bool SetGenericOption(OptionContexts& contexts, const std::string& name, const std::string& value) {
    const std::string n = Trim(name);
    const std::string v = Trim(value);
    // An empty name or value after trimming, or contexts not yet allocated, fail at once.
    if (n.empty() || v.empty() || !contexts.Allocated())
        return false;
    const TranslatedOption translated = TranslateLegacyOption(n, v);
    for (const auto& [newName, newValue] : translated.settings)
        if (!SetOneOption(contexts, newName, newValue))
            return false;
    return true;
}

void ApplyOptions(const OptionContexts& contexts, void* target, void* source, int flags) {
    for (const std::string& name : contexts.names) {
        const AVOption* opt = av::av_opt_find(source, name.c_str(), nullptr, 0, 0);
        // An option is skipped unless the source knows it and it has every bit of flags.
        if (!opt || (opt->flags & flags) != flags)
            continue;
        uint8_t* text = nullptr;
        // The value moves as text from source to target by name; the result of setting it on the
        // target is not checked.
        if (av::av_opt_get(source, name.c_str(), 0, &text) >= 0 && text)
            av::av_opt_set(target, name.c_str(), reinterpret_cast<const char*>(text), 0);
        av::av_free(text);
    }
}
