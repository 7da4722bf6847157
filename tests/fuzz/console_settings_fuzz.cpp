// The console settings file of the hard-disk folder: read into the table, the table written back
// as text and read again, which must give the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/kernel/nonvolatile_settings.h"
#include "tests/fuzz/temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchPath("console_settings.txt");
    if (!fuzz::WriteScratch(path, data, size)) {
        return -1;
    }
    kernel::ResetNonVolatileSettings();
    kernel::UseNonVolatileSettingsFile(path);
    const std::string text = kernel::NonVolatileSettingsText();
    if (!kernel::ReadNonVolatileSettingsText(text).empty() ||
        kernel::NonVolatileSettingsText() != text) {
        std::abort(); // the file this kernel writes must read back as it was
    }
    return 0;
}
