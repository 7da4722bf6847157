/*
 * Measures the processor cost of drawing the training overlay, with no window or graphics device.
 * ShownOverlay fills the global overlay, frame-data and recording state once, then each benchmark
 * runs whole Dear ImGui frames against it. One calls edition::DrawOverlay between NewFrame and
 * Render and the other leaves it out.
 */
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstring>

#include "runtime/training/framedata/module.h"
#include "runtime/training/overlay/overlay.h"
#include "runtime/training/recordings/module.h"
#include "runtime/training/training_features.h"

namespace {

bool place(overlay::PlateLayout& layout) {
    layout = {40, 254, 386, 600, 420, 1};
    return true;
}

// A headless Dear ImGui context with the overlay's fonts, the plates shown with both names, a
// frame-data result and the recording window.
class ShownOverlay {
public:
    // The context must exist before GetIO and the font loading, and the state is published last,
    // after the overlay has been reset.
    ShownOverlay() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null name keeps Dear ImGui from reading or writing its settings file, so no saved
        // window layout affects a run.
        io.IniFilename = nullptr;
        // A platform backend would normally supply the display size and time step; here they are
        // fixed, at 1920 by 1080 and a sixtieth of a second.
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        edition::LoadFonts(nullptr);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Asking for the pixels builds the font atlas, which a renderer backend would otherwise do
        // before the first frame; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

        overlay::ResetForTests();
        overlay::Install(place);
        overlay::SetPlayerNames("Player One", "The Other Player");
        for (int frame = 0; frame < 20; ++frame) {
            overlay::UpdatePlates(0);
        }
        framedata::flags().overlayEnabled = true;
        framedata::flags().overlayActive = true;
        framedata::MoveResult result;
        result.valid = 1;
        result.startup = 7;
        result.recovery = 12;
        result.total = 21;
        std::strcpy(result.active, "3 (2) 2");
        result.contactKind = 1;
        result.hasAdvantage = 1;
        result.advantage = 2;
        std::strcpy(result.name, "Standing jab");
        framedata::PublishResult(result);
        record::RecordView view;
        view.active = 1;
        view.showWindow = 1;
        view.lengths[0] = 600;
        record::PublishView(view);
    }
    // Clears the shared state so the next benchmark starts from its own setup, and destroys the
    // context last.
    ~ShownOverlay() {
        overlay::ResetForTests();
        framedata::flags().overlayActive = false;
        record::PublishView({});
        ImGui::DestroyContext();
    }
    // A copy would run the destructor a second time on the same global context, so copying is
    // disabled.
    ShownOverlay(const ShownOverlay&) = delete;
    ShownOverlay& operator=(const ShownOverlay&) = delete;
};

// One present's Dear ImGui frame with the overlay callback in it.
void BM_EditionDrawOverlayShown(benchmark::State& state) {
    const ShownOverlay overlay;
    for (auto _ : state) {
        ImGui::NewFrame();
        edition::DrawOverlay(60.0);
        ImGui::Render();
        // The draw data is valid from Render until the next NewFrame; reading its vertex count
        // gives the loop a result the compiler must keep.
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}
BENCHMARK(BM_EditionDrawOverlayShown);

// The same frame without the callback: the difference is the overlay's own cost.
void BM_EmptyImGuiFrame(benchmark::State& state) {
    // Uses the same fixture as the drawing benchmark, so fonts, display size and published state
    // match and only the DrawOverlay call differs.
    const ShownOverlay overlay;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}
BENCHMARK(BM_EmptyImGuiFrame);

} // namespace
