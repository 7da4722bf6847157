/*
 * Draws a numbered picture onto the guest's current colour target. DrawPicture finds the picture's
 * entry, has LoadPicture decode and upload the file on first use, then prepares the target and
 * blits the texture. Picture 0 covers the whole target as an opaque background; other numbers are
 * blended into a rectangle given in guest pixels.
 */
#include <algorithm>
#include <cmath>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/picture_decode.h"
#include "runtime/gpu/renderer/picture_files.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"

namespace gpu {

namespace d3d = host::d3d12;

void D3D12Backend::LoadPicture(uint32_t number, PictureEntry& entry) {
    // Set before anything can fail, so a missing or unreadable file is tried once per entry and
    // not again at each draw.
    entry.tried = true;
    std::optional<std::filesystem::path> path =
        number == 0 ? std::optional(exeFolder() / SELECT_BACKGROUND_FILE) : PictureFile(number);
    if (path && !path->empty()) {
        // The background is drawn opaque; badges are blended over the frame.
        const DecodedPicture picture = DecodePictureFile(*path, number != 0);
        if (!picture.pixels.empty()) {
            entry.texture = UploadImage(picture.pixels.data(), picture.width * 4, picture.width,
                                        picture.height);
        }
        if (entry.texture) {
            entry.width = picture.width;
            entry.height = picture.height;
            logMessage(4, "d3d12: picture %u: %ux%u from %s", number, picture.width, picture.height,
                       path->string().c_str());
            return;
        }
    }
    // Picture 0 has its path built above without the registry, so dereferencing it here is valid;
    // for other numbers it may be empty.
    if (number == 0) {
        logMessage(4, "d3d12: no picture in %s: the select screen keeps its own background",
                   path->string().c_str());
    } else {
        logMessage(4, "d3d12: picture %u: nothing to draw (%s)", number,
                   path ? path->string().c_str() : "no file named");
    }
}

void D3D12Backend::DrawPicture(const DeviceState& state, uint32_t number, const float* rect) {
    if (Capturing()) {
        const float none[4] = {0, 0, 0, 0};
        const float* r = rect ? rect : none;
        m_capture.Line("%04u user image %u rt %08X at %.1f,%.1f to %.1f,%.1f\n",
                       m_capture.TakeEvent(), number, state.colourTarget.data, r[0], r[1], r[2],
                       r[3]);
    }
    PictureEntry& entry = m_pictures[number];
    if (!entry.tried) {
        LoadPicture(number, entry);
    }
    if (!entry.texture) {
        return;
    }
    // The rectangle is left, top, right, bottom. The negated comparisons also turn away NaN, which
    // `>=` tests would let through.
    if (number != 0 && (!rect || !(rect[0] < rect[2]) || !(rect[1] < rect[3]))) {
        return;
    }
    TargetRecord* target = FindOrMakeTarget(state.colourTarget, TARGET_COLOUR);
    if (!target) {
        return;
    }
    // CPU-written pixels go up first, so that the picture lands on top of them.
    if (CpuWroteOverTarget(*target)) {
        UploadCpuPixels(*target, state.colourTarget);
    }
    Transition(*target->resource, target->state, d3d::RESOURCE_STATE_RENDER_TARGET);
    target->drawnByGpu = true;
    const d3d::CpuDescriptorHandle rtv = ColourView(*target);
    m_list->OMSetRenderTargets(1, &rtv, nullptr);
    // The target was bound here directly on the list, so the record of what draws had bound no
    // longer holds.
    ForgetBoundTargets();
    d3d::Viewport viewport{
        0, 0, static_cast<float>(target->hostWidth), static_cast<float>(target->hostHeight), 0, 1};
    const d3d::Rect scissor{0, 0, static_cast<int32_t>(target->hostWidth),
                            static_cast<int32_t>(target->hostHeight)};
    m_list->RSSetScissorRects(1, &scissor);

    BlitOptions options;
    options.brightness = 1.0f / target->scale;
    options.targetFormat = target->format;
    float uv[4] = {0, 0, 1, 1};
    if (number != 0) {
        // Guest to host scale: a 1280 wide guest target held at 2560 gives 2, so x from 100 to 300
        // becomes a viewport at 200, 400 wide.
        const float sx = target->guestWidth ? static_cast<float>(target->hostWidth) /
                                                  static_cast<float>(target->guestWidth)
                                            : 1.0f;
        const float sy = target->guestHeight ? static_cast<float>(target->hostHeight) /
                                                   static_cast<float>(target->guestHeight)
                                             : 1.0f;
        viewport = {
            rect[0] * sx, rect[1] * sy, (rect[2] - rect[0]) * sx, (rect[3] - rect[1]) * sy, 0, 1};
        if (viewport.width < 1 || viewport.height < 1) {
            return;
        }
        // A picture shrunk on screen is box-filtered.
        const float shrink = std::max(static_cast<float>(entry.width) / viewport.width,
                                      static_cast<float>(entry.height) / viewport.height);
        // The stronger shrink of the two axes decides: 256 texels across 100 pixels is 2.56, so 3
        // samples per axis. An enlarged picture gets 1, and 8 is the ceiling.
        options.samplesPerAxis = static_cast<uint32_t>(std::clamp(std::ceil(shrink), 1.0f, 8.0f));
        options.keepAlpha = true;
        options.blend = true;
    } else {
        // A wider background is cropped to the screen's aspect, centred.
        const float screen = settings().stretch_4x3 ? 16.0f / 9.0f : 4.0f / 3.0f;
        const float aspect = static_cast<float>(entry.width) / static_cast<float>(entry.height);
        if (aspect > screen) {
            // uv holds an offset and a size, not two corners. A 16:9 picture on a 4:3 screen keeps
            // 0.75 of its width and starts at 0.125. A narrower picture keeps the full range and
            // is stretched.
            uv[0] = (1 - screen / aspect) / 2;
            uv[2] = screen / aspect;
        }
    }
    m_list->RSSetViewports(1, &viewport);
    DrawBlit(*entry.texture, d3d::FORMAT_B8G8R8A8_UNORM, uv, options);
}

} // namespace gpu
