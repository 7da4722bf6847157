/*
 * Builds the game-code library beside the program when it is stale, by running a translator, one
 * compiler process per source file and a linker. PrepareGameCode checks the image, takes a lock
 * file against other processes, calls build and writes the stamp only after success. LoadToolchain
 * supplies the tool lines and expand fills in their placeholders. Every tool goes through run,
 * which lists it under a shared lock, so EndRunningTools can end the running ones from another
 * thread and bar new ones.
 */
#include "runtime/shell/prepare.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <toml++/toml.h>

#include "host/named_lock/named_lock.h"
#include "host/spawn/spawn.h"
#include "host/sysinfo/sysinfo.h"
#include "runtime/shell/log.h"

namespace prepare {

namespace {

namespace fs = std::filesystem;

using Values = std::vector<std::pair<std::string, std::string>>;

// Words map to arguments without any splitting, so a path with spaces stays one argument. Only a
// word that is exactly {objects} grows into several: with two objects, "-o", "{library}",
// "{objects}" becomes four arguments.
std::vector<std::string> expand(const std::vector<std::string>& words, const Values& values,
                                const std::vector<std::string>& objects = {}) {
    std::vector<std::string> argv;
    for (const std::string& word : words) {
        if (word == "{objects}") {
            argv.insert(argv.end(), objects.begin(), objects.end());
        } else {
            argv.push_back(ExpandWord(word, values));
        }
    }
    return argv;
}

// The tools running now, each the leader of its own process group.
struct Running {
    std::mutex lock;
    std::vector<int64_t> processes;
    // Never goes back to false: once EndRunningTools has run, this process starts no further tool.
    bool ending = false;
};

Running& running() {
    // Never destroyed, so a thread still inside run while the process exits finds the lock intact.
    static Running* made = new Running;
    return *made;
}

// "the translator xbelift, the compiler clang and the linker ld.lld": the programs the tool lines
// start from compiler/.
std::string toolNames(const Toolchain& toolchain) {
    auto name = [](const std::vector<std::string>& words) {
        // The words are still unexpanded here, but the file name drops the placeholder:
        // "{tools}/clang" gives "clang".
        return words.empty() ? std::string("?") : fs::path(words[0]).filename().string();
    };
    return "the translator " + name(toolchain.translator) + ", the compiler " +
           name(toolchain.compiler) + " and the linker " + name(toolchain.linker);
}

// The tool lines, the compiler/ folder they come from and the file their output goes to.
struct Tools {
    Toolchain toolchain;
    fs::path folder;
    fs::path output;
};

// Runs one tool to its end; true on exit code 0. `why` gets the player's one-line reason.
bool run(const std::vector<std::string>& argv, const Tools& tools, const char* step,
         std::string& why) {
    const fs::path& output = tools.output;
    std::string error;
    host::spawn::StartOptions options;
    // With a group of its own, a tool can be ended together with the processes it started.
    options.own_group = true;
    int64_t process = -1;
    {
        // Held over the check, the start and the listing. Otherwise EndRunningTools could run
        // between start and listing and miss the new process.
        std::lock_guard guard(running().lock);
        if (running().ending) {
            // `why` stays untouched here: tools stopped on purpose give no reason to show.
            return false;
        }
        process = host::spawn::Start(argv, output, {}, &error, options);
        if (process >= 0) {
            running().processes.push_back(process);
        }
    }
    if (process < 0) {
        const std::string program = argv.empty() ? std::string() : argv[0];
        logMessage(3, "gamecode: cannot start the %s %s: %s", step, program.c_str(), error.c_str());
        why = "the " + std::string(step) + " " + program + " cannot be started (" + error +
              "); the folder " + tools.folder.string() + " must hold " +
              toolNames(tools.toolchain) + ", with the include folder";
        return false;
    }
    // Waits without the lock; holding it would let only one compiler run at a time and block
    // EndRunningTools until the tool ended.
    const int code = host::spawn::Wait(process);
    {
        std::lock_guard guard(running().lock);
        std::erase(running().processes, process);
    }
    if (code != 0) {
        logMessage(3, "gamecode: the %s failed with exit code %d (see logs/compile.log)", step,
                   code);
        why = "the " + std::string(step) + " failed with exit code " + std::to_string(code) +
              "; its output is in " + output.string();
        return false;
    }
    return true;
}

// The comparison is case-sensitive. Headers and the .o files written beside the sources do not
// pass.
bool isSource(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".c" || extension == ".cc" || extension == ".cpp";
}

bool build(const Job& job, const fs::path& folder, const fs::path& library, std::string& why) {
    const fs::path tools = folder / "compiler";
    const fs::path work = tools / "work" / job.code_name;
    const fs::path output = folder / "logs" / "compile.log";
    std::error_code error;
    // Starts from an empty folder, so that sources left by an earlier translation are not compiled
    // and linked again. The old built.txt lies in this folder and goes too, while the lock file is
    // one level up and stays.
    fs::remove_all(work, error);
    fs::create_directories(work, error);
    fs::create_directories(output.parent_path(), error);
    // The error codes above are not looked at; what decides is whether the folder is there now.
    if (!fs::is_directory(work)) {
        logMessage(3, "gamecode: cannot make %s", work.c_str());
        why = "the game-code folder " + work.string() + " cannot be made";
        return false;
    }
    const Toolchain toolchain = LoadToolchain(tools);
    const Tools running_tools{toolchain, tools, output};
    const fs::path built = work / (job.code_name + ".so");
    const Values common = {{"tools", tools.string()},   {"include", (tools / "include").string()},
                           {"xbe", job.xbe.string()},   {"work", work.string()},
                           {"library", built.string()}, {"code", job.code_name}};
    const auto started = std::chrono::steady_clock::now();
    logMessage(4, "gamecode: preparing %s.so from %s", job.code_name.c_str(), job.xbe.c_str());
    // The callback is optional. The compile workers call it without a lock, so it must cope with
    // several threads at once and with fractions that arrive slightly out of order.
    auto progress = [&](double fraction, const char* step) {
        if (job.progress) {
            job.progress(fraction, step);
        }
    };
    logMessage(4, "gamecode: translating");
    progress(0.0, "translating");
    if (!run(expand(toolchain.translator, common), running_tools, "translator", why)) {
        return false;
    }
    std::vector<fs::path> sources;
    for (const auto& entry : fs::recursive_directory_iterator(work, error)) {
        if (entry.is_regular_file() && isSource(entry.path())) {
            sources.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting gives the compiler and the linker the same order in
    // each build.
    std::sort(sources.begin(), sources.end());
    // A job count of 0 means one job per CPU thread, and there are never more jobs than sources: 0
    // on 8 threads with 3 sources gives 3. The lower bound of 1 holds even without sources.
    const uint32_t threads = std::max<uint32_t>(
        1, std::min<uint32_t>(job.parallel_jobs ? job.parallel_jobs : host::sysinfo::CpuThreads(),
                              static_cast<uint32_t>(std::max<size_t>(sources.size(), 1))));
    logMessage(4, "gamecode: compiling %zu files, %u at a time", sources.size(), threads);
    progress(0.1, "compiling");
    // Given its full size before the threads start, so each worker can write its own element
    // without a lock and nothing moves.
    std::vector<std::string> objects(sources.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex progress_lock; // also guards `why` for the compile jobs
    size_t reported_tenths = 0;
    auto worker = [&] {
        // The failure flag is read first, so after a failure no worker claims another source,
        // though compilers already running finish. fetch_add hands each index to one worker, and
        // an index past the end stops that worker.
        for (size_t i; !failed && (i = next.fetch_add(1)) < sources.size();) {
            objects[i] = sources[i].string() + ".o";
            Values values = common;
            values.push_back({"source", sources[i].string()});
            values.push_back({"object", objects[i]});
            std::string failure;
            if (!run(expand(toolchain.compiler, values), running_tools, "compiler", failure)) {
                std::lock_guard guard(progress_lock);
                // Only the first failure sets the reason; later ones are often just a consequence
                // of ending.
                if (!failed.exchange(true)) {
                    why = failure;
                }
                return;
            }
            const size_t finished = ++done;
            // Compiling fills the range from 0.1 to 0.9: 20 of 40 files give 0.1 + 0.8 * 0.5 =
            // 0.5.
            progress(0.1 + 0.8 * static_cast<double>(finished) / sources.size(), "compiling");
            std::lock_guard guard(progress_lock);
            const size_t tenths = finished * 10 / sources.size();
            // At most ten lines however many files there are: with 25 files the first comes at the
            // third (30 / 25 = 1). The comparison also drops a worker that arrives late with a
            // smaller count.
            if (tenths > reported_tenths) {
                reported_tenths = tenths;
                logMessage(4, "gamecode: compiled %zu of %zu", finished, sources.size());
            }
        }
    };
    std::vector<std::thread> pool;
    for (uint32_t i = 0; i < threads; ++i) {
        pool.emplace_back(worker);
    }
    // The workers use this function's locals by reference, so all must have ended before `failed`
    // and `objects` are read or the function returns.
    for (std::thread& thread : pool) {
        thread.join();
    }
    if (failed) {
        return false;
    }
    logMessage(4, "gamecode: linking");
    progress(0.9, "linking");
    if (!run(expand(toolchain.linker, common, objects), running_tools, "linker", why)) {
        return false;
    }
    // The copy goes to a temporary name in the target's own folder and is then renamed, so a copy
    // that breaks off never leaves half a library under the final name.
    const fs::path temporary = library.string() + ".tmp";
    fs::copy_file(built, temporary, fs::copy_options::overwrite_existing, error);
    if (!error) {
        fs::rename(temporary, library, error);
    }
    if (error) {
        logMessage(3, "gamecode: cannot put the library at %s (%s)", library.c_str(),
                   error.message().c_str());
        why = "the game code cannot be put at " + library.string() + " (" + error.message() + ")";
        // Reuses `error`, so the messages with the original cause have to be made before this
        // call.
        fs::remove(temporary, error);
        return false;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logMessage(4, "gamecode: %s.so built in %.1f s", job.code_name.c_str(), seconds);
    progress(1.0, "done");
    return true;
}

} // namespace

Toolchain DefaultToolchain() {
    Toolchain toolchain;
    toolchain.translator = {"{tools}/xbelift", "{xbe}", "-o", "{work}"};
    toolchain.compiler = {"{tools}/clang", "-O2", "-fPIC",   "-I{include}", "-c",
                          "{source}",      "-o",  "{object}"};
    toolchain.linker = {"{tools}/ld.lld", "-shared", "-o", "{library}", "{objects}"};
    return toolchain;
}

// Each key replaces one whole tool line. A key that is missing, empty or holds a word that is not
// text leaves its built-in line, so a file with only "compiler" changes nothing else. A file that
// does not parse changes no line, as parsing fails before the first key is taken.
Toolchain LoadToolchain(const fs::path& compiler_folder) {
    Toolchain toolchain = DefaultToolchain();
    const fs::path file = compiler_folder / "toolchain.toml";
    std::error_code error;
    if (!fs::exists(file, error)) {
        return toolchain;
    }
    try {
        const toml::table table = toml::parse_file(file.string());
        auto take = [&](const char* key, std::vector<std::string>& out) {
            const toml::array* words = table[key].as_array();
            if (!words) {
                return;
            }
            // Collected apart from `out`, so that a bad word in the middle cannot leave a
            // half-replaced line.
            std::vector<std::string> list;
            for (const toml::node& word : *words) {
                if (auto text = word.value_exact<std::string>()) {
                    list.push_back(*text);
                } else {
                    logMessage(3, "gamecode: %s: %s holds a word that is not text", file.c_str(),
                               key);
                    return;
                }
            }
            if (!list.empty()) {
                out = list;
            }
        };
        take("translator", toolchain.translator);
        take("compiler", toolchain.compiler);
        take("linker", toolchain.linker);
    } catch (const toml::parse_error& failure) {
        logMessage(3, "gamecode: %s is broken (%.*s), using the built-in tool lines", file.c_str(),
                   static_cast<int>(failure.description().size()), failure.description().data());
    }
    return toolchain;
}

// One pass from left to right: "-I{include}" with include = /g/include gives "-I/g/include".
// Inserted values are not searched again, so braces in a folder name do no harm. An unknown name
// keeps its braces, and a brace that is never closed is copied with the rest of the word.
std::string ExpandWord(const std::string& word, const Values& values) {
    std::string out;
    for (size_t at = 0; at < word.size();) {
        const size_t open = word.find('{', at);
        if (open == std::string::npos) {
            out += word.substr(at);
            break;
        }
        const size_t close = word.find('}', open);
        if (close == std::string::npos) {
            out += word.substr(at);
            break;
        }
        out += word.substr(at, open - at);
        const std::string key = word.substr(open + 1, close - open - 1);
        const auto found = std::find_if(values.begin(), values.end(),
                                        [&](const auto& value) { return value.first == key; });
        out += found != values.end() ? found->second : word.substr(open, close - open + 1);
        at = close + 1;
    }
    return out;
}

bool MakeWorkFolder(const fs::path& work, std::string* why) {
    std::error_code error;
    fs::create_directories(work, error);
    // A folder that already exists is no error for create_directories, so repeated calls succeed.
    if (error) {
        logMessage(3, "gamecode: cannot write the game-code folder %s: %s", work.c_str(),
                   error.message().c_str());
        if (why) {
            *why = "the game-code folder " + work.string() + " cannot be written (" +
                   error.message() + ")";
        }
        return false;
    }
    return true;
}

void EndRunningTools() {
    std::lock_guard guard(running().lock);
    // Set under the lock that run holds while starting a tool, so each tool is either already
    // listed and ended below or refused. The entries stay until run has waited for them.
    running().ending = true;
    for (const int64_t process : running().processes) {
        host::spawn::EndGroup(process);
    }
}

// Returns true when the library is ready, whether or not work was needed. `built` tells the two
// apart: it becomes true just before a build starts and stays so if that build fails, but remains
// false when another process did the work.
bool PrepareGameCode(const Job& job, bool* built, std::string* why) {
    if (built) {
        *built = false;
    }
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    const fs::path folder = job.program.parent_path();
    const fs::path library = folder / (job.code_name + ".so");
    const fs::path work = folder / "compiler" / "work";
    const fs::path stamp_file = work / job.code_name / "built.txt";
    // A damaged executable is refused now, not after a whole build.
    std::string image_sha1;
    std::string refused;
    if (!CheckImage(job.xbe, image_sha1, refused)) {
        // The boot's own words: the check is the boot's, made before any tool runs.
        logMessage(3, "boot: %s is refused: %s", job.xbe.filename().c_str(), refused.c_str());
        reason = job.xbe.filename().string() + " is refused: " + refused;
        return false;
    }
    // The first check needs no lock, so an ordinary start with a current library returns without
    // touching the work folder.
    if (!GameCodeStale(job.program, library, stamp_file, image_sha1)) {
        return true;
    }
    if (!MakeWorkFolder(work, &reason)) {
        return false;
    }
    host::named_lock::FileLock lock;
    const fs::path lock_file = work / (job.lock_name + ".lock");
    // Tried without waiting first, so that a folder that cannot be written is told apart from a
    // lock held elsewhere and the wait can be logged before Acquire.
    if (!lock.TryAcquire(lock_file)) {
        if (lock.Error() != 0) {
            const std::string error = std::generic_category().message(lock.Error());
            logMessage(3, "gamecode: cannot write the game-code folder %s: %s", work.c_str(),
                       error.c_str());
            reason = "the game-code folder " + work.string() + " cannot be written (" + error + ")";
            return false;
        }
        logMessage(4, "gamecode: another process prepares the game code, waiting");
        if (!lock.Acquire(lock_file)) {
            logMessage(3, "gamecode: cannot take the lock %s", lock_file.c_str());
            reason = "the lock " + lock_file.string() + " cannot be taken";
            return false;
        }
    }
    // The other process may have built it meanwhile.
    if (!GameCodeStale(job.program, library, stamp_file, image_sha1)) {
        return true;
    }
    ProgramStamp stamp;
    // Read before the build, so the stamp describes the program that started it; if the program
    // file is replaced meanwhile, the stamp does not claim the newer one.
    if (!ReadProgramStamp(job.program, stamp)) {
        logMessage(3, "gamecode: cannot read %s", job.program.c_str());
        reason = "the program " + job.program.string() + " cannot be read";
        return false;
    }
    stamp.image_sha1 = image_sha1;
    if (built) {
        *built = true;
    }
    if (!build(job, folder, library, reason)) {
        return false;
    }
    // Comes last, once the library is in place. If this write fails the call reports failure
    // although the new library stays there.
    if (!WriteStamp(stamp_file, stamp)) {
        logMessage(3, "gamecode: cannot write %s", stamp_file.c_str());
        reason = "the build stamp " + stamp_file.string() + " cannot be written";
        return false;
    }
    return true;
}

} // namespace prepare
