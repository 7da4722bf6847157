// The start-line checks: the input split at NUL bytes into arguments, read by the runtime's
// command line and by the launcher's options with their bounds.
#include <QCommandLineParser>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/core/launch_options.h"
#include "runtime/shell/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments{"TQT"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    arguments.push_back(current);
    if (arguments.size() > 64) {
        return -1;
    }
    std::vector<const char*> argv;
    QStringList list;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
        list.append(QString::fromStdString(argument));
    }
    (void)parseCommandLine(static_cast<int>(argv.size()), argv.data());

    QCommandLineParser parser;
    addLaunchOptions(parser);
    if (parser.parse(list)) {
        (void)configOption(parser);
        (void)hasUpdatedOption(parser);
        (void)readLaunchOptions(parser);
    }
    return 0;
}
