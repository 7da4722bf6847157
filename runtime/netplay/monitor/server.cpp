// The monitor's server thread: one client at a time on 127.0.0.1, one reply line per command
// line. A client whose first line is an HTTP request is closed unanswered: a web page must not
// drive the game.

#include <chrono>
#include <thread>

#include "host/winsock/winsock.h"
#include "runtime/netplay/monitor/monitor.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace monitor {

namespace {

namespace ws = host::winsock;

// Start reads the port, hooks OnFrame into the frame start and leaves Serve running on a thread of
// its own. Serve takes one client at a time and stays with it until serveClient returns, so a
// second client waits. serveClient cuts the received bytes into lines and sends back what Answer
// returns; while a command waits for the main loop, the client's next lines wait too. Calls that
// would block are tried again after a short sleep.
constexpr size_t RECEIVE_BYTES = 4096;
// A command line is far shorter; a client sending more without a line feed is closed.
constexpr size_t MAX_LINE_BYTES = 64 * 1024;
constexpr auto POLL = std::chrono::milliseconds(2);

bool sendAll(ws::Socket client, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        int error = 0;
        // Send may take only part of the text, so the loop goes on from what was sent.
        const long n = ws::Send(client, text.data() + sent, text.size() - sent, error);
        if (n < 0 && error != ws::WSAEWOULDBLOCK) {
            return false;
        }
        if (n < 0) {
            std::this_thread::sleep_for(POLL);
            continue;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

void serveClient(ws::Socket client) {
    std::string buffer;
    size_t searched = 0; // bytes of `buffer` known to hold no line feed
    bool first_line = true;
    char block[RECEIVE_BYTES];
    for (;;) {
        int error = 0;
        const long received = ws::Receive(client, block, sizeof block, error);
        // 0 means the client has closed its side; a line without its line feed is then dropped.
        if (received == 0 || (received < 0 && error != ws::WSAEWOULDBLOCK)) {
            return;
        }
        if (received < 0) {
            std::this_thread::sleep_for(POLL);
            continue;
        }
        buffer.append(block, static_cast<size_t>(received));
        // Only the first search may skip the bytes already looked at. Once a line is cut off, the
        // rest has moved to the front and is searched from 0.
        for (size_t end = buffer.find('\n', searched); end != std::string::npos;
             end = buffer.find('\n')) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            searched = 0;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Tested before Answer, so nothing of a web request is run as a command.
            if (first_line && LooksLikeHttp(line)) {
                return;
            }
            first_line = false;
            bool close = false;
            // The reply goes out before `close` is looked at, so "quit" still gets its "ok bye".
            if (!sendAll(client, Answer(line, close) + "\n") || close) {
                return;
            }
        }
        searched = buffer.size();
        // Complete lines are gone by now, so only the unfinished one counts, however many came in
        // one block.
        if (buffer.size() > MAX_LINE_BYTES) {
            logMessage(4, "monitor: a client sent more than %zu bytes without a line feed, closed",
                       MAX_LINE_BYTES);
            sendAll(client, "error line too long\n");
            return;
        }
    }
}

} // namespace

void Serve(uint16_t port) {
    diag::RegisterThread("monitor", nullptr);
    int error = 0;
    const ws::Socket listener = ws::ListenTcp({ws::LOOPBACK, port}, 1, error);
    if (listener == ws::NO_SOCKET) {
        logMessage(3, "monitor: cannot listen on 127.0.0.1:%u", port);
        return;
    }
    logMessage(1, "monitor: listening on 127.0.0.1:%u", port);
    for (;;) {
        const ws::Socket client = ws::Accept(listener, nullptr, error);
        // The sleep keeps a failing accept from spinning the thread.
        if (client == ws::NO_SOCKET) {
            std::this_thread::sleep_for(POLL);
            continue;
        }
        serveClient(client);
        // serveClient returns from many places without closing; the socket is closed here for each
        // of them.
        ws::Close(client);
    }
}

void Start() {
    const char* value = envValue("MONITOR");
    if (!value) {
        return;
    }
    const auto port = static_cast<uint16_t>(std::strtol(value, nullptr, 10));
    // Text that does not begin with a number also gives 0 and leaves the monitor off.
    if (port == 0) {
        return;
    }
    // Registered before the server starts, so a first "pause" already finds a main loop that can
    // park.
    hooks::AddFrameStart(OnFrame);
    std::thread(Serve, port).detach();
}

} // namespace monitor
