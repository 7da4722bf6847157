// The name plates: the HUD and fade readers over fixture guest memory, the smoothing over a
// placement callback of the test's own, and the drawing in a headless Dear ImGui frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/fonts/fonts.h"
#include "runtime/shell/settings.h"
#include "runtime/training/edition_info.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/module.h"
#include "runtime/training/overlay/overlay.h"
#include "runtime/training/overlay/plate_state.h"
#include "runtime/training/ranks/badge_frame.h"
#include "runtime/training/ranks/ranks.h"
#include "runtime/training/recordings/module.h"
#include "runtime/training/training_features.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

namespace fs = std::filesystem;

// Handles, the width word, two bar objects and their boxes, on one page.
constexpr uint32_t HUD_PAGE = 0x00500000;
// A handle is two words, the object's address and then a serial, so the two handles lie 8 bytes
// apart and the width word follows at +0x10. The inset, lift and gap are in the game's units: they
// are added before the division by the screen width, so their share of a plate shrinks on a wider
// screen.
constexpr overlay::HudPlacement HUD = {.p1Handle = HUD_PAGE,
                                       .p2Handle = HUD_PAGE + 8,
                                       .widthWord = HUD_PAGE + 0x10,
                                       .inset = 18,
                                       .lift = 6,
                                       .gap = 66};
constexpr uint32_t OBJECTS[2] = {HUD_PAGE + 0x100, HUD_PAGE + 0x200};
// A box holds four points 20 bytes apart, with x and y in the first 8 bytes of each. It therefore
// reaches 3 × 20 + 8 = 0x44 bytes, and boxes 0x100 apart cannot overlap.
constexpr uint32_t BOXES[2] = {HUD_PAGE + 0x300, HUD_PAGE + 0x400};
// A page after which nothing is committed.
constexpr uint32_t EDGE_PAGE = 0x00510000;

// The corners run left, right, right, left, with the first two at the lower y and the last two at
// the higher. The offsets are stored in the object, apart from the box, and the reader has to add
// them itself.
struct Bar {
    float xs[4];
    float ys[4];
    int32_t x_offset;
    int32_t y_offset;
};

class Readers : public GuestSpace {
protected:
    void SetUp() override {
        GuestSpace::SetUp();
        Commit(HUD_PAGE, 0x1000);
        Commit(EDGE_PAGE, 0x1000);
    }

public:
    // Writes one player's whole chain: handle, object, then box. The serial goes into both the
    // handle and the object, because a reader accepts the object only when the two agree. It is
    // public because the damage callbacks reach it through a plain Readers reference, which
    // protected access would not allow.
    void PutBar(int player, const Bar& bar, uint32_t box, uint32_t serial = 0x51) {
        const uint32_t handle = player == 0 ? HUD.p1Handle : HUD.p2Handle;
        const uint32_t object = OBJECTS[player];
        Put<uint32_t>(handle, object);
        Put<uint32_t>(handle + 4, serial + player);
        Put<uint32_t>(object + 4, serial + player);
        Put<int32_t>(object + 20, bar.x_offset);
        Put<int32_t>(object + 24, bar.y_offset);
        Put<uint32_t>(object + 0x34, box);
        for (uint32_t point = 0; point < 4; ++point) {
            // Near the end of the edge page a point that would cross into uncommitted memory is
            // left out, since the fixture cannot write there. For a box 0x42 bytes before the end,
            // points 0 to 2 fit (the last ends at +0x30) while point 3 would end at +0x44 and is
            // skipped.
            if (box + point * 20 + 8 <= EDGE_PAGE + 0x1000 || box < EDGE_PAGE) {
                Put<float>(box + point * 20, bar.xs[point]);
                Put<float>(box + point * 20 + 4, bar.ys[point]);
            }
        }
    }
    // Two bars at the top of a screen of width w (in the game's units).
    void PutHud(uint32_t w) {
        // Only the x coordinates grow with the width; the y values, the offsets and the
        // placement's inset and gap stay as they are. That is why the expected left edge is 40 at
        // width 640 but 30 at width 1280: (40 + 18 + 2) / 2.
        const float k = static_cast<float>(w) / 640.0f;
        Put<uint32_t>(HUD.widthWord, w);
        PutBar(0, {{20 * k, 300 * k, 300 * k, 20 * k}, {30, 30, 50, 50}, 2, 4}, BOXES[0]);
        PutBar(1, {{340 * k, 620 * k, 620 * k, 340 * k}, {30, 30, 52, 52}, -2, 0}, BOXES[1]);
    }
};

