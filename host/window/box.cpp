#include "host/window/box.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/fonts/fonts.h"
#include "host/window/dialog_child.h"
#include "host/window/imgui_sdl.h"

extern char** environ;

namespace host::window {

namespace {

// In the box process: the pid of the process it shows the box for.
constexpr char BOX_VARIABLE[] = "BRUX_MESSAGE_BOX";
// What the box process ends with.
constexpr int BOX_YES = 0;
constexpr int BOX_NO = 1;
constexpr int BOX_CLOSED = 2;
constexpr int BOX_FAILED = 3;
constexpr size_t MAX_REQUEST_BYTES = 1 << 20;

// The box's own variables and what a window needs; the rest stays behind, so that nothing the
// program does on its own before main (a launcher link, say) starts in the box process.
bool keptVariable(std::string_view entry) {
    static constexpr std::string_view KEPT[] = {"DISPLAY=",         "WAYLAND_DISPLAY=",
                                                "XAUTHORITY=",      "HOME=",
                                                "XDG_RUNTIME_DIR=", "LANG=",
                                                "LANGUAGE=",        "PATH=",
                                                "FONTCONFIG_FILE=", "SDL_VIDEODRIVER="};
    return entry.starts_with("LC_") || entry.starts_with("SDL_VIDEO_") ||
           std::any_of(std::begin(KEPT), std::end(KEPT),
                       [&](std::string_view kept) { return entry.starts_with(kept); });
}

Answer answerOf(int code) {
    return code == BOX_YES ? Answer::Yes : code == BOX_NO ? Answer::No : Answer::Closed;
}

// SDL's own box, for when the box process cannot run.
Answer sdlBox(BoxKind kind, const std::string& caption, const std::string& text) {
    const DialogChild child;
    if (kind == BoxKind::Error) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr);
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

// The program started again to show the box; its exit code, or BOX_FAILED when it did not run.
int boxProcess(BoxKind kind, const std::string& caption, const std::string& text) {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        return BOX_FAILED;
    }
    program[length] = '\0';
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        if (keptVariable(*entry)) {
            variables.emplace_back(*entry);
        }
    }
    variables.push_back(std::string(BOX_VARIABLE) + "=" + std::to_string(getpid()));
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {program, nullptr};
    // A socket, not a pipe: a box process that died early costs a failed send, not a SIGPIPE.
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        return BOX_FAILED;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDIN_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    if (spawned != 0) {
        close(channel[0]);
        return BOX_FAILED;
    }
    const std::string request =
        std::string(kind == BoxKind::Question ? "Q" : "E") + "\n" + caption + "\n" + text;
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n =
            send(channel[0], request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return BOX_FAILED;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : BOX_FAILED;
}

// The launcher's look (its palette and style sheet), in Dear ImGui's colours.
constexpr ImU32 BACKGROUND = IM_COL32(12, 12, 14, 255);
constexpr ImU32 TEXT = IM_COL32(233, 228, 220, 255);
constexpr ImU32 ACCENT = IM_COL32(142, 14, 28, 255);
constexpr ImU32 BUTTON = IM_COL32(30, 30, 35, 255);
constexpr ImU32 BUTTON_HOVER = IM_COL32(44, 44, 51, 255);
constexpr ImU32 BUTTON_BORDER = IM_COL32(52, 52, 60, 255);
constexpr ImU32 PRIMARY = IM_COL32(179, 18, 31, 255);
constexpr ImU32 PRIMARY_HOVER = IM_COL32(218, 27, 39, 255);
constexpr ImU32 PRIMARY_BORDER = IM_COL32(240, 64, 76, 255);

constexpr float FONT_PIXELS = 17.0f;
constexpr float MARGIN = 24.0f;
constexpr float ACCENT_HEIGHT = 3.0f;
constexpr float GAP = 18.0f; // between the text and the buttons
constexpr float BUTTON_WIDTH = 96.0f;
constexpr float BUTTON_HEIGHT = 34.0f;
constexpr float BUTTON_SPACING = 10.0f;
constexpr float TEXT_WIDTH = 560.0f; // a comfortable measure; less on a narrow screen
constexpr float SCREEN_SHARE = 0.9f; // of the usable desktop, at most

void applyStyle() {
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0;
    style.FramePadding = ImVec2(0, 0);
    style.FrameBorderSize = 1;
    style.FrameRounding = 4;
    style.ScrollbarRounding = 4;
    const auto colour = [](ImU32 value) { return ImGui::ColorConvertU32ToFloat4(value); };
    style.Colors[ImGuiCol_WindowBg] = colour(BACKGROUND);
    style.Colors[ImGuiCol_Text] = colour(TEXT);
    style.Colors[ImGuiCol_FrameBg] = colour(BACKGROUND);
    style.Colors[ImGuiCol_Border] = colour(BUTTON_BORDER);
    style.Colors[ImGuiCol_TextSelectedBg] = colour(ACCENT);
    style.Colors[ImGuiCol_ScrollbarBg] = colour(BACKGROUND);
    style.Colors[ImGuiCol_ScrollbarGrab] = colour(BUTTON_BORDER);
    style.Colors[ImGuiCol_ScrollbarGrabHovered] = colour(ACCENT);
    style.Colors[ImGuiCol_ScrollbarGrabActive] = colour(PRIMARY);
    style.Colors[ImGuiCol_NavHighlight] = colour(PRIMARY_BORDER);
}

// The text with line breaks where it runs wider than `width`: at blanks only (the blank at a
// break dropped), and inside a word only when that word alone is wider.
std::string wrapText(const ImFont& font, const std::string& text, float width) {
    const auto measure = [&font](const char* begin, const char* end) {
        return font.CalcTextSizeA(FONT_PIXELS, FLT_MAX, 0.0f, begin, end).x;
    };
    std::string out;
    const char* at = text.data();
    const char* const end = at + text.size();
    const char* line = at; // where the line being filled starts in the text
    while (at < end) {
        if (*at == '\n') {
            out += '\n';
            line = ++at;
            continue;
        }
        const char* word_end = at;
        while (word_end < end && *word_end != ' ' && *word_end != '\n') {
            ++word_end;
        }
        if (at > line && measure(line, word_end) > width) {
            // The word goes to a line of its own; the blank before it is the break.
            while (!out.empty() && out.back() == ' ') {
                out.pop_back();
            }
            out += '\n';
            line = at;
        }
        while (measure(line, word_end) > width && word_end - line > 1) {
            // Too wide on its own: as much of it as fits, whole UTF-8 characters.
            const char* cut = line + 1;
            for (const char* next = cut; next < word_end;) {
                const char* after = next + 1;
                while (after < word_end && (static_cast<unsigned char>(*after) & 0xC0) == 0x80) {
                    ++after;
                }
                if (measure(line, after) > width) {
                    break;
                }
                cut = next = after;
            }
            out.append(at, cut);
            out += '\n';
            at = line = cut;
        }
        out.append(at, word_end);
        at = word_end;
        while (at < end && *at == ' ') {
            out += *at++;
        }
    }
    return out;
}

bool button(const char* label, bool primary, ImVec2 at) {
    ImGui::SetCursorPos(at);
    ImGui::PushStyleColor(ImGuiCol_Button, primary ? PRIMARY : BUTTON);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, primary ? PRIMARY_HOVER : BUTTON_HOVER);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, primary ? PRIMARY : BUTTON);
    ImGui::PushStyleColor(ImGuiCol_Border, primary ? PRIMARY_BORDER : BUTTON_BORDER);
    ImGui::PushStyleColor(ImGuiCol_Text, primary ? IM_COL32(255, 255, 255, 255) : TEXT);
    const bool clicked = ImGui::Button(label, ImVec2(BUTTON_WIDTH, BUTTON_HEIGHT));
    ImGui::PopStyleColor(5);
    return clicked;
}

