#pragma once

// The debug monitor: a text server on 127.0.0.1 (the edition's MONITOR variable gives the port)
// that reads and writes guest memory, parks the main loop at a frame start and steps it, waits
// for frames, holds pad buttons, calls guest functions on the main thread and dumps memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace monitor {

// Once, from the edition's static initialiser: with a non-zero port, registers the frame-start
// callback and starts the server thread.
void Start();
void Serve(uint16_t port);
void OnFrame(uint64_t frame);

// One command line (without its line end) and its reply (without "\n"); `close` is set after
// "quit". Replies to pause, step, wait and call wait for the main loop.
std::string Answer(const std::string& line, bool& close);

// True for a line that reads as an HTTP request line: a method word, a path and "HTTP/".
bool LooksLikeHttp(const std::string& line);

// Two lower-case hexadecimal digits per byte.
std::string HexBytes(const uint8_t* bytes, size_t count);

// A number with C-style prefixes, as far as the word forms one; 0 when it does not begin with one.
uint32_t ParseNumber(const std::string& word);

// The reply of `dump`: a relative path without ".." under the runtime's logs folder.
std::string DumpMemory(const std::string& path, uint32_t start, uint32_t end);

// The main-loop side, for the commands that wait on it.
std::string Pause();
std::string Resume();
std::string Step(int64_t count);
std::string Call(uint32_t target, const std::vector<uint32_t>& arguments);

} // namespace monitor
