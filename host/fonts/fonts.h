#pragma once

// The system font folder of the overlays: a font is asked for by its Windows file name and found
// as a file of the program's own "fonts" folder by that name, else as the packaged font that stands
// in for it. No font is an answer, not an error: the caller keeps its default font.

#include <filesystem>
#include <string_view>

namespace host::fonts {

// Where Find looks: the override folder (by the Windows name) and the stand-ins' folder.
struct Places {
    std::filesystem::path overrideFolder;
    std::filesystem::path systemFolder;
};

// The program's folder + "fonts", and the packaged Open Sans folder.
Places DefaultPlaces();

// The file for a Windows font name ("segoeuib.ttf"), or empty when none is there.
std::filesystem::path Find(std::string_view windows_name);
std::filesystem::path Find(std::string_view windows_name, const Places& places);

// Tests: Find(name) searches these places instead of the default ones until removed.
void InstallPlaces(const Places& places);
void RemovePlaces();

} // namespace host::fonts
