// Frame-hook plug-ins (see plumo_framehook.h for the plug-in side): loading
// them, configuring one instance per use, running pictures through a
// conversion's instances and releasing them.
//
// Each conversion owns one TFrameHookList. AddFrameHook runs while the
// conversion's options are applied, ProcessFrameHooks in its worker thread.
// The process-wide table of loaded plug-in libraries is guarded by its own
// lock, so lists of different conversions may be filled from any thread.
#pragma once

#include "plumo_framehook.h"

#include <cstdint>
#include <string>

// One configured use of a plug-in (allocated zero-filled with av_mallocz).
struct HookEntry {
    HookEntry* next;
    FrameHookConfigureFn Configure; // null when not exported
    FrameHookProcessFn Process;
    FrameHookReleaseFn Release; // null when not exported
    void* context;              // what Configure stored; null without Configure
};

// A conversion's plug-in instances, in the order they were added.
struct TFrameHookList {
    HookEntry* first = nullptr;
};

// Loads the plug-in Argv[0] (once per path, letter case ignored), makes an
// instance, configures it with Argc and Argv and appends it to `List`.
// Returns 0, or: -2 (AVERROR(ENOENT)) for no words, a missing "Process", or a
// missing "Configure" while arguments are given; -1 when the library cannot
// be loaded; -12 (AVERROR(ENOMEM)) when the instance cannot be allocated;
// -22 (AVERROR(EINVAL)) when Configure fails. Failures are logged through the
// library log at error level. Needs avutil.
int AddFrameHook(TFrameHookList* List, int Argc, char* Argv[]);

// Runs the picture through every instance of the list, first to last.
void ProcessFrameHooks(TFrameHookList* List, PlumoPicture* Picture, int PixelFormat, int Width,
                       int Height, int64_t Pts);

// Releases and frees every instance; the list becomes empty.
void ReleaseFrameHooks(TFrameHookList* List);

// Number of plug-in libraries loaded in this process.
int PluginModuleCount();
// Whether a plug-in library has been loaded under `path` (letter case ignored).
bool PluginModuleLoaded(const std::string& path);
