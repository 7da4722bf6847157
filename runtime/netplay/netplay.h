#pragma once

// The netplay session: one per process, configured by the launcher link or the environment and
// run on the game's main guest thread by the frame callbacks and the match-setup callback. The
// readers below may be called from any thread.

#include <cstdint>
#include <string>

#include "host/winsock/winsock.h"
#include "runtime/netplay/wire.h"
#include "runtime/training/game_adapter.h"

namespace netplay {

struct Config {
    uint16_t local_port = 0;
    std::string peer;   // "a.b.c.d:port"
    int32_t side = 0;   // non-zero: side 1
    int32_t delay = -1; // negative: the default
    uint8_t rollback = 1;
    uint8_t loopback = 0;
    std::string log_path;
    int32_t lag = 0;
    int32_t jitter = 0;
    int32_t loss = 0;
    std::string feed;
    uint8_t watch = 0;
    uint8_t back_ends_match = 0;
    // The meeting secret as hex digits, and where it came from for the refusal line (the
    // variable's name, or the launcher's start command); no source: the meeting is not
    // authenticated.
    std::string secret;
    std::string secret_source;
};

enum PublicState : uint32_t {
    STATE_OFF = 0,
    STATE_CONFIGURED = 1,
    STATE_MEETING = 2,
    STATE_LOCKSTEP = 3,
    STATE_DESYNC = 4,
    STATE_ENDED = 5,
    STATE_ROLLBACK = 6,
};

struct Stats {
    uint32_t frame = 0;
    uint32_t rollbacks = 0;
    uint32_t frames_run_again = 0;
    uint32_t deepest_rollback = 0;
    uint32_t waits = 0;
    uint32_t frames_late = 0;
    uint32_t frames_late_after_rollback = 0;
    double resimulating_ms = 0;
    int32_t frames_ahead = 0;
};

// Taken at the next frame start; clears the stop flag and every pick.
void SetConfig(const Config& config);
// Ends any wait at once; the next frame start closes the session.
void Stop();

bool IsActive();
uint32_t State();
int32_t LocalSide();
uint32_t DesyncFrame();
uint32_t ConfirmedFrame();
bool IsWaiting();
// True while a rollback runs a frame again; game thread only.
bool RunningAgain();
bool MatchSummary(::MatchSummary& out);
Stats* GetStats(Stats* out);
void NoteCrtRandom(uint32_t value);

void SetLocalPicks(const uint32_t* words, size_t count);
bool GetPeerPicks(uint32_t* words, size_t& count);
void SendPicks();

// Queues a message for the spectator feed (4 MiB at most).
void FeedSend(const Message& message);

// "a.b.c.d:port"; false for anything else, a port above 65535 included.
bool ParseAddress(const std::string& text, host::winsock::Address& address);

// The frame driver's callbacks and the meeting.
void OnFrameStart(uint64_t frame);
void OnBeforeInput(uint64_t frame);
void OnAfterInput(uint64_t frame);
void MeetPeer(X86Context& context);
void LeaveMatch(const char* reason, uint32_t end_state);
void FeedInputs(bool force);
void EndMatch();

// The meeting secret of the edition's NET_SECRET, when it is set, into `config`.
void SecretFromEnvironment(Config& config);

// Reads the environment, stores a configuration from it and registers the callbacks; once, at
// start-up, after the edition's record is filled.
void Init();

} // namespace netplay