struct Layout {
    std::string text; // wrapped
    ImVec2 text_size;
    float window_width = 0;
    float window_height = 0;
};

Layout layOut(const ImFont& font, const std::string& text, const SDL_Rect& usable) {
    Layout layout;
    const float widest = std::max(200.0f, usable.w * SCREEN_SHARE - 2 * MARGIN);
    const float tallest = std::max(120.0f, usable.h * SCREEN_SHARE);
    // Lines break at blanks: a box as wide as its longest word (a path, say) keeps it whole,
    // so that a copied path is the path, as far as the screen allows.
    float longest = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find_first_of(" \n", at), text.size());
        longest = std::max(
            longest,
            font.CalcTextSizeA(FONT_PIXELS, FLT_MAX, 0.0f, text.data() + at, text.data() + end).x);
        at = end + 1;
    }
    const float width = std::min(std::max(TEXT_WIDTH, std::ceil(longest) + 1), widest);
    layout.text = wrapText(font, text, width);
    const ImVec2 size = font.CalcTextSizeA(FONT_PIXELS, FLT_MAX, 0.0f, layout.text.c_str());
    const float chrome = ACCENT_HEIGHT + 2 * MARGIN + GAP + BUTTON_HEIGHT;
    layout.text_size = ImVec2(std::max(size.x, 2 * BUTTON_WIDTH + BUTTON_SPACING),
                              std::min(size.y + 2, tallest - chrome));
    if (size.y + 2 > layout.text_size.y) {
        // Scrolled: room for the scroll bar beside the lines.
        layout.text_size.x += ImGui::GetStyle().ScrollbarSize + 4;
    }
    layout.window_width = std::ceil(layout.text_size.x + 2 * MARGIN);
    layout.window_height = std::ceil(layout.text_size.y + chrome);
    return layout;
}

