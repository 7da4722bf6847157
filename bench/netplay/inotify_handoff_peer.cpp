// The peer of the link's command-to-status time: a second process that watches the folder with
// inotify, takes each command file the moment it is moved in and answers through a status file
// moved into place, with none of the link's work. Ends on the command "quit".
//   inotify_handoff_peer FOLDER

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::string folder = argv[1];
    const std::string command = folder + "/peer_cmd.txt", taken = command + ".taken";
    const std::string status = folder + "/peer_status.txt", temporary = status + ".tmp";
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO) < 0) {
        return 1;
    }
    std::puts("watching");
    std::fflush(stdout);
    alignas(inotify_event) char events[4096];
    for (;;) {
        if (std::rename(command.c_str(), taken.c_str()) != 0) {
            if (read(fd, events, sizeof events) <= 0) {
                return 1;
            }
            continue;
        }
        char text[256] = {};
        const int in = open(taken.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = in >= 0 ? read(in, text, sizeof text - 1) : 0;
        if (in >= 0) {
            close(in);
        }
        std::string line(text, got > 0 ? static_cast<size_t>(got) : 0);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        const std::string reply = "error bad command " + line + "\n";
        const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || write(out, reply.data(), reply.size()) < 0) {
            return 1;
        }
        close(out);
        std::rename(temporary.c_str(), status.c_str());
        if (line == "quit") {
            return 0;
        }
    }
}
