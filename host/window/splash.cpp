/*
 * Puts up small SDL windows of their own and passes questions on to the box code. The splash is
 * painted once on its window surface and then left alone, while the progress window is redrawn
 * from scratch in each UpdateProgressWindow call. Both are handed out as void pointers, null in
 * headless mode or on failure, and the update and close functions accept that null. A progress
 * window keeps its own ImGui context, made current just for the drawing, so another context is
 * left as it was.
 */
#include "host/window/splash.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <imgui.h>
#include <stb_image.h>

#include "host/window/box.h"
#include "host/window/imgui_sdl.h"
#include "host/window/window.h"

namespace host::window {

namespace {

constexpr int PROGRESS_WIDTH = 520;
constexpr int PROGRESS_HEIGHT = 104;
constexpr float MARGIN = 24;
constexpr float BAR_HEIGHT = 22;
constexpr float SHARE_WIDTH = 84; // the "100 % done" beside the bar

// The window's text is drawn by a Dear ImGui context of its own: the main window's context does
// not exist yet while the game code is prepared.
struct Progress {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    ImGuiContext* imgui = nullptr;
    SDL_Texture* font = nullptr;
};

// The step in words above the bar, the share done beside it.
void layOut(const std::string& step, double fraction) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(PROGRESS_WIDTH, PROGRESS_HEIGHT);
    // ImGui needs a positive time step; nothing here animates, so a fixed one will do.
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(32, 32, 36, 255));
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, IM_COL32(80, 160, 240, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(60, 60, 66, 255));
    ImGui::Begin("progress", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorPos(ImVec2(MARGIN, MARGIN));
    ImGui::TextUnformatted(step.c_str());
    ImGui::SetCursorPos(ImVec2(MARGIN, MARGIN + ImGui::GetTextLineHeightWithSpacing() + 8));
    // 520 - 2 * 24 - 84 leaves 388 pixels for the bar.
    const float bar_width = PROGRESS_WIDTH - 2 * MARGIN - SHARE_WIDTH;
    // An empty overlay text keeps ImGui from writing its own percentage into the bar; a null one
    // would not.
    ImGui::ProgressBar(static_cast<float>(fraction), ImVec2(bar_width, BAR_HEIGHT), "");
    ImGui::SameLine(0, 12);
    char share[32];
    // Rounded down, so 0.999 shows 99, and 100 appears only when the work is complete.
    std::snprintf(share, sizeof share, "%d %% done", static_cast<int>(std::floor(fraction * 100)));
    // Moves the shorter text down by half the difference in height: a 13-pixel line beside the
    // 22-pixel bar drops by 4.5.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (BAR_HEIGHT - ImGui::GetTextLineHeight()) / 2);
    ImGui::TextUnformatted(share);
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::Render();
}

} // namespace

void* ShowSplash(const std::string& picture, const std::string& title) {
    if (IsHeadless()) {
        return nullptr;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument forces four channels whatever the picture holds, which the width * 4 row
    // pitch and RGBA32 below rely on.
    stbi_uc* pixels = stbi_load(picture.c_str(), &width, &height, &channels, 4);
    if (!pixels) {
        return nullptr;
    }
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                         height, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_RGBA32);
    if (window && image) {
        SDL_BlitSurface(image, nullptr, SDL_GetWindowSurface(window), nullptr);
        SDL_UpdateWindowSurface(window);
        SDL_PumpEvents();
    }
    // The surface borrows the pixels and does not own them, so they are freed separately, also
    // when the window could not be made.
    SDL_FreeSurface(image);
    stbi_image_free(pixels);
    return window;
}

void CloseSplash(void* splash) {
    if (splash) {
        SDL_DestroyWindow(static_cast<SDL_Window*>(splash));
    }
}

void* CreateProgressWindow(const std::string& title) {
    if (IsHeadless()) {
        return nullptr;
    }
    auto* progress = new Progress;
    progress->window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         PROGRESS_WIDTH, PROGRESS_HEIGHT, SDL_WINDOW_SHOWN);
    if (progress->window) {
        progress->renderer = SDL_CreateRenderer(progress->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (progress->renderer) {
        // CreateContext makes the new context current only when there was none.
        progress->imgui = ImGui::CreateContext();
        bool font = false;
        {
            const CurrentContext current(progress->imgui);
            ImGui::GetIO().IniFilename = nullptr;
            ImGui::StyleColorsDark();
            progress->font = MakeFontTexture(progress->renderer);
            font = progress->font != nullptr;
        }
        // Checked outside the scope: if no context existed before, CurrentContext puts this same
        // context back, so it must not be destroyed before that has happened.
        if (!font) {
            DestroyProgressWindow(progress);
            return nullptr;
        }
    }
    if (!progress->window || !progress->renderer) {
        DestroyProgressWindow(progress);
        return nullptr;
    }
    return progress;
}

bool UpdateProgressWindow(void* window, double fraction, const std::string& step) {
    auto* progress = static_cast<Progress*>(window);
    if (!progress) {
        return true;
    }
    bool open = true;
    SDL_Event event;
    // Empties the whole SDL queue, and one closing event is enough: later events cannot set open
    // back to true. The frame is still drawn after that.
    while (SDL_PollEvent(&event)) {
        const bool closed =
            event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) ||
            (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_F4 &&
             (event.key.keysym.mod & KMOD_ALT) != 0);
        open = open && !closed;
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    SDL_SetRenderDrawColor(progress->renderer, 32, 32, 36, 255);
    SDL_RenderClear(progress->renderer);
    {
        const CurrentContext current(progress->imgui);
        layOut(step, fraction);
        DrawLists(progress->renderer, *ImGui::GetDrawData());
    }
    SDL_RenderPresent(progress->renderer);
    return open;
}

void DestroyProgressWindow(void* window) {
    auto* progress = static_cast<Progress*>(window);
    if (!progress) {
        return;
    }
    if (progress->imgui) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(progress->imgui);
        ImGui::DestroyContext(progress->imgui);
        // Restores the caller's context, or none if the destroyed one was current, so no dangling
        // pointer stays behind.
        ImGui::SetCurrentContext(previous == progress->imgui ? nullptr : previous);
    }
    // Texture before renderer before window, since destroying a renderer also frees its textures.
    // Each part may be null after a failed creation.
    if (progress->font) {
        SDL_DestroyTexture(progress->font);
    }
    if (progress->renderer) {
        SDL_DestroyRenderer(progress->renderer);
    }
    if (progress->window) {
        SDL_DestroyWindow(progress->window);
    }
    delete progress;
}

bool AskYesNo(const std::string& caption, const std::string& text) {
    // Closed counts as no.
    return Ask(caption, text) == Answer::Yes;
}

Answer Ask(const std::string& caption, const std::string& text) {
    if (IsHeadless()) {
        return Answer::Yes;
    }
    return ShowBox(BoxKind::Question, caption, text);
}

} // namespace host::window