// One frame of the box; the answer once the player gave one, else -1.
int drawFrame(BoxKind kind, Layout& layout) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("box", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(io.DisplaySize.x, ACCENT_HEIGHT),
                                              ACCENT);
    ImGui::SetCursorPos(ImVec2(MARGIN, ACCENT_HEIGHT + MARGIN));
    // Read-only text in a frame without a border: selectable, Ctrl+C copies it.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::InputTextMultiline("##text", layout.text.data(), layout.text.size() + 1,
                              layout.text_size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleVar();
    const float y = io.DisplaySize.y - MARGIN - BUTTON_HEIGHT;
    const float right = io.DisplaySize.x - MARGIN;
    int answer = -1;
    if (kind == BoxKind::Question) {
        if (button("Yes", true, ImVec2(right - 2 * BUTTON_WIDTH - BUTTON_SPACING, y))) {
            answer = BOX_YES;
        }
        if (button("No", false, ImVec2(right - BUTTON_WIDTH, y))) {
            answer = BOX_NO;
        }
    } else if (button("OK", true, ImVec2(right - BUTTON_WIDTH, y))) {
        answer = BOX_YES;
    }
    // Enter takes the first button, Esc the way out.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)) {
        answer = BOX_YES;
    } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        answer = kind == BoxKind::Question ? BOX_NO : BOX_YES;
    }
    ImGui::End();
    return answer;
}

