// First writes learned by page protection alone: every tracked page read-only, a fault per page
// and frame.

#include "runtime/netplay/rollback/tracking.h"

namespace rollback {
namespace {

class Protection final : public Scheme {
public:
    const char* Mechanism() const override { return "mprotect"; }
    bool KnowsWriters() const override { return true; }
    const uint8_t* KeptContents(uint32_t) const override { return nullptr; }
    void Written(uint32_t, uint8_t) override {}
    void Reset(uint32_t) override {}
    void Collect() override {}
    void Reprotect() override { ReprotectDirty(); }

    void BeforeRestore(const PageRuns& runs) override {
        for (const auto& [first, pages] : runs) {
            ProtectView(first, pages, VIEW_FIRST, false);
        }
    }
    bool Restored(uint32_t, const uint8_t*) override { return false; }
    void AfterRestore() override {}
    void Pause() override {}
    void Resume() override {}
    void Stop() override {}
};

} // namespace

std::unique_ptr<Scheme> MakeProtection() {
    return std::make_unique<Protection>();
}

} // namespace rollback
