// The launcher's controls.toml: read leniently, written back, read again. The second reading
// must give what the first gave, and the written text must be TOML the runtimes can read.
#include <QDir>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <toml++/toml.h>

#include "launcher/core/settings.h"
#include "launcher/games/controls_file.h"
#include "tests/fuzz/temp_file.h"

namespace {

bool sameControls(const ControlsConfig& a, const ControlsConfig& b) {
    return a.keyboard == b.keyboard && a.keys == b.keys && a.buttons == b.buttons &&
           a.player2 == b.player2;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const QString folder = QString::fromStdString(fuzz::ScratchPath("launcher"));
    settings::open(folder + QStringLiteral("/brux-launcher.ini"), folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = controlsFilePath().toStdString();
    if (!fuzz::WriteScratch(path, data, size)) {
        return -1;
    }
    const ControlsConfig first = readControlsFile();
    const QByteArray text = controlsFileText(first);
    fuzz::WriteScratch(path, reinterpret_cast<const uint8_t*>(text.constData()),
                       static_cast<size_t>(text.size()));
    const ControlsConfig second = readControlsFile();
    if (!sameControls(first, second)) {
        std::abort(); // the file the launcher writes does not read back as what it wrote
    }
    try {
        (void)toml::parse(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (const toml::parse_error&) {
        std::abort(); // the runtimes could not read it
    }
    return 0;
}
