/*
 * Keeps one SDL audio device open between sounds and puts each WAV in its queue, so PlayWav
 * returns while SDL plays on. The device is opened at the first sound and reopened when a sound's
 * format differs from the open one. Callers share that device, so PlayWav holds a lock from start
 * to end.
 */
#include "host/chime/chime.h"

#include <SDL.h>

#include <mutex>

namespace host::chime {

namespace {

// An id of 0 means no open device; SDL also returns 0 when opening fails.
struct Device {
    bool initialised = false;
    SDL_AudioDeviceID id = 0;
    SDL_AudioSpec spec{};

    ~Device() {
        if (id != 0) {
            SDL_CloseAudioDevice(id);
        }
        if (initialised) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
};

bool SameFormat(const SDL_AudioSpec& a, const SDL_AudioSpec& b) {
    return a.freq == b.freq && a.format == b.format && a.channels == b.channels;
}

} // namespace

bool PlayWav(const void* data, std::size_t size) {
    static std::mutex lock;
    static Device device;
    std::lock_guard guard(lock);
    // The upper limit is there because SDL_RWFromConstMem takes the size as an int.
    if (!data || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    if (!device.initialised) {
        // The launcher keeps its own SIGINT and SIGTERM (see host/gamepad).
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
        device.initialised = true;
    }
    SDL_AudioSpec spec{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!stream || !SDL_LoadWAV_RW(stream, 1, &spec, &samples, &length)) {
        return false;
    }
    if (device.id != 0 && !SameFormat(device.spec, spec)) {
        SDL_CloseAudioDevice(device.id);
        device.id = 0;
    }
    if (device.id == 0) {
        // Without a callback the device plays from a queue, which SDL_QueueAudio needs.
        spec.callback = nullptr;
        device.id = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
        device.spec = spec;
    }
    bool ok = false;
    if (device.id != 0) {
        SDL_ClearQueuedAudio(device.id);
        ok = SDL_QueueAudio(device.id, samples, length) == 0;
        // SDL opens a device paused, so it has to be started.
        SDL_PauseAudioDevice(device.id, 0);
    }
    SDL_FreeWAV(samples);
    return ok;
}

} // namespace host::chime
