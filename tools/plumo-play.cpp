// plumo-play FILE: plays a media file in the player's own SDL window.
//
// Keys: space pauses and resumes, Left / Right seek 10 seconds back and
// forward, Down / Up one minute, s shows the next picture and pauses, q or
// Escape quits. The position is shown on standard error. Exit status 0 when
// the file has played to its end or the user quit (q, Escape, closing the
// window, Ctrl+C, SIGTERM or SIGHUP); 1 with the reason on standard error
// when the file cannot be played (also when a signal came while it was
// still being opened: a pipe with no writer yet waits until then); 2 for a
// wrong command line.
//
// With SDL_VIDEODRIVER=dummy and SDL_AUDIODRIVER=disk (SDL_DISKAUDIOFILE
// names the file) it plays headless in real time and writes the sound to
// that file.
#include "component.h"
#include "ffapi.h"
#include "mainthread.h"
#include "toolsupport.h"
#include "utils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kShortSeek = 10 * 1000000; // microseconds
constexpr int64_t kLongSeek = 60 * 1000000;

constexpr char kUsage[] =
    "usage: plumo-play FILE\n"
    "Plays a media file in a window of its own: space pauses, Left/Right seek 10 s,\n"
    "Down/Up one minute, s steps one picture, q or Escape quits.";

// What the player's handlers tell the main loop. The key handler runs in the
// play thread; the others in the main thread.
struct TSession {
    std::mutex keyMutex; // guards keys
    std::deque<int32_t> keys;
    bool ended = false;   // psEnd: the file has played to its end
    bool stopped = false; // psStop: the playback is over (window closed)
    int64_t duration = -1;
    int64_t position = 0;

    bool TakeKey(int32_t& key) {
        std::lock_guard lock(keyMutex);
        if (keys.empty())
            return false;
        key = keys.front();
        keys.pop_front();
        return true;
    }
};

void ShowPosition(const TSession& session) {
    fprintf(stderr, "\r%s / %s ", FormatDuration(session.position).c_str(),
            FormatDuration(session.duration).c_str());
}

void SeekBy(player::TCustomPlayer& player, const TSession& session, int64_t offset) {
    int64_t target = std::max<int64_t>(session.position + offset, 0);
    if (session.duration > 0)
        target = std::min(target, session.duration);
    player.Seek(0, false, target);
}

// Carries out one key; false when it asks to quit.
bool HandleKey(player::TCustomPlayer& player, const TSession& session, int32_t key) {
    switch (key) {
    case SDLK_SPACE:
        if (player.Paused())
            player.Resume();
        else
            player.Pause();
        break;
    case SDLK_LEFT:
        SeekBy(player, session, -kShortSeek);
        break;
    case SDLK_RIGHT:
        SeekBy(player, session, kShortSeek);
        break;
    case SDLK_DOWN:
        SeekBy(player, session, -kLongSeek);
        break;
    case SDLK_UP:
        SeekBy(player, session, kLongSeek);
        break;
    case SDLK_s:
        player.Step();
        break;
    case SDLK_q:
    case SDLK_ESCAPE:
        return false;
    default:
        break;
    }
    return true;
}

void Pump(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    if (const int status = ReadFileArguments(argc, argv, "plumo-play", kUsage, files); status >= 0)
        return status;
    if (files.size() != 1) {
        fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const std::string& file = files.front();
    InstallStopSignals();
    player::TCustomPlayer player;
    if (!player.LoadLibraries(ProgramFolder() + "LibAV")) {
        fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return 1;
    }
    TSession session;
    player.SetOnFileOpen([&](player::TCustomPlayer*, int64_t duration, int32_t, int32_t, int32_t&,
                             int32_t&) { session.duration = duration; });
    player.SetOnPosition([&](player::TCustomPlayer*, int64_t position) {
        session.position = position;
        ShowPosition(session);
    });
    player.SetOnState([&](player::TCustomPlayer*, player::TPlayState state) {
        if (state == player::psEnd)
            session.ended = true;
        else if (state == player::psStop)
            session.stopped = true;
    });
    player.SetOnKey([&](player::TCustomPlayer*, int32_t key) {
        std::lock_guard lock(session.keyMutex);
        session.keys.push_back(key);
    });
    player.CancelFlag = &StopRequestedFlag();
    if (!player.Open(file)) {
        if (StopSignal() != 0)
            fprintf(stderr, "plumo-play: stopped while %s was being opened\n", file.c_str());
        else
            fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return 1;
    }
    bool quit = false;
    while (!quit && !session.ended && !session.stopped && StopSignal() == 0) {
        ProcessMessages();
        for (int32_t key; !quit && session.TakeKey(key);)
            quit = !HandleKey(player, session, key);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (session.ended)
        Pump(std::chrono::milliseconds(200)); // the device plays out what it holds
    player.Stop(true);
    fputc('\n', stderr);
    return 0;
}