TEST_F(Readers, TheBarsGiveThePlatesInTheVirtualScreenAtEveryWidth) {
    // At width 640 the outer edges are 20 + 18 + 2 = 40 and 620 - 18 - 2 = 600, and the inner ones
    // lie 66 to either side of the middle, 320 - 66 = 254 and 320 + 66 = 386. At 1280 the inner
    // ones are (640 - 66) / 2 = 287 and (640 + 66) / 2 = 353. The baseline counts upwards from the
    // bottom of a 480-high screen: 480 - (50 + 4) - 6 = 420.
    struct Case {
        uint32_t width;
        overlay::PlateLayout want;
    };
    // left = (smallest x + inset + x offset) × 640 / W; the baseline is not scaled.
    const Case cases[] = {
        {640, {40, 254, 386, 600, 420, 1}},
        {1280, {30, 287, 353, 610, 420, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        PutHud(c.width);
        overlay::PlateLayout got;
        ASSERT_TRUE(overlay::ReadHudPlacement(HUD, got));
        EXPECT_FLOAT_EQ(got.left, c.want.left);
        EXPECT_FLOAT_EQ(got.leftEnd, c.want.leftEnd);
        EXPECT_FLOAT_EQ(got.rightStart, c.want.rightStart);
        EXPECT_FLOAT_EQ(got.right, c.want.right);
        EXPECT_FLOAT_EQ(got.baseline, c.want.baseline);
    }
}

TEST_F(Readers, BarsThatCannotBeReadGiveNoPlates) {
    struct Case {
        const char* what;
        void (*damage)(Readers& self);
    };
    // Each case breaks one link of the chain and leaves the rest good, so a failure names the
    // check that is gone. The callbacks capture nothing because they are stored as plain function
    // pointers.
    const Case cases[] = {
        {"too narrow a screen", [](Readers&) { Put<uint32_t>(HUD.widthWord, 319); }},
        {"too wide a screen", [](Readers&) { Put<uint32_t>(HUD.widthWord, 2049); }},
        {"no object", [](Readers&) { Put<uint32_t>(HUD.p2Handle, 0); }},
        {"an object elsewhere", [](Readers&) { Put<uint32_t>(HUD.p1Handle, 0x00900000); }},
        {"another serial", [](Readers&) { Put<uint32_t>(OBJECTS[1] + 4, 0x99); }},
        {"a box that is not committed",
         [](Readers&) { Put<uint32_t>(OBJECTS[0] + 0x34, 0x00901000); }},
        // Its last float, at +0x40 to +0x43, runs off the committed page.
        {"a box that ends off its page",
         [](Readers& self) {
             self.PutBar(0, {{20, 300, 300, 20}, {30, 30, 50, 50}, 0, 0},
                         EDGE_PAGE + 0x1000 - 0x42);
         }},
        {"a NaN x",
         [](Readers& self) {
             // One bad corner is enough. NaN fails every ordered comparison, so a smallest or
             // largest search could pass over it unnoticed and still give a plausible plate from
             // the other three corners.
             const float nan = std::numeric_limits<float>::quiet_NaN();
             self.PutBar(1, {{340, nan, 620, 340}, {30, 30, 52, 52}, 0, 0}, BOXES[1]);
         }},
        {"an infinite y",
         [](Readers& self) {
             const float inf = std::numeric_limits<float>::infinity();
             self.PutBar(0, {{20, 300, 300, 20}, {30, 30, inf, 50}, 0, 0}, BOXES[0]);
         }},
        {"a baseline at 0",
         [](Readers& self) {
             // 480 - 474 - 6 = 0, so the plate would sit on the very bottom edge of the screen;
             // zero itself already counts as unusable.
             self.PutBar(0, {{20, 300, 300, 20}, {30, 30, 474, 50}, 0, 0}, BOXES[0]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Laying both bars out again undoes the previous case's damage, and the read that must
        // succeed first proves that the failure after it comes from this case alone.
        PutHud(640);
        overlay::PlateLayout layout;
        ASSERT_TRUE(overlay::ReadHudPlacement(HUD, layout));
        c.damage(*this);
        EXPECT_FALSE(overlay::ReadHudPlacement(HUD, layout));
    }
}

// Fade nodes 0x20 apart, their objects 0x40 apart, each with its own material.
constexpr uint32_t FADE_PAGES = 0x00600000;
// The regions must hold the 4097 nodes of the longest chain without running into each other: nodes
// take 0x20020 bytes from +0x1000, objects 0x40040 from +0x30000 and materials 0x20020 from
// +0x100000. The committed range ends at 0x00900000, an address the tests use as one that cannot
// be read.
constexpr uint32_t FADE_BYTES = 0x00300000;
constexpr uint32_t HEAD1 = FADE_PAGES;
constexpr uint32_t HEAD2 = FADE_PAGES + 4;
constexpr uint32_t NODES = FADE_PAGES + 0x1000;
constexpr uint32_t FADE_OBJECTS = FADE_PAGES + 0x30000;
constexpr uint32_t MATERIALS = FADE_PAGES + 0x100000;
// The size offset leads to two floats, width at 0x28 and height at 0x2C. The alpha is a single
// byte inside the material, which is reached through the pointer at 0x34 of the object.
constexpr overlay::FadeSource FADES = {.list1 = HEAD1,
                                       .list2 = HEAD2,
                                       .sizeOffset = 0x28,
                                       .materialOffset = 0x34,
                                       .alphaOffset = 0x13};

class Fades : public GuestSpace {
protected:
    void SetUp() override {
        GuestSpace::SetUp();
        Commit(FADE_PAGES, FADE_BYTES);
    }
    static uint32_t Node(uint32_t i) { return NODES + 0x20 * i; }
    // Node i of a list: a screen fade with that alpha, followed by `next`.
    static void PutNode(uint32_t i, uint8_t alpha, uint32_t next) {
        // All three addresses derive from the index, so a node written again under the same index
        // replaces its earlier self completely. The serial 0x7000 + i stands in the node and in
        // its object and has to match.
        const uint32_t node = Node(i);
        const uint32_t object = FADE_OBJECTS + 0x40 * i;
        const uint32_t material = MATERIALS + 0x20 * i;
        Put<uint32_t>(node, object);
        Put<uint32_t>(node + 4, next);
        Put<uint32_t>(node + 0x10, 0x7000 + i);
        Put<uint32_t>(object + 4, 0x7000 + i);
        Put<int32_t>(object + 0x14, -50);
        Put<int32_t>(object + 0x18, -50);
        Put<float>(object + 0x28, 50.0f);
        Put<float>(object + 0x2C, 40.0f);
        Put<uint32_t>(object + 0x34, material);
        Put<uint8_t>(material + 0x13, alpha);
    }
    // A chain of `count` nodes from `first`, each with alpha 0x10 but the one at `strong`.
    static void PutChain(uint32_t head, uint32_t first, uint32_t count, uint32_t strong,
                         uint8_t strong_alpha, uint32_t end) {
        // The last node links to `end`, which lets a test choose between a null end, an unreadable
        // one and a loop. A second call over the same indices resets the earlier strong node to
        // 0x10.
        Put<uint32_t>(head, Node(first));
        for (uint32_t i = first; i < first + count; ++i) {
            PutNode(i, i == strong ? strong_alpha : 0x10,
                    i + 1 < first + count ? Node(i + 1) : end);
        }
    }
};

TEST_F(Fades, TheWalkTakesTheLargestAlphaOverBothLists) {
    // With no fade found the result is 1, plates fully visible. Otherwise it is 1 - alpha / 255,
    // so a stronger screen fade gives a smaller value: 0xC0 is 192 and leaves about 0.25.
    EXPECT_FLOAT_EQ(overlay::ReadFade(FADES), 1.0f); // two empty lists
    PutChain(HEAD1, 0, 3, 1, 0x80, 0x00900000);      // ends at a node that is not committed
    PutChain(HEAD2, 10, 2, 11, 0xC0, 0);
    // The unreadable end of the first list stops only that list. Its 0x80 still counts, and the
    // second list is still walked and wins with 0xC0.
    EXPECT_FLOAT_EQ(overlay::ReadFade(FADES), 1.0f - 0xC0 / 255.0f);
    // A node whose object has another serial, other marks or another size is no fade.
    PutNode(12, 0xFF, 0);
    // Node 12 has the strongest alpha and is linked behind the old tail, so accepting it by
    // mistake would pull the result down to 0.
    Put<uint32_t>(Node(11) + 4, Node(12));
    for (const auto& [offset, word] :
         {std::pair{0x04u, 0x1234u}, {0x18u, 0u}, {0x2Cu, guesttest::FloatBits(41.0f)}}) {
        const uint32_t object = FADE_OBJECTS + 0x40 * 12;
        // The word is put back after each try, so just one property is wrong at a time. The read
        // of 0 after the loop shows that the node does count once it is whole again.
        const uint32_t kept = Get<uint32_t>(object + offset);
        Put<uint32_t>(object + offset, word);
        EXPECT_FLOAT_EQ(overlay::ReadFade(FADES), 1.0f - 0xC0 / 255.0f) << offset;
        Put<uint32_t>(object + offset, kept);
    }
    EXPECT_FLOAT_EQ(overlay::ReadFade(FADES), 0.0f);
    // Its material beyond the committed memory: no fade either.
    Put<uint32_t>(FADE_OBJECTS + 0x40 * 12 + 0x34, FADE_PAGES + FADE_BYTES - 0x10);
    // The material pointer itself lies on committed memory, but its alpha byte at +0x13 is 3 bytes
    // past the end. The check has to cover the byte that is read, not just the start of the
    // material.
    EXPECT_FLOAT_EQ(overlay::ReadFade(FADES), 1.0f - 0xC0 / 255.0f);
    // No second list.
    overlay::FadeSource one = FADES;
    // A zero address switches the second list off, leaving the first list's 0x80: 1 - 128 / 255,
    // about 0.5.
    one.list2 = 0;
    EXPECT_FLOAT_EQ(overlay::ReadFade(one), 1.0f - 0x80 / 255.0f);
}

TEST_F(Fades, AListIsWalkedForAtMost4096Nodes) {
    overlay::FadeSource one = FADES;
    // With one list the cap alone decides the result. Indices start at 0, so index 4095 is the
    // 4096th node.
    one.list2 = 0;
    // The 4096th node is still walked; the 4097th is not.
    PutChain(HEAD1, 0, 4097, 4095, 0xA0, 0);
    EXPECT_FLOAT_EQ(overlay::ReadFade(one), 1.0f - 0xA0 / 255.0f);
    PutChain(HEAD1, 0, 4097, 4096, 0xA0, 0);
    // The strong node is now just past the cap, so the answer falls back to the 0x10 of the nodes
    // before it.
    EXPECT_FLOAT_EQ(overlay::ReadFade(one), 1.0f - 0x10 / 255.0f);
    // A list that comes back to its start ends too.
    PutChain(HEAD1, 0, 3, 2, 0x90, Node(0));
    // The cap is enough to end a loop, and passing the same nodes again cannot change a maximum.
    EXPECT_FLOAT_EQ(overlay::ReadFade(one), 1.0f - 0x90 / 255.0f);
}

// The placement the test's callback gives; false while `placed` is clear.
overlay::PlateLayout g_layout = {40, 254, 386, 600, 420, 1};
// This and the layout are shared by the tests in the process, so the fixture's SetUp puts both
// back before the overlay is installed.
bool g_placed = true;

bool testPlacement(overlay::PlateLayout& layout) {
    if (!g_placed) {
        return false;
    }
    // The layout is written only on success; a failed call leaves the caller's value untouched.
    layout = g_layout;
    return true;
}

class Plates : public ::testing::Test {
protected:
    void SetUp() override {
        g_layout = {40, 254, 386, 600, 420, 1};
        g_placed = true;
        ::unsetenv("TQT_TEST_NAMES");
        Reinstall();
    }
    void TearDown() override {
        ::unsetenv("TQT_TEST_NAMES");
        overlay::ResetForTests();
    }
    static void Reinstall() {
        // The reset comes first so that the still-frame count and the fade of an earlier run
        // cannot carry over into the new installation.
        overlay::ResetForTests();
        overlay::Install(testPlacement);
    }
    // The shown fade after one frame, or -1 while nothing shows.
    static float Step() {
        // An update takes one placement and moves the smoothing on by one frame, so the number of
        // calls is the test's clock. -1 lies outside the fade range and cannot be mistaken for a
        // plate at fade 0.
        overlay::UpdatePlates(0);
        const overlay::Shown shown = overlay::ShownPlates();
        return shown.visible ? shown.layout.fade : -1.0f;
    }
};

TEST_F(Plates, BarsThatHoldStillForThreeFramesFadeInOverFifteen) {
    g_layout.fade = 0.5f; // the game's own fade halves the plates
    for (int frame = 1; frame <= 3; ++frame) {
        EXPECT_EQ(Step(), -1.0f) << frame;
    }
    for (int step = 1; step <= 15; ++step) {
        // The fade-in multiplies the game's own fade: the first step gives 0.5 × 1 / 15, about
        // 0.033, and the fifteenth reaches 0.5 and stays there.
        EXPECT_FLOAT_EQ(Step(), 0.5f * static_cast<float>(step) / 15.0f) << step;
    }
    EXPECT_FLOAT_EQ(Step(), 0.5f);
    EXPECT_FLOAT_EQ(overlay::ShownPlates().layout.left, 40.0f);
    // A move of less than a quarter keeps it, and a shown plate follows a larger one.
    g_layout.left += 0.2f;
    EXPECT_FLOAT_EQ(Step(), 0.5f);
    g_layout.left += 5.0f;
    // Stillness is required only before the plates appear. Once shown they take a new position in
    // the same frame, without fading in again.
    EXPECT_FLOAT_EQ(Step(), 0.5f);
    EXPECT_FLOAT_EQ(overlay::ShownPlates().layout.left, 45.2f);
    // Unreadable bars hide the plates at once, and the count starts again.
    g_placed = false;
    EXPECT_EQ(Step(), -1.0f);
    g_placed = true;
    for (int frame = 1; frame <= 3; ++frame) {
        EXPECT_EQ(Step(), -1.0f) << frame;
    }
    // The return starts at one fifteenth, not at the level the fade had before the plates were
    // hidden.
    EXPECT_FLOAT_EQ(Step(), 0.5f / 15.0f);
}

TEST_F(Plates, BarsThatMoveEveryFrameOrAreTooNarrowNeverShow) {
    for (int frame = 0; frame < 100; ++frame) {
        // The baseline alternates between 400 and 401. A step of 1 is well over the tolerated
        // quarter, so the three still frames are never reached.
        g_layout.baseline = 400.0f + static_cast<float>(frame % 2);
        EXPECT_EQ(Step(), -1.0f) << frame;
    }
    // Here the left plate is 79.9 - 40 = 39.9 wide, and below the right one is 600 - 561 = 39.
    // Either alone hides both plates, though the other is 214 wide, and 20 frames are more than
    // the 3 that would otherwise be enough.
    g_layout = {40, 79.9f, 386, 600, 420, 1};
    for (int frame = 0; frame < 20; ++frame) {
        EXPECT_EQ(Step(), -1.0f) << frame;
    }
    g_layout = {40, 254, 561, 600, 420, 1};
    for (int frame = 0; frame < 20; ++frame) {
        EXPECT_EQ(Step(), -1.0f) << frame;
    }
}

TEST_F(Plates, TheTestNamesStandInOnlyWhenBothLinkNamesAreEmpty) {
    struct Case {
        const char* test_names;
        const char* link_p1;
        const char* link_p2;
        const char* p1;
        const char* p2;
    };
    // A single link name is enough to rule out both test names, so the other side stays blank
    // rather than mixing the two sources. The test string splits at its first bar; later bars
    // belong to the second name.
    const Case cases[] = {
        {"Tester One|Tester Two", "", "", "Tester One", "Tester Two"},
        {"Tester One|Tester Two", "Ana", "", "Ana", ""},
        {"Tester One|Tester Two", "", "Bo", "", "Bo"},
        {"Only One", "", "", "Only One", ""},
        {"One|Two|Three", "", "", "One", "Two|Three"},
        {nullptr, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test_names ? c.test_names : "(unset)");
        if (c.test_names) {
            ::setenv("TQT_TEST_NAMES", c.test_names, 1);
        } else {
            ::unsetenv("TQT_TEST_NAMES");
        }
        // The variable is set before the installation and the link names after it, so each case
        // starts from a fresh overlay.
        Reinstall();
        overlay::SetPlayerNames(c.link_p1, c.link_p2);
        const overlay::PlateCopy copy = overlay::CopyPlates();
        EXPECT_EQ(copy.p1, c.p1);
        EXPECT_EQ(copy.p2, c.p2);
        std::string p1;
        std::string p2;
        // The test names appear only in the copy meant for drawing; the stored link names read
        // back unchanged, even when they are empty.
        overlay::GetPlayerNames(p1, p2);
        EXPECT_EQ(p1, c.link_p1);
        EXPECT_EQ(p2, c.link_p2);
    }
}

TEST(CaptureSwitch, CapturesAreOnOnlyWithAFolderNamed) {
    EXPECT_FALSE(overlay::ParseCaptureEnabled(nullptr));
    EXPECT_FALSE(overlay::ParseCaptureEnabled(""));
    EXPECT_TRUE(overlay::ParseCaptureEnabled("captures"));
}

// A Dear ImGui context without a renderer, its fonts from the stand-in folder or from nowhere.
class HeadlessImGui {
public:
    HeadlessImGui(float width, float height, bool fonts) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name Dear ImGui neither loads nor saves window positions, so runs cannot
        // influence each other through a settings file.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        const fs::path empty = fs::temp_directory_path() / "brux-overlay-no-fonts";
        // The places are process-wide and needed only while the fonts load, so they are removed
        // right afterwards. Loading must come after the context exists and before the atlas is
        // built below.
        host::fonts::InstallPlaces(
            {empty, fonts ? "/usr/share/fonts/truetype/open-sans" : empty / "missing"});
        overlay::LoadFonts(nullptr);
        host::fonts::RemovePlaces();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Fetching the pixels builds the atlas, a job a renderer would normally do before the
        // first frame. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // One frame with the names in it; the background list's vertices afterwards.
    const ImDrawList& Frame() {
        ImGui::NewFrame();
        overlay::DrawNames(60.0);
        ImGui::Render();
        // The list belongs to the context and is filled anew by the next frame, so a reference
        // kept from one call does not preserve that frame's vertices.
        return *ImGui::GetBackgroundDrawList();
    }
};

// The extent of the vertices of one colour.
struct Extent {
    // The bounds start inside out so that the first vertex sets all four. With no vertices they
    // stay that way, which is why callers check the count before relying on the edges.
    size_t vertices = 0;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
};

// The colour must match exactly, alpha included, which separates text from outline. The right
// limit is exclusive and the left one inclusive, so splitting at one x counts no vertex twice.
Extent extentOf(const ImDrawList& list, ImU32 colour, float below_x = 1e9f, float from_x = -1e9f) {
    Extent e;
    for (const ImDrawVert& v : list.VtxBuffer) {
        if (v.col != colour || v.pos.x >= below_x || v.pos.x < from_x) {
            continue;
        }
        ++e.vertices;
        e.x0 = std::min(e.x0, v.pos.x);
        e.y0 = std::min(e.y0, v.pos.y);
        e.x1 = std::max(e.x1, v.pos.x);
        e.y1 = std::max(e.y1, v.pos.y);
    }
    return e;
}

constexpr ImU32 TEXT = IM_COL32(245, 245, 245, 255);
constexpr ImU32 OUTLINE = IM_COL32(0, 0, 0, 230);

class DrawnPlates : public Plates {
protected:
    void SetUp() override {
        Plates::SetUp();
        saved_wide_ = editionInfo().wideScreen;
        saved_stretch_ = settings().stretch_4x3;
        editionInfo().wideScreen = 0; // a 4:3 game area, whatever the output
        settings().stretch_4x3 = 0;
        ranks::ResetForTests();
        // Three still frames and fifteen fade steps make 18, so after 20 updates the plates are at
        // full strength and the text has alpha 255.
        for (int frame = 0; frame < 20; ++frame) {
            overlay::UpdatePlates(0);
        }
    }
    void TearDown() override {
        // These switches are process-wide, so later tests must find them as they were.
        editionInfo().wideScreen = saved_wide_;
        settings().stretch_4x3 = saved_stretch_;
        Plates::TearDown();
    }

private:
    uint8_t saved_wide_ = 0;
    uint8_t saved_stretch_ = 0;
};

TEST_F(DrawnPlates, EachNameIsOutlinedByEightCopiesAtItsBarsCorners) {
    // A 1280x720 display: the 4:3 game area is 960x720 from x = 160, scale 1.5 both ways.
    for (const bool fonts : {true, false}) {
        SCOPED_TRACE(fonts ? "the stand-in font" : "no font file");
        HeadlessImGui imgui(1280, 720, fonts);
        // A missing font file leaves the overlay font null, yet the names must still be drawn, as
        // the vertex counts below require.
        EXPECT_EQ(overlay::Font() != nullptr, fonts);
        overlay::SetPlayerNames("Ana", "Bo");
        const ImDrawList& list = imgui.Frame();
        // The middle of the display lies between the plates: the left one ends at 160 + 254 × 1.5
        // = 541 and the right one starts at 160 + 386 × 1.5 = 739.
        const float middle = 640.0f;
        const Extent p1 = extentOf(list, TEXT, middle);
        const Extent p2 = extentOf(list, TEXT, 1e9f, middle);
        const Extent p1_outline = extentOf(list, OUTLINE, middle);
        const Extent p2_outline = extentOf(list, OUTLINE, 1e9f, middle);
        ASSERT_GT(p1.vertices, 0u);
        ASSERT_GT(p2.vertices, 0u);
        EXPECT_EQ(p1_outline.vertices, 8 * p1.vertices);
        EXPECT_EQ(p2_outline.vertices, 8 * p2.vertices);
        // f = 19 × 1.5, o = f / 12 = 2.375: the outline reaches o beyond the text on every side
        // (Dear ImGui puts each copy on whole pixels).
        const float o = 19.0f * 1.5f / 12.0f;
        EXPECT_NEAR(p1_outline.x0, p1.x0 - o, 1.0f);
        EXPECT_NEAR(p1_outline.x1, p1.x1 + o, 1.0f);
        EXPECT_NEAR(p1_outline.y0, p1.y0 - o, 1.0f);
        EXPECT_NEAR(p1_outline.y1, p1.y1 + o, 1.0f);
        EXPECT_NEAR(p2_outline.x1, p2.x1 + o, 1.0f);
        // Player 1 starts at the plate's left, player 2 ends at its right, both above the
        // baseline (420 × 1.5).
        EXPECT_GE(p1.x0, 160.0f + 40.0f * 1.5f - 4.0f); // an italic glyph may lean out a little
        EXPECT_LT(p1.x0, 160.0f + 40.0f * 1.5f + 8.0f);
        EXPECT_LE(p2.x1, 160.0f + 600.0f * 1.5f + 1.0f);
        EXPECT_GT(p2.x1, 160.0f + 600.0f * 1.5f - 8.0f);
        EXPECT_LE(p1.y1, 630.0f + 0.5f);
        EXPECT_LE(p2.y1, 630.0f + 0.5f);
        EXPECT_GT(p1.y1, 630.0f - 19.0f * 1.5f);
    }
}

TEST_F(DrawnPlates, ALongNameShrinksUntilItFitsItsPlate) {
    HeadlessImGui imgui(1280, 720, true);
    const std::string long_name = "Bartholomew Featherstonehaugh-Cholmondeley the Third";
    overlay::SetPlayerNames(long_name, "Bo");
    const ImDrawList& list = imgui.Frame();
    const Extent p1 = extentOf(list, TEXT, 640.0f);
    ImFont* font = overlay::Font();
    ASSERT_NE(font, nullptr);
    // This is 214 × 1.5 = 321 pixels. The check at full size keeps the test meaningful: with a
    // narrower font the name might fit without shrinking.
    const float plate = (254.0f - 40.0f) * 1.5f;
    const ImVec2 full = font->CalcTextSizeA(19.0f * 1.5f, 1e9f, 0.0f, long_name.c_str());
    ASSERT_GT(full.x, plate) << "the name must be too long at its full size";
    // Every glyph is drawn (no clipping), within the plate.
    size_t glyphs = 0;
    for (char c : long_name) {
        glyphs += c != ' ';
    }
    // A drawn glyph is a quad of 4 vertices and a space gives none, so an equal count proves that
    // no letter was cut off. The lower width limit below shows that the name shrank no further
    // than it had to.
    EXPECT_EQ(p1.vertices, 4 * glyphs);
    EXPECT_LE(p1.x1 - p1.x0, plate + 1.0f);
    EXPECT_GT(p1.x1 - p1.x0, plate * 0.9f);
}

TEST_F(DrawnPlates, ANameKeepsClearOfItsPlayersBadge) {
    HeadlessImGui imgui(1280, 720, true);
    const std::string name = "Bartholomew Featherstonehaugh";
    overlay::SetPlayerNames(name, "Bo");
    // The extent is taken at once because the next frame refills the same list.
    const float full = extentOf(imgui.Frame(), TEXT, 640.0f).x1;
    // Player 1's badge from x 150 (a 1280-wide game, so 75 in the plates' 640 units): the plate
    // ends 6 units before it.
    ranks::BadgeFrame frame;
    frame.width = 1280;
    frame.pictures = {256, 0};
    frame.rects[0] = {150, 100, 240, 146};
    // The badge limit becomes 160 + 69 × 1.5 = 263.5 pixels, against the plate's usual end at 541.
    // The rectangle is scaled by the badge frame's own width, which merely happens to equal the
    // display's here.
    ranks::StoreFrame(frame);
    const Extent kept = extentOf(imgui.Frame(), TEXT, 640.0f);
    ranks::StoreFrame({});
    EXPECT_LT(kept.x1, full);
    EXPECT_LE(kept.x1, 160.0f + (75.0f - 6.0f) * 1.5f + 1.0f);
    EXPECT_GE(kept.x0, 160.0f + 40.0f * 1.5f - 4.0f);
}

TEST_F(DrawnPlates, TheEditionChainsLoadBothFontsAndDrawEveryOverlay) {
    // The test makes its own context because the fonts have to come through the edition's loader,
    // while the headless helper calls the overlay's directly.
    ImGui::CreateContext();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    host::fonts::InstallPlaces({fs::temp_directory_path() / "brux-overlay-no-fonts",
                                "/usr/share/fonts/truetype/open-sans"});
    edition::LoadFonts(nullptr);
    host::fonts::RemovePlaces();
    // The default font, the frame data's at 48 px, then the overlay's at 64 px.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas->Fonts.Size, 3);
    EXPECT_EQ(atlas->Fonts[1], framedata::Font());
    EXPECT_EQ(atlas->Fonts[2], overlay::Font());
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // The atlas must be built before the frame below can start, as there is no renderer to do it.
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    EXPECT_FLOAT_EQ(framedata::Font()->FontSize, 48.0f);
    EXPECT_FLOAT_EQ(overlay::Font()->FontSize, 64.0f);

    overlay::SetPlayerNames("Ana", "Bo");
    framedata::flags().overlayEnabled = true;
    framedata::flags().overlayActive = true;
    record::RecordView view;
    view.active = 1;
    view.showWindow = 1;
    record::PublishView(view);
    ImGui::NewFrame();
    edition::DrawOverlay(60.0);
    ImGui::Render();
    EXPECT_GT(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);
    for (const char* window : {"##brux_framedata", "##brux_record"}) {
        ImGuiWindow* found = ImGui::FindWindowByName(window);
        // Dear ImGui keeps a window findable after it was last used, so Active is what shows that
        // it was submitted in this frame.
        EXPECT_TRUE(found && found->Active) << window;
    }
    // The flag and the published view outlive the context, so they are cleared for the tests that
    // follow.
    framedata::flags().overlayActive = false;
    record::PublishView({});
    ImGui::DestroyContext();
}

TEST_F(DrawnPlates, NothingIsDrawnWithoutNamesOrWhileThePlatesAreHidden) {
    HeadlessImGui imgui(1280, 720, true);
    EXPECT_EQ(imgui.Frame().VtxBuffer.Size, 0);
    overlay::SetPlayerNames("Ana", "Bo");
    EXPECT_GT(imgui.Frame().VtxBuffer.Size, 0);
    g_placed = false;
    // Drawing uses the state of the last update, so the lost placement takes effect only after
    // this call.
    overlay::UpdatePlates(0);
    EXPECT_EQ(imgui.Frame().VtxBuffer.Size, 0);
}

TEST_F(DrawnPlates, TheGameFadeSetsTheAlphaOfTextAndOutline) {
    g_layout.fade = 0.5f;
    for (int frame = 0; frame < 20; ++frame) {
        overlay::UpdatePlates(0);
    }
    HeadlessImGui imgui(1280, 720, true);
    overlay::SetPlayerNames("Ana", "");
    const ImDrawList& list = imgui.Frame();
    const Extent text = extentOf(list, IM_COL32(245, 245, 245, 128));
    // Half of 255 rounds to 128 for the text. The outline scales its own 230 by that: 128 × 230 /
    // 255 is 115 in whole numbers, so both fade together and the outline stays slightly weaker.
    const Extent outline = extentOf(list, IM_COL32(0, 0, 0, 128 * 230 / 255));
    EXPECT_GT(text.vertices, 0u);
    EXPECT_EQ(outline.vertices, 8 * text.vertices);
}

} // namespace
