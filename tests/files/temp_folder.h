/*
 * Creating the struct makes a fresh directory under the system's temporary folder and destroying
 * it deletes the whole tree, while the two helpers write and read entire files as raw bytes.
 */
#pragma once

// A unique temporary folder for one test, removed with its contents at the end.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

struct FilesTempFolder {
    std::filesystem::path path;

    FilesTempFolder() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               ("brux-files-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~FilesTempFolder() {
        // With an error code a failed removal is ignored; an exception leaving a destructor would
        // end the program.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    // A copy would delete the same folder while the other object still uses it.
    FilesTempFolder(const FilesTempFolder&) = delete;
    FilesTempFolder& operator=(const FilesTempFolder&) = delete;
};

// A file that can't be opened reads as an empty string.
inline std::string readFileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text can be read back at
    // once.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}