int runBox(BoxKind kind, const std::string& caption, const std::string& text) {
    // The box draws into the window's own surface: a surface backed by a GL texture would have
    // SDL destroy the window it just showed and show it again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return BOX_FAILED;
    }
    SDL_Rect usable{0, 0, 1024, 768};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            usable = SDL_Rect{0, 0, mode.w, mode.h};
        }
    }
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    applyStyle();
    const std::filesystem::path font_file = host::fonts::Find("segoeui.ttf");
    ImFont* font =
        font_file.empty() ? nullptr : io.Fonts->AddFontFromFileTTF(font_file.c_str(), FONT_PIXELS);
    if (!font) {
        ImFontConfig config;
        config.SizePixels = FONT_PIXELS;
        font = io.Fonts->AddFontDefault(&config);
    }
    io.Fonts->Build();
    Layout layout = layOut(*font, text, usable);
    SDL_Window* window =
        SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                         SDL_WINDOWPOS_CENTERED_DISPLAY(0), static_cast<int>(layout.window_width),
                         static_cast<int>(layout.window_height), SDL_WINDOW_ALWAYS_ON_TOP);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* atlas = renderer ? MakeFontTexture(renderer) : nullptr;
    if (!atlas || !ImGui_ImplSDL2_InitForSDLRenderer(window)) {
        return BOX_FAILED;
    }
    SDL_RaiseWindow(window);
    int answer = -1;
    while (answer < 0) {
        SDL_Event event;
        // Drawn again when something happens, and a few times a second for the caret. A key or
        // button goes into a frame of its own: Dear ImGui sees a key only as down in a frame,
        // and a press and its release taken together would be no press at all.
        if (SDL_WaitEventTimeout(&event, 250)) {
            for (;;) {
                ImGui_ImplSDL2_ProcessEvent(&event);
                if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
                    // The modifiers as they were at this key, not after every queued event.
                    ImGuiIO& keys = ImGui::GetIO();
                    const Uint16 mod = event.key.keysym.mod;
                    keys.KeyCtrl = (mod & KMOD_CTRL) != 0;
                    keys.KeyShift = (mod & KMOD_SHIFT) != 0;
                    keys.KeyAlt = (mod & KMOD_ALT) != 0;
                    keys.KeySuper = (mod & KMOD_GUI) != 0;
                }
                if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT &&
                                               event.window.event == SDL_WINDOWEVENT_CLOSE)) {
                    answer = BOX_CLOSED;
                }
                const bool own_frame = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP ||
                                       event.type == SDL_MOUSEBUTTONDOWN ||
                                       event.type == SDL_MOUSEBUTTONUP;
                if (own_frame || !SDL_PollEvent(&event)) {
                    break;
                }
            }
        }
        if (answer >= 0) {
            break;
        }
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::PushFont(font);
        answer = drawFrame(kind, layout);
        ImGui::PopFont();
        ImGui::Render();
        SDL_SetRenderDrawColor(renderer, 12, 12, 14, 255);
        SDL_RenderClear(renderer);
        DrawLists(renderer, *ImGui::GetDrawData());
        SDL_RenderPresent(renderer);
    }
    // The process ends with the answer (RunBoxWhenAsked): nothing to tear down.
    return answer;
}

// The box this process was started for, read from stdin; the exit code.
int showRequestedBox(long parent) {
    // The box goes with the process it speaks for, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(parent)) {
        return BOX_FAILED;
    }
    std::string request;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || request.size() + static_cast<size_t>(n) > MAX_REQUEST_BYTES) {
            break;
        }
        request.append(chunk, static_cast<size_t>(n));
    }
    const size_t kind_end = request.find('\n');
    const size_t caption_end =
        kind_end == std::string::npos ? std::string::npos : request.find('\n', kind_end + 1);
    if (caption_end == std::string::npos) {
        return BOX_FAILED;
    }
    const BoxKind kind =
        request.compare(0, kind_end, "Q") == 0 ? BoxKind::Question : BoxKind::Error;
    return runBox(kind, request.substr(kind_end + 1, caption_end - kind_end - 1),
                  request.substr(caption_end + 1));
}

} // namespace

Answer ShowBox(BoxKind kind, const std::string& caption, const std::string& text) {
    const int code = boxProcess(kind, caption, text);
    if (code == BOX_FAILED || code < 0 || code > BOX_CLOSED) {
        return sdlBox(kind, caption, text);
    }
    return kind == BoxKind::Error ? Answer::Yes : answerOf(code);
}

void RunBoxWhenAsked() {
    const char* parent = std::getenv(BOX_VARIABLE);
    if (!parent) {
        return;
    }
    // The answer is the exit code, given at once: the program's own end (its static objects'
    // destructors, the window system's teardown) has nothing to do here and no say in it.
    std::_Exit(showRequestedBox(std::atol(parent)));
}

} // namespace host::window
