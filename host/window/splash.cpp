#include "host/window/splash.h"

#include <SDL.h>
#include <stb_image.h>

#include "host/window/window.h"

namespace host::window {

namespace {

constexpr int PROGRESS_WIDTH = 480;
constexpr int PROGRESS_HEIGHT = 96;
constexpr int BAR_MARGIN = 24;

struct Progress {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::string title;
};

} // namespace

void* ShowSplash(const std::string& picture, const std::string& title) {
    if (IsHeadless()) {
        return nullptr;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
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
    progress->title = title;
    progress->window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         PROGRESS_WIDTH, PROGRESS_HEIGHT, SDL_WINDOW_SHOWN);
    if (progress->window) {
        progress->renderer = SDL_CreateRenderer(progress->window, -1, SDL_RENDERER_SOFTWARE);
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
    while (SDL_PollEvent(&event)) {
        const bool closed =
            event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) ||
            (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_F4 &&
             (event.key.keysym.mod & KMOD_ALT) != 0);
        open = open && !closed;
    }
    const std::string title = std::string(progress->title).append(" - ").append(step);
    SDL_SetWindowTitle(progress->window, title.c_str());
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    SDL_SetRenderDrawColor(progress->renderer, 32, 32, 36, 255);
    SDL_RenderClear(progress->renderer);
    const SDL_Rect frame{BAR_MARGIN, PROGRESS_HEIGHT / 2 - 10, PROGRESS_WIDTH - 2 * BAR_MARGIN, 20};
    SDL_SetRenderDrawColor(progress->renderer, 90, 90, 96, 255);
    SDL_RenderDrawRect(progress->renderer, &frame);
    const SDL_Rect bar{frame.x + 2, frame.y + 2, static_cast<int>((frame.w - 4) * fraction),
                       frame.h - 4};
    SDL_SetRenderDrawColor(progress->renderer, 80, 160, 240, 255);
    SDL_RenderFillRect(progress->renderer, &bar);
    SDL_RenderPresent(progress->renderer);
    return open;
}

void DestroyProgressWindow(void* window) {
    auto* progress = static_cast<Progress*>(window);
    if (!progress) {
        return;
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
    return Ask(caption, text) == Answer::Yes;
}

Answer Ask(const std::string& caption, const std::string& text) {
    if (IsHeadless()) {
        return Answer::Yes;
    }
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.title = caption.c_str();
    box.message = text.c_str();
    box.numbuttons = 2;
    box.buttons = buttons;
    int answer = 1;
    if (SDL_ShowMessageBox(&box, &answer) != 0) {
        return Answer::Yes;
    }
    // A box closed by its close button or Alt+F4 answers with no button.
    return answer == 1 ? Answer::Yes : answer == 0 ? Answer::No : Answer::Closed;
}

} // namespace host::window
