/*
 * Brings up the Direct3D 12 device, the swap chain and the objects that live as long as the
 * device, and ends with a message to the player when no device or swap chain can be had. Init
 * picks an adapter, tries others until one gives a device, makes the queue, then has
 * ApplyPresentMode make the swap chain and CreateDeviceObjects the rest. The order matters:
 * PresentFlags reads m_tearing, the swap chain needs the queue, and the back buffers' views need
 * the view heap and its increments. m_ready is set last, and Draw returns at once until then.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/d3d12/overlay.h"
#include "host/window/window.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/env.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/window.h"
#include "runtime/training/edition_info.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

// Works on single bytes. The lambda takes an unsigned char because std::tolower is undefined for
// negative values other than EOF, which a plain char above 0x7F can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Adapter names as narrow printable text: anything outside 0x20..0x7E becomes '?'.
std::string Printable(const std::string& text) {
    // The cast to unsigned below makes bytes from 0x80 up compare as large values, so each byte of
    // a multi-byte character turns into its own '?'.
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) {
            c = '?';
        }
    }
    return out;
}

// One line of log text for each pairing of the vsync setting with the tearing flag the swap chain
// really got.
struct PresentRow {
    bool vsync;
    bool tearing;
    const char* text;
};
constexpr PresentRow PRESENT_ROWS[] = {
    {true, true, "vsync, tearing allowed for a G-SYNC or FreeSync monitor"},
    {true, false, "vsync, frames never tear"},
    {false, true, "no vsync, frames may tear"},
    {false, false, "no vsync, each refresh shows the newest frame (no tearing here)"},
};

} // namespace

// Puts together two texts: a long one for the player and a short reason. An empty name means there
// is no card to name, so the message leaves out the brackets and the reason says that no graphics
// card was found. The adapter search in Init has no exit of its own after this call, so it counts
// on control not coming back.
void D3D12Backend::NoDevice(const std::string& adapter_name) {
    const std::string name = Printable(adapter_name);
    const std::string reason = "no Direct3D 12 device (" +
                               (name.empty() ? std::string("no graphics card found") : name) + ")";
    std::string message = std::string(editionInfo().title) + " cannot start: your graphics card";
    if (!name.empty()) {
        message += " (" + name + ")";
    }
    message += " or its driver does not offer Direct3D 12, which the game needs (an NVIDIA GeForce "
               "GTX 600, AMD Radeon HD 7000, Intel HD Graphics 4400 or newer).\n\nInstall the "
               "newest driver for your graphics card from NVIDIA, AMD or Intel, restart the PC "
               "and try again.";
    fatalError(message.c_str(), reason.c_str());
}

// The waitable flag is set in every mode. Tearing needs support (m_tearing) and also either vsync
// off or adaptive sync on: with vsync on and adaptive sync off the flag stays clear even on a
// system that could tear. m_tearing must be settled before this is called.
uint32_t D3D12Backend::PresentFlags() const {
    const Settings& s = settings();
    uint32_t flags = d3d::SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
    if (m_tearing && (!s.vsync || s.adaptive_sync)) {
        flags |= d3d::SWAP_CHAIN_FLAG_ALLOW_TEARING;
    }
    return flags;
}

// Makes a swap chain for the window, or an offscreen one when there is no window or the window
// layer is headless. Returns false with m_swap_chain and m_swap_chain_flags as they were if
// creation fails, since both are assigned only after the check.
bool D3D12Backend::ApplyPresentMode(void* window) {
    const bool offscreen = !window || host::window::IsHeadless();
    if (offscreen) {
        // With no window the guest's own size is used, raised to at least 1 in each direction so
        // that a zero size is not asked for.
        m_window_width = std::max(m_guest_width, 1u);
        m_window_height = std::max(m_guest_height, 1u);
        if (window) {
            const host::window::Observed seen = host::window::ObservedState();
            m_window_width = seen.width;
            m_window_height = seen.height;
        }
    } else {
        const host::window::Observed seen = host::window::ObservedState();
        m_window_width = std::max(seen.width, 1u);
        m_window_height = std::max(seen.height, 1u);
    }
    d3d::SwapChainDesc desc;
    desc.width = m_window_width;
    desc.height = m_window_height;
    desc.format = d3d::FORMAT_B8G8R8A8_UNORM;
    desc.bufferCount = FRAME_SLOTS;
    desc.flags = PresentFlags();
    // An interval of 1 waits for one refresh per frame, and 0 does not wait.
    desc.syncInterval = settings().vsync ? 1 : 0;
    d3d::Ref<d3d::SwapChain> chain;
    const d3d::Result r =
        offscreen ? m_factory->CreateOffscreenSwapChain(*m_device, *m_queue, desc, chain)
                  : m_factory->CreateSwapChainForWindow(*m_device, *m_queue, window, desc, chain);
    if (d3d::Failed(r)) {
        logMessage(3, "d3d12: no swap chain");
        return false;
    }
    // Kept because the tearing flag belongs to the chain from its creation: tearing presents need
    // it, and a later resize cannot add or remove it.
    m_swap_chain_flags = desc.flags;
    const bool vsync = settings().vsync != 0;
    const bool tearing = (desc.flags & d3d::SWAP_CHAIN_FLAG_ALLOW_TEARING) != 0;
    // The table holds all four pairings once each, so exactly one row matches and one line is
    // logged.
    for (const PresentRow& row : PRESENT_ROWS) {
        if (row.vsync == vsync && row.tearing == tearing) {
            logMessage(4, "d3d12: %s", row.text);
        }
    }
    m_swap_chain = std::move(chain);
    // The size is read back from the chain, so m_window_width and m_window_height hold what was
    // made and not what was asked for.
    const d3d::SwapChainDesc made = m_swap_chain->GetDesc();
    m_window_width = made.width;
    m_window_height = made.height;
    return true;
}

// Takes each back buffer from the swap chain and writes a render target view for it. Needs
// m_swap_chain, m_rtv_heap and m_increments to be filled in already. On failure it stops at once,
// leaving the later slots untouched.
bool D3D12Backend::AcquireSwapChainBuffers() {
    for (uint32_t i = 0; i < FRAME_SLOTS; ++i) {
        // The old reference goes first, because a swap chain cannot be resized while its buffers
        // are still held.
        m_back_buffers[i].reset();
        if (d3d::Failed(m_swap_chain->GetBuffer(i, m_back_buffers[i]))) {
            return false;
        }
        m_back_buffer_states[i] = d3d::RESOURCE_STATE_PRESENT;
        d3d::CpuDescriptorHandle at = m_rtv_heap->GetCPUDescriptorHandleForHeapStart();
        // The heap's first COLOUR_VIEWS places belong to the target cache, and the back buffers
        // follow them: buffer 1 sits at place COLOUR_VIEWS + 1. Index 2 of m_increments is the
        // render target heap type.
        at.ptr += uint64_t{COLOUR_VIEWS + i} * m_increments[2];
        m_device->CreateRenderTargetView(m_back_buffers[i].get(), at);
    }
    return true;
}

// Returns false when the queue or a device object cannot be made. A missing device or swap chain
// goes through fatalError instead, which tells the player.
bool D3D12Backend::Init(uint32_t width, uint32_t height) {
    m_guest_width = width;
    m_guest_height = height;
    m_window = mainWindow();

    const bool debug = switchValue("D3D12_DEBUG") != nullptr;
    if (d3d::Failed(d3d::Factory::Create(debug, m_factory))) {
        NoDevice("");
    }

    d3d::Ref<d3d::Adapter> chosen;
    // Index 0 is the system's first choice by GPU preference, and it stands unless the ADAPTER
    // switch matches another card.
    m_factory->EnumAdapterByGpuPreference(0, chosen);
    const char* wanted = switchValue("ADAPTER");
    // The switch is matched as part of the adapter's description without regard to case, so
    // "geforce" picks the first card with that word in its name. An empty value, one of 128
    // characters or more, or one that matches nothing leaves the first choice in place.
    if (chosen && wanted && *wanted && std::strlen(wanted) < 128) {
        const std::string needle = Lower(wanted);
        d3d::Ref<d3d::Adapter> a;
        for (uint32_t i = 0; !d3d::Failed(m_factory->EnumAdapterByGpuPreference(i, a)); ++i) {
            if (Lower(a->GetDesc().description).find(needle) != std::string::npos) {
                chosen = a;
                break;
            }
        }
    }

    const bool no_device = switchValue("TEST_NO_DEVICE") != nullptr;
    d3d::Result result = d3d::E_FAIL;
    bool used_default = false;
    if (!no_device) {
        if (chosen) {
            result = d3d::CreateDevice(*chosen, m_device);
        }
        // Second try: the first adapter in plain enumeration order. This also runs when there was
        // no preferred adapter, as result starts out as E_FAIL.
        if (d3d::Failed(result)) {
            chosen.reset();
            d3d::Ref<d3d::Adapter> fallback;
            if (!d3d::Failed(m_factory->EnumAdapters1(0, fallback))) {
                result = d3d::CreateDevice(*fallback, m_device);
                used_default = !d3d::Failed(result);
            }
        }
    }
    // Last try: walk through the adapters, logging each one, and stop at the first hardware card
    // that gives a device. With TEST_NO_DEVICE set no creation is attempted, so the walk reaches
    // its end as on a machine without Direct3D 12.
    if (!m_device) {
        std::string first_hardware;
        d3d::Ref<d3d::Adapter> a;
        for (uint32_t i = 0;; ++i) {
            if (d3d::Failed(m_factory->EnumAdapters1(i, a))) {
                logMessage(3, "d3d12: no device on any graphics card (%08lX)",
                           static_cast<unsigned long>(static_cast<uint32_t>(result)));
                NoDevice(first_hardware);
            }
            const d3d::AdapterDesc& desc = a->GetDesc();
            bool made = false;
            if (!desc.software && !no_device) {
                result = d3d::CreateDevice(*a, m_device);
                made = !d3d::Failed(result);
            }
            logMessage(3, "d3d12: GPU %u: %s (vendor %04X, device %04X)%s: %s", i + 1,
                       desc.description.c_str(), desc.vendorId, desc.deviceId,
                       desc.software ? ", software" : "", made ? "Direct3D 12" : "no Direct3D 12");
            // The first hardware card is remembered so that the player's message names a real card
            // and not a software adapter.
            if (!desc.software && first_hardware.empty()) {
                first_hardware = desc.description;
            }
            if (made) {
                chosen = a;
                break;
            }
        }
    }
    logMessage(4, "D3D12 adapter: %s",
               used_default || !chosen ? "default" : chosen->GetDesc().description.c_str());
    m_adapter = used_default ? nullptr : chosen;

    // At most 15 characters are accepted, which keeps the number inside 64 bits. The period is at
    // least 60: "30" and text that is not a number both give 60.
    if (const char* every = switchValue("GPU_STATUS_EVERY"); every && std::strlen(every) <= 15) {
        const uint64_t period = static_cast<uint64_t>(std::strtoll(every, nullptr, 10));
        m_status_period = std::max<uint64_t>(period, 60);
    }

    if (d3d::Failed(m_device->CreateCommandQueue(m_queue))) {
        logMessage(3, "d3d12: the command queue could not be made");
        return false;
    }
    // Must come before ApplyPresentMode, which reads m_tearing through PresentFlags. Offscreen
    // chains do not get tearing.
    m_tearing = m_window && !host::window::IsHeadless() && m_factory->CheckTearingSupport(m_window);
    if (!ApplyPresentMode(m_window)) {
        const std::string message =
            std::string(editionInfo().title) +
            " cannot start: Windows did not let it draw to its window. Update your graphics "
            "driver and try again.";
        fatalError(message.c_str(), "no swap chain");
    }
    if (!CreateDeviceObjects()) {
        return false;
    }
    m_render_scale = renderScale(m_guest_height);
    // A new command list has no heaps or root signature. Both have to be set before a draw can
    // bind descriptor tables or root constant buffers.
    m_list->SetDescriptorHeaps(m_view_heap.get(), m_sampler_heap.get());
    m_list->SetGraphicsRootSignature(*m_root);
    ForgetBoundTargets();
    logMessage(1, "d3d12: %ux%u guest, %ux%u window, render scale %.3f", m_guest_width,
               m_guest_height, m_window_width, m_window_height, m_render_scale);
    m_ready = true;
    return true;
}

// Steps 12 to 14: every creation is checked, and a failure ends Init as a root signature
// that cannot be made does.
bool D3D12Backend::CreateDeviceObjects() {
    const auto failed = [](const char* what) {
        logMessage(3, "d3d12: %s could not be made", what);
        return false;
    };
    // The flag says whether shaders can see the heap. It is false for render target and depth
    // heaps, which Direct3D 12 does not allow to be shader visible.
    if (d3d::Failed(m_device->CreateDescriptorHeap(d3d::DescriptorHeapType::CbvSrvUav,
                                                   VIEW_RING_PER_SLOT * FRAME_SLOTS, true,
                                                   m_view_heap)) ||
        d3d::Failed(m_device->CreateDescriptorHeap(d3d::DescriptorHeapType::Sampler,
                                                   SAMPLER_HEAP_SIZE, true, m_sampler_heap)) ||
        d3d::Failed(m_device->CreateDescriptorHeap(
            d3d::DescriptorHeapType::Rtv, COLOUR_VIEWS + FRAME_SLOTS, false, m_rtv_heap)) ||
        d3d::Failed(m_device->CreateDescriptorHeap(d3d::DescriptorHeapType::Dsv, DEPTH_VIEWS, false,
                                                   m_dsv_heap)) ||
        d3d::Failed(m_device->CreateDescriptorHeap(d3d::DescriptorHeapType::CbvSrvUav, 1, true,
                                                   m_overlay_heap))) {
        return failed("a descriptor heap");
    }
    // Descriptor sizes depend on the device, so they are asked for once here, indexed by heap
    // type. AcquireSwapChainBuffers below already uses them.
    for (uint32_t i = 0; i < 4; ++i) {
        m_increments[i] =
            m_device->GetDescriptorHandleIncrementSize(static_cast<d3d::DescriptorHeapType>(i));
    }
    m_target_cache.ResetViews(COLOUR_VIEWS, DEPTH_VIEWS);
    if (!AcquireSwapChainBuffers()) {
        return failed("the swap chain's buffers");
    }

    // The position in this list is the root index used when drawing: BindDrawConstants puts the
    // vertex constants at 0 and the draw constants at 1. The two tables give the pixel shader four
    // textures and four samplers, one for each texture stage.
    d3d::RootSignatureDesc root;
    root.parameters = {
        {d3d::RootParameterType::Cbv, d3d::ShaderVisibility::All, 0},
        {d3d::RootParameterType::Cbv, d3d::ShaderVisibility::All, 1},
        {d3d::RootParameterType::DescriptorTable, d3d::ShaderVisibility::Pixel, 0,
         d3d::DescriptorRangeType::Srv, 4, 0},
        {d3d::RootParameterType::DescriptorTable, d3d::ShaderVisibility::Pixel, 0,
         d3d::DescriptorRangeType::Sampler, 4, 0},
    };
    if (d3d::Failed(m_device->CreateRootSignature(root, m_root))) {
        logMessage(3, "d3d12: the root signature could not be made");
        return false;
    }

    // Create returns null on success, or the name of what could not be made. The command list
    // below needs its current allocator, so the frames come first.
    if (const char* missing = m_frames.Create(*m_device)) {
        return failed(missing);
    }
    if (d3d::Failed(m_device->CreateCommandList(m_frames.Current().Allocator(), m_list))) {
        return failed("the command list");
    }
    if (d3d::Failed(m_device->CreateCommittedResource(
            d3d::HeapType::Default, d3d::ResourceDesc::Tex2D(d3d::FORMAT_B8G8R8A8_UNORM, 256, 1),
            d3d::RESOURCE_STATE_COPY_DEST, nullptr, m_lut))) {
        return failed("the gamma table");
    }
    // Has to repeat the state given at creation, because the next barrier for this texture starts
    // from it.
    m_lut_state = d3d::RESOURCE_STATE_COPY_DEST;
    // Records whether the depth part of a 24-bit depth buffer can be sampled by a shader on this
    // device.
    m_depth_linear = (m_device->CheckFormatSupport(d3d::FORMAT_R24_UNORM_X8_TYPELESS) &
                      d3d::FORMAT_SUPPORT1_SHADER_SAMPLE) != 0;
    m_overlay = d3d::Overlay::Init(*m_device, *m_queue, FRAME_SLOTS, d3d::FORMAT_B8G8R8A8_UNORM,
                                   *m_overlay_heap);
    return true;
}

} // namespace gpu
