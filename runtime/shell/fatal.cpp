/*
 * Tells the player about messages, questions and failures, and ends the process for the fatal
 * ones. The endings share one order: log the reason, flush, show the box, flush again, then leave
 * through _Exit, which runs no destructors or exit handlers. A guest trap also writes a report
 * through diag before its box.
 */
#include "runtime/shell/fatal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/window/splash.h"
#include "host/window/window.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/log.h"
#include "runtime/shell/system_header.h"
#include "runtime/training/edition_info.h"

namespace {

std::string logFileText() {
    const std::filesystem::path log = logPath();
    return log.empty() ? std::string("not open (no log file could be written)") : log.string();
}

// The log's form of a box's text: one line.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace

void showMessage(const std::string& text) {
    const char* caption = editionInfo().title;
    logMessage(4, "message: %s: %s", caption, oneLine(text).c_str());
    if (!host::window::IsHeadless()) {
        host::window::ShowError(caption, text);
    }
}

PlayerAnswer askPlayer(const std::string& question) {
    // Answers before anything is logged, so a run without a display leaves no question lines.
    if (host::window::IsHeadless()) {
        return PlayerAnswer::Yes;
    }
    logMessage(4, "question: %s", oneLine(question).c_str());
    const host::window::Answer answer = host::window::Ask(editionInfo().title, question);
    // Whatever is neither Yes nor No counts as Closed.
    const PlayerAnswer said = answer == host::window::Answer::Yes  ? PlayerAnswer::Yes
                              : answer == host::window::Answer::No ? PlayerAnswer::No
                                                                   : PlayerAnswer::Closed;
    logMessage(4, "question: answered %s",
               said == PlayerAnswer::Yes  ? "yes"
               : said == PlayerAnswer::No ? "no"
                                          : "closed");
    return said;
}

std::string crashText(const char* what, const std::filesystem::path& report) {
    return std::string(what) + "\nThe crash report is " +
           (report.empty() ? std::string("missing (it could not be written)") : report.string()) +
           ",\nthe log is " + logFileText() + ".";
}

void showCrashMessage(const std::string& text) {
    logMessageUrgent(4, "message: %s: %s", editionInfo().title, oneLine(text).c_str());
    // Flushed before the box, which may stay open until the process is killed.
    flushLog();
    if (!host::window::IsHeadless()) {
        // Capturing `text` by reference is sound because the join below outlasts the thread's use
        // of it. The join also keeps the process from ending while the box is up.
        std::thread box([&text] { host::window::ShowError(editionInfo().title, text); });
        box.join();
    }
}

void fatalError(const char* message, const char* reason) {
    logSystemHeader();
    logMessageUrgent(3, "crash: fatal at %s on %s", reason, diag::ThreadKindText());
    flushLog();
    host::window::RestoreDisplayMode();
    showMessage(message);
    // showMessage has logged a line since the last flush, and _Exit would not write out buffered
    // text.
    flushLog();
    std::_Exit(EXIT_FATAL);
}

void guestTrap(const X86Context* context, const char* reason) {
    static std::atomic<bool> trapping{false};
    // The first caller sees false and reports. A later one sleeps without end, since this function
    // may not return and the first caller's _Exit ends all threads.
    if (trapping.exchange(true)) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    logSystemHeader();
    logMessageUrgent(3, "%s", reason);
    flushLog();
    // Written before the box so that the text can name the file; an empty path makes crashText say
    // it is missing.
    const std::filesystem::path report = diag::WriteTrapReport(reason, context);
    if (report.empty()) {
        logMessageUrgent(3, "diag: no crash report could be written");
    } else {
        logMessageUrgent(3, "diag: crash report written to %s", report.c_str());
    }
    // The fatal form, last: the launcher reads the last crash line with exit code 3.
    logMessageUrgent(3, "crash: fatal at %s on %s", reason, diag::ThreadKindText());
    flushLog();
    host::window::RestoreDisplayMode();
    showCrashMessage(crashText("The game stopped at a place the runtime cannot run.", report));
    flushLog();
    std::_Exit(EXIT_FATAL);
}

void startFailure(const std::string& reason) {
    // Has no "crash:" prefix, which sets a failed start apart from the fatal endings, as its exit
    // code does.
    logMessage(3, "shell: the game failed to start: %s", reason.c_str());
    showMessage("The game failed to start: " + reason + ".\nThe log is " + logFileText() + ".");
    flushLog();
    std::_Exit(EXIT_START_FAILURE);
}
