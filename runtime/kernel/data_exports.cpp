// The kernel's data exports that no other area owns: object type records, the memory manager's
// and the disk's globals, the image signing key, the boot video mode and the disk channel. Each
// is a guest block in the console's layout, zeroed where this kernel has no value, so that a
// game reading through one reads something instead of faulting on a function's pseudo address.

#include <cstring>
#include <string_view>

#include "runtime/kernel/av_pack.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/trap.h"

namespace kernel {
namespace {

// {allocate, free, close, delete, parse procedures, default object, pool tag}.
constexpr uint32_t OBJECT_TYPE_BYTES = 28;

struct ObjectType {
    const char* name;
    char tag[5];
};

constexpr ObjectType OBJECT_TYPES[] = {
    {"ExEventObjectType", "Even"},        {"ExMutantObjectType", "Muta"},
    {"ExSemaphoreObjectType", "Sema"},    {"ExTimerObjectType", "Time"},
    {"IoCompletionObjectType", "Comp"},   {"IoDeviceObjectType", "Devi"},
    {"IoFileObjectType", "File"},         {"ObDirectoryObjectType", "Dire"},
    {"ObSymbolicLinkObjectType", "Symb"}, {"PsThreadObjectType", "Thre"},
};

// Zeroed blocks handed out one after another from one system block.
class Blocks {
public:
    explicit Blocks(uint32_t bytes)
        : next_(memory::AllocateSystem(bytes, 16)), end_(next_ + bytes) {
        if (next_ == 0) {
            Trap("kernel: no guest memory for the kernel's data exports");
        }
    }
    uint32_t take(uint32_t bytes) {
        const uint32_t block = next_;
        next_ += (bytes + 15) & ~15u;
        if (next_ > end_) {
            Trap("kernel: the kernel's data exports outgrew their block");
        }
        return block;
    }
    // A counted ANSI string {length, maximum, buffer} with an empty buffer of `maximum` bytes.
    uint32_t emptyString(uint16_t maximum) {
        const uint32_t record = take(8);
        const uint32_t buffer = take(maximum);
        guest::Write(record + 2, maximum);
        guest::Write32(record + 4, buffer);
        return record;
    }

private:
    uint32_t next_;
    uint32_t end_;
};

// The 2048-bit RSA public key the console checks image signatures with: {"RSA1", blob bytes,
// bits, largest value bytes, exponent}, then the modulus. This kernel checks no signatures, so
// the modulus reads zero.
constexpr uint32_t PUBLIC_KEY_BYTES = 284;

void writePublicKey(uint32_t block) {
    const uint32_t header[5] = {0x31415352, 264, 2048, 255, 65537};
    guest::WriteBytes(block, header, sizeof header);
}

} // namespace

void RegisterDataExports() {
    Blocks blocks(0x1000);
    for (const ObjectType& type : OBJECT_TYPES) {
        const uint32_t record = blocks.take(OBJECT_TYPE_BYTES);
        guest::WriteBytes(record + 24, type.tag, 4);
        RegisterData(type.name, record);
    }

    // Pointers to the memory manager's books, each a zeroed block: the PFN region, the system
    // PTE range, the available page count, pages by use, the address-space lock, the VAD root,
    // hint and free hint.
    const uint32_t global = blocks.take(32);
    for (uint32_t field = 0; field < 8; ++field) {
        guest::Write32(global + 4 * field, blocks.take(64));
    }
    RegisterData("MmGlobalData", global);

    const uint32_t partitions = blocks.take(4);
    guest::Write32(partitions, 3); // the X, Y and Z cache partitions
    RegisterData("HalDiskCachePartitionCount", partitions);
    RegisterData("HalDiskModelNumber", blocks.emptyString(40));
    RegisterData("HalDiskSerialNumber", blocks.emptyString(20));

    const uint32_t video_mode = blocks.take(4);
    guest::Write32(video_mode, SMC_AV_PACK);
    RegisterData("HalBootSMCVideoMode", video_mode);

    const uint32_t key = blocks.take(PUBLIC_KEY_BYTES);
    writePublicKey(key);
    RegisterData("XePublicKeyData", key);
    RegisterData("XboxAlternateSignatureKeys", blocks.take(16 * 16));
    RegisterData("KiBugCheckData", blocks.take(5 * 4));
    RegisterData("ObpObjectHandleTable", blocks.take(64));
    RegisterData("IdexChannelObject", blocks.take(64));
}

} // namespace kernel
