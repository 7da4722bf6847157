#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Song decoding on the platform's media libraries: one local file, its first audio stream, out
// as interleaved signed 16-bit samples at the stream's own rate and channel count. The libraries
// sit in a module of ours beside the program, loaded on the first decode, so that a process
// that decodes nothing never maps them.
namespace host::media_foundation {

enum class DecodeStatus {
    Ok,               // end of stream, or the sink asked to stop
    CannotOpen,       // not a local file of a known audio container, or unreadable
    NoDecoder,        // no audio stream, or no decoder for it
    UnexpectedFormat, // the decoder reports no rate or no channel count
    ReadFailed,       // reading or decoding failed part-way, or the decode was cancelled
    Unavailable,      // the media libraries could not be loaded (UnavailableReason says why)
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::Ok;
    int error_code = 0; // the library's negative error code of the failing call, 0 when none
};

struct AudioSink {
    // Called once, before any samples, when the output format is known.
    std::function<void(int sample_rate, int channels)> format;
    // Interleaved samples, a whole number of frames; returning false stops the decode (Ok).
    std::function<bool(const int16_t* values, size_t count)> samples;
};

// Decodes path (a local file name, never a URL). Only the file protocol and the audio container
// formats in the whitelist are accepted, so a playlist-like file cannot make the decoder open
// other files or the network. cancel, when given, is polled between packets (local reads do not
// block for long); a cancelled decode ends as ReadFailed, after format() was called. Thread-safe:
// every call has its own decoder state.
DecodeResult DecodeAudioFile(const std::string& path, const AudioSink& sink,
                             const std::atomic<bool>* cancel = nullptr);

// Why the media libraries could not be loaded (the loader's text); empty when they were.
std::string UnavailableReason();

// The error code as 8 lower-case hexadecimal digits (its 32-bit two's complement).
std::string ErrorCodeHex(int error_code);

// The library's own text for an error code, for logs.
std::string ErrorText(int error_code);

} // namespace host::media_foundation
