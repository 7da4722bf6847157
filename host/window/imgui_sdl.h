#pragma once

// Dear ImGui drawn through an SDL renderer, for the small windows of their own (the preparation
// window, the boxes) that cannot use the main window's renderer: each has a context of its own.

#include <SDL.h>
#include <imgui.h>

namespace host::window {

// Makes `context` current for the scope and puts the previous one back.
class CurrentContext {
public:
    explicit CurrentContext(ImGuiContext* context) : m_previous(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~CurrentContext() { ImGui::SetCurrentContext(m_previous); }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    ImGuiContext* m_previous;
};

// The current context's font atlas as a texture of `renderer`, set as the atlas's texture id;
// null when the renderer refuses it.
SDL_Texture* MakeFontTexture(SDL_Renderer* renderer);

// The current context's triangles through the renderer.
void DrawLists(SDL_Renderer* renderer, const ImDrawData& data);

} // namespace host::window
