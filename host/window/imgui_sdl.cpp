/*
 * Uploads Dear ImGui's font atlas to an SDL texture and replays a finished frame's triangles
 * through the same SDL renderer. MakeFontTexture must run first with the context current, because
 * the texture id it stores in the atlas comes back in the draw commands. DrawLists then needs only
 * the draw data.
 */
#include "host/window/imgui_sdl.h"

namespace host::window {

SDL_Texture* MakeFontTexture(SDL_Renderer* renderer) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // ImGui packs a pixel as red, green, blue, alpha bytes, which is ABGR8888 as a little-endian
    // 32-bit value.
    SDL_Texture* font = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888,
                                          SDL_TEXTUREACCESS_STATIC, width, height);
    if (!font) {
        return nullptr;
    }
    SDL_UpdateTexture(font, nullptr, pixels, width * 4);
    // Without blending, the transparent surroundings of the glyphs would be drawn too.
    SDL_SetTextureBlendMode(font, SDL_BLENDMODE_BLEND);
    ImGui::GetIO().Fonts->SetTexID(font);
    return font;
}

void DrawLists(SDL_Renderer* renderer, const ImDrawData& data) {
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        const ImDrawVert* vertices = list.VtxBuffer.Data;
        for (const ImDrawCmd& command : list.CmdBuffer) {
            const SDL_Rect clip{static_cast<int>(command.ClipRect.x),
                                static_cast<int>(command.ClipRect.y),
                                static_cast<int>(command.ClipRect.z - command.ClipRect.x),
                                static_cast<int>(command.ClipRect.w - command.ClipRect.y)};
            if (clip.w <= 0 || clip.h <= 0) {
                continue;
            }
            SDL_RenderSetClipRect(renderer, &clip);
            const ImDrawVert* first = vertices + command.VtxOffset;
            // Indices count from VtxOffset, so the vertex pointer and the remaining count both
            // move by it: 100 vertices with offset 40 leave 60.
            SDL_RenderGeometryRaw(renderer, static_cast<SDL_Texture*>(command.GetTexID()),
                                  &first->pos.x, sizeof(ImDrawVert),
                                  reinterpret_cast<const SDL_Color*>(&first->col),
                                  sizeof(ImDrawVert), &first->uv.x, sizeof(ImDrawVert),
                                  list.VtxBuffer.Size - static_cast<int>(command.VtxOffset),
                                  list.IdxBuffer.Data + command.IdxOffset,
                                  static_cast<int>(command.ElemCount), sizeof(ImDrawIdx));
        }
    }
    SDL_RenderSetClipRect(renderer, nullptr);
}

} // namespace host::window
