// The NET_* variables (read through envValue, so each edition's own prefix) and start-up.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/netplay/session.h"
#include "runtime/shell/env.h"
#include "runtime/training/edition_info.h"
#include "runtime/training/frame_hooks.h"

namespace netplay {

namespace {

// The fallback applies only when the variable is absent. Text that is not a number reads as 0, so
// NET_DELAY=abc gives 0 and not -1.
int32_t integer(const char* name, int32_t fallback) {
    const char* value = envValue(name);
    return value ? std::atoi(value) : fallback;
}

std::string text(const char* name) {
    const char* value = envValue(name);
    return value ? value : "";
}

// Presence alone decides, so NET_DATA=0 also turns its switch on.
bool set(const char* name) {
    return envValue(name) != nullptr;
}

Switches& mutableSwitches() {
    static Switches value;
    return value;
}

} // namespace

const Switches& switches() {
    return mutableSwitches();
}

// Takes decimal frame, hex address and hex value: "120:1000:ff" gives 120, 0x1000 and 0xff. %n
// records where parsing stopped, so trailing text is refused. On failure `poke` keeps its old
// contents.
bool ParsePoke(const char* text, Poke& poke) {
    if (!text) {
        return false;
    }
    unsigned frame = 0;
    unsigned address = 0;
    unsigned value = 0;
    int used = 0;
    if (std::sscanf(text, "%u:%x:%x%n", &frame, &address, &value, &used) != 3 ||
        text[used] != '\0') {
        return false;
    }
    poke = {true, frame, address, value};
    return true;
}

// Stops at the first character that is neither digit nor comma and keeps the number read so far.
// "10,20" gives both frames, a trailing comma adds nothing, and an empty place as in "10,,20"
// gives frame 0.
std::vector<uint32_t> ParseFrameList(const char* text) {
    std::vector<uint32_t> frames;
    if (!text) {
        return frames;
    }
    const char* at = text;
    while (*at) {
        uint32_t frame = 0;
        while (*at >= '0' && *at <= '9') {
            frame = frame * 10 + static_cast<uint32_t>(*at++ - '0');
        }
        frames.push_back(frame);
        if (*at != ',') {
            break;
        }
        ++at;
    }
    return frames;
}

void SecretFromEnvironment(Config& config) {
    if (const char* secret = envValue("NET_SECRET")) {
        config.secret = secret;
        // The name envValue read.
        config.secret_source = std::string(editionInfo().tag) + "_NET_SECRET";
    }
}

// Parsed once, on the first call; later changes to the variable have no effect.
const std::vector<uint32_t>& CaptureAt() {
    static const std::vector<uint32_t> frames = ParseFrameList(envValue("NET_CAPTURE_AT"));
    return frames;
}

std::optional<Config> ConfigFromEnvironment() {
    const bool watch = set("NET_WATCH");
    // A watcher needs only the feed address, while a player needs both the peer and the local
    // port. Otherwise there is no configuration.
    if (watch ? !set("NET_FEED") : !(set("NET_PEER") && set("NET_BIND"))) {
        return std::nullopt;
    }
    Config config;
    config.local_port = static_cast<uint16_t>(integer("NET_BIND", 0));
    config.peer = text("NET_PEER");
    config.feed = text("NET_FEED");
    config.watch = watch;
    config.side = integer("NET_SIDE", 0) != 0 ? 1 : 0;
    config.delay = integer("NET_DELAY", -1);
    // Rollback is the default: only the exact word "lockstep" turns it off.
    config.rollback = text("NET_MODE") != "lockstep";
    config.log_path = text("NET_LOG");
    config.lag = integer("NET_LAG", 0);
    config.jitter = integer("NET_JITTER", 0);
    config.loss = integer("NET_LOSS", 0);
    SecretFromEnvironment(config);
    return config;
}

void ReadSwitches() {
    Switches& test = mutableSwitches();
    test.stick_noise = set("NET_TEST_STICK_NOISE");
    test.raw_sticks = set("NET_RAW_STICKS");
    test.data = set("NET_DATA");
    test.no_detail = set("NET_TEST_NO_DETAIL");
    test.old_sync = set("NET_OLD_SYNC");
    test.lead_frames = integer("NET_TEST_LEAD_FRAMES", 45);
    test.frame_cost_us = integer("NET_TEST_FRAME_COST", 0);
    // Cleared first because ParsePoke leaves its target alone when the variable is absent or
    // malformed, and an earlier poke would survive a second read.
    test.poke = {};
    ParsePoke(envValue("NET_TEST_POKE"), test.poke);
}

// The hooks are registered even when the environment gives no configuration, so the callbacks also
// run in a game where SetConfig was not called here.
void Init() {
    networkRandom();
    ReadSwitches();
    if (std::optional<Config> config = ConfigFromEnvironment()) {
        SetConfig(*config);
    }
    GameAdapter::AddMatchSetupHook(MeetPeer);
    hooks::AddFrameStart(OnFrameStart);
    hooks::AddBeforeInput(OnBeforeInput);
    hooks::AddAfterInput(OnAfterInput);
}

} // namespace netplay
