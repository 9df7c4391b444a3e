/*
 * Turns a task's settings into one string: its generic option names, its codec bit rates, its
 * total duration and its hook flag. Tests compare two tasks, or one task before and after a call,
 * by comparing this text.
 */
#include "recordingtask.h"

#include "ffapi.h"

#include <sstream>

std::string Fingerprint(TCustomFFmpeg& task) {
    const TTaskSettings& s = task.Settings();
    std::ostringstream o;
    // Each field follows a short label. Values of one group are joined with commas or written back
    // to back. A field left out here is never compared by tests that use the fingerprint.
    o << s.FrameWidth << 'x' << s.FrameHeight << " ar" << s.FrameAspectRatio << " pf"
      << s.FramePixFmt << " crop" << s.FrameTopCrop << ',' << s.FrameBottomCrop << ','
      << s.FrameLeftCrop << ',' << s.FrameRightCrop << " r" << s.FrameRate.num << '/'
      << s.FrameRate.den << " q" << s.VideoQScale << " sameq" << s.SameQuant << " di"
      << s.Deinterlace << " intra" << s.IntraOnly << " top" << s.TopFieldFirst << " dc"
      << s.IntraDcPrecision << " me" << s.MeThreshold << " rc" << s.RcOverride << " im"
      << s.IntraMatrix.has_value() << s.InterMatrix.has_value() << " vf" << s.VideoFilters
      << " ffps" << s.ForceFps << " vg" << s.VideoGlobalHeader << " qph" << s.QpHist << " pass"
      << s.Pass << s.PassLogFile << " psnr" << s.Psnr << " vst" << s.VstatsFileName << " sf"
      << s.AudioSampleFmt << " ar" << s.AudioSampleRate << " ac" << s.AudioChannels << " aq"
      << s.AudioQScale << " vol" << s.AudioVolume << " dis" << s.VideoDisable << s.AudioDisable
      << s.SubtitleDisable << " vdt" << s.VideoDiscard << " tags" << s.VideoCodecTag << ','
      << s.AudioCodecTag << ',' << s.SubtitleCodecTag << " codecs" << s.VideoCodecName << ','
      << s.AudioCodecName << ',' << s.SubtitleCodecName << " copy" << s.VideoStreamCopy
      << s.AudioStreamCopy << s.SubtitleStreamCopy << " lang" << s.VideoLanguage << ','
      << s.AudioLanguage << ',' << s.SubtitleLanguage << " f" << s.FileFormat << s.PgmyuvCompat
      << " vc" << s.VideoChannel << " tv" << s.TvStandard << " pid" << s.ProgramId << " frames"
      << s.MaxVideoFrames << ',' << s.MaxAudioFrames << ',' << s.MaxDataFrames << " t"
      << s.RecordingTime << " ss" << s.StartTime << " ts" << s.RecordingTimestamp << " off"
      << s.InputTsOffset << " fs" << s.LimitFileSize << " loop" << s.LoopInput << s.LoopOutput
      << " mux" << s.MuxPreload << ',' << s.MuxMaxDelay << " sync" << s.VideoSyncMethod << ','
      << s.AudioSyncMethod << ',' << s.AudioDriftThreshold << ',' << s.CopyTimestamps << s.Shortest
      << ',' << s.DtsDeltaThreshold << ',' << s.InputSync << " inkf" << s.CopyInitialNonKeyFrames
      << " re" << s.RateEmulation << " dump" << s.PacketDump << s.HexDump << " xerr"
      << s.ExitOnError << " v" << s.Verbose << " maps";
    // Each list entry ends with its own separator. An empty list therefore leaves only its label,
    // and one entry never reads like two.
    for (const TStreamMap& m : s.StreamMaps)
        o << m.FileIndex << '.' << m.StreamIndex << ':' << m.SyncFileIndex << '.'
          << m.SyncStreamIndex << ';';
    o << " mmaps";
    for (const TMetadataMap& m : s.MetadataMaps)
        o << m.OutFile << ':' << m.InFile << ';';
    o << " meta";
    for (const auto& [k, v] : s.Metadata)
        o << k << '=' << v << ';';
    o << " scale";
    for (double d : s.InputStreamScale)
        o << d << ',';
    o << " ids";
    for (int id : s.StreamIds)
        o << id << ',';
    o << " muxer";
    for (const auto& [k, v] : s.MuxerOptions)
        o << k << '=' << v << ';';
    o << " generic";
    // These are the names of the options set through the generic contexts, in the order the
    // contexts keep them.
    for (const std::string& n : task.Contexts().names)
        o << n << ';';
    // Bit rates and GOP size are read only once the contexts are allocated; before that the string
    // has no vb, ab or g part.
    if (task.Contexts().Allocated())
        o << " vb" << task.Contexts().codec[0]->bit_rate << " ab"
          << task.Contexts().codec[1]->bit_rate << " g" << task.Contexts().codec[0]->gop_size;
    // Task-level values outside the settings, so a change to the total duration or the hook flag
    // also shows up as a difference.
    o << " total" << task.TotalDuration << " hook" << task.CustomHook;
    return o.str();
}
