// Linked into every test program: sets the variables its CMake rule names (unless the caller
// already set them), so a test runs the same under ctest and by hand. It runs before every static
// initialiser of default priority, so the ones that read a variable at start-up see it.

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor(101))) void setEnvironment() {
    const std::string entries = BRUX_TEST_ENVIRONMENT;
    size_t start = 0;
    while (start < entries.size()) {
        size_t end = entries.find('\x1f', start);
        if (end == std::string::npos) {
            end = entries.size();
        }
        const std::string entry = entries.substr(start, end - start);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 0);
        }
        start = end + 1;
    }
}

} // namespace
