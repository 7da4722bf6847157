// Hooks on the DirectSound object as a whole: creation with the library audit, the listener,
// mixbin headroom, do-work, the synchronised start, and the effect calls.

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/devices/audio/audit.h"
#include "runtime/devices/audio/effects.h"
#include "runtime/devices/audio/engine.h"
#include "runtime/devices/audio/hooks.h"
#include "runtime/devices/audio/listener.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/devices/audio/voice_journal.h"
#include "runtime/files/file_system.h"
#include "runtime/files/xbe_image.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace dsound {

namespace {

// Guest bytes reserved for the DirectSound object; HookCreateObject hands out the address of this
// block.
constexpr uint32_t OBJECT_BYTES = 64;
constexpr uint32_t I3DL2_BYTES = 48;
constexpr uint32_t IMAGE_NAME_LIMIT = 4096;
// Bit in the flags argument of HookEffectsImageFromFile: when set, the name selects sections of
// the executable instead of a file.
constexpr uint32_t FROM_SECTIONS = 1;

// Zero until the first successful HookCreateObject. Later creations hand out the same address, and
// no hook frees it.
uint32_t object_address = 0; // under the DirectSound lock
bool audited = false;

// Logs which exports run their original code, if there are any. HookCreateObject comes here again
// after a failed allocation, so the flag, not the object address, is what limits the audit to one
// run.
void Audit() {
    if (audited) {
        return;
    }
    audited = true;
    const xbe::Image* image = xbe::Current();
    if (image == nullptr) {
        return;
    }
    const std::string text = AuditText(*image);
    if (!text.empty()) {
        logMessage(2, "dsound: exports running their original code:%s", text.c_str());
    }
}

// Effect data bounds: the index names an entry, [offset, offset + count) lies in its state
// segment, and both the segment and the guest bytes are committed.
uint32_t CopyEffectData(const X86Context& context, bool write) {
    const uint32_t index = guest::Arg(context, 1);
    const uint32_t offset = guest::Arg(context, 2);
    const uint32_t pointer = guest::Arg(context, 3);
    const uint32_t count = guest::Arg(context, 4);
    Guard lock(Lock());
    const std::vector<EffectData>& table = EffectDataTable();
    if (index >= table.size()) {
        return DSERR_INVALIDCALL;
    }
    const EffectData& entry = table[index];
    // The order of the tests matters: once offset is known to be at most the size, the subtraction
    // cannot wrap. With size 256, offset 200 and count 60, 60 exceeds the remaining 56 and the
    // call is refused. Testing offset + count instead could wrap round for huge values and let
    // them through.
    if (offset > entry.size || count > entry.size - offset || entry.address == 0 || pointer == 0) {
        return DSERR_INVALIDCALL;
    }
    const uint32_t state = entry.address + offset;
    // Both ranges are tested before any byte moves, so a refused call leaves guest memory
    // unchanged.
    if (!memory::IsCommitted(state, count) || !memory::IsCommitted(pointer, count)) {
        return DSERR_INVALIDCALL;
    }
    if (write) {
        guest::MoveBytes(state, pointer, count);
    } else {
        guest::MoveBytes(pointer, state, count);
    }
    return DS_OK;
}

// Every section of the executable with exactly this name, in section order, as the guest holds it.
std::vector<uint8_t> SectionsNamed(const std::string& name) {
    std::vector<uint8_t> image;
    const xbe::Image* executable = xbe::Current();
    if (executable == nullptr) {
        return image;
    }
    for (const xbe::Section& section : executable->sections) {
        if (section.name != name) {
            continue;
        }
        // A section whose bytes cannot be read is left out, and the following ones are appended
        // directly after the previous match.
        if (const uint8_t* bytes =
                guest::ReadableBytes(section.virtual_address, section.virtual_size)) {
            image.insert(image.end(), bytes, bytes + section.virtual_size);
        }
    }
    return image;
}

} // namespace

// Creates the object on the first call and returns the same address afterwards. The lock covers
// the test and the allocation together, so two threads creating at once cannot allocate two
// objects.
void HookCreateObject(X86Context& context, uint8_t*) {
    const uint32_t out = guest::Arg(context, 1);
    uint32_t result = DS_OK;
    {
        Guard lock(Lock());
        Start();
        if (object_address == 0) {
            Audit();
            object_address = memory::AllocateSystem(OBJECT_BYTES, 16);
            if (object_address == 0) {
                LOG_FIRST_FEW(8, 3, "dsound: no guest memory for the DirectSound object");
                result = DSERR_OUTOFMEMORY;
            }
        }
        // Written on failure as well, when it stores zero, so the caller finds a null object
        // beside the error code.
        guest::Write32(out, object_address);
    }
    guest::Return(context, result, 3);
}

// The five hooks from here on accept a call and change nothing. The digit is the number of stack
// arguments to remove on return; it has to match the guest's call, or the guest's stack pointer
// would be off afterwards.
void HookObjectIgnored0(X86Context& context, uint8_t*) {
    guest::Return(context, DS_OK, 0);
}
void HookObjectIgnored1(X86Context& context, uint8_t*) {
    guest::Return(context, DS_OK, 1);
}
void HookObjectIgnored2(X86Context& context, uint8_t*) {
    guest::Return(context, DS_OK, 2);
}
void HookObjectIgnored3(X86Context& context, uint8_t*) {
    guest::Return(context, DS_OK, 3);
}
void HookObjectIgnored5(X86Context& context, uint8_t*) {
    guest::Return(context, DS_OK, 5);
}

// Answers a query with success and a zero stored at the address in argument 1.
void HookZeroValue(X86Context& context, uint8_t*) {
    guest::Write32(guest::Arg(context, 1), 0);
    guest::Return(context, DS_OK, 2);
}

// CopyEffectData reads arguments 1 to 4 for both directions. The write call has one more argument
// on the stack than the read call, which is removed without being read.
void HookWriteEffectData(X86Context& context, uint8_t*) {
    guest::Return(context, CopyEffectData(context, true), 6);
}

void HookReadEffectData(X86Context& context, uint8_t*) {
    guest::Return(context, CopyEffectData(context, false), 5);
}

// An index of MIXBINS or above is ignored, yet the call still reports success.
void HookMixbinHeadroom(X86Context& context, uint8_t*) {
    const uint32_t mixbin = guest::Arg(context, 1);
    const uint32_t headroom = guest::Arg(context, 2);
    if (mixbin < MIXBINS) {
        Guard lock(Lock());
        // Only the low three bits are kept, so the stored value lies in 0 to 7; a request of 9 is
        // stored as 1.
        MixbinHeadroom()[mixbin] = static_cast<uint8_t>(headroom & 7);
    }
    guest::Return(context, DS_OK, 3);
}

// Turns the guest's record of twelve 32-bit fields into floats, then hands them to SetI3DL2Reverb
// under the lock. The guest memory is read before the lock is taken.
void HookI3DL2Listener(X86Context& context, uint8_t*) {
    const uint32_t record = guest::Arg(context, 1);
    float properties[12];
    for (uint32_t k = 0; k < 12; ++k) {
        // These four fields, at byte offsets 0, 4, 20 and 28, hold signed integers and need a
        // numeric conversion; the other eight already hold float bits. Reading an integer such as
        // -1000 as float bits would give a meaningless value.
        const bool millibels = k == 0 || k == 1 || k == 5 || k == 7;
        properties[k] =
            millibels
                ? static_cast<float>(static_cast<int32_t>(guest::ReadOr<uint32_t>(record + 4 * k)))
                : guest::ReadOr<float>(record + 4 * k);
    }
    static_assert(I3DL2_BYTES == 12 * 4);
    {
        Guard lock(Lock());
        SetI3DL2Reverb(properties);
    }
    guest::Return(context, DS_OK, 3);
}

// Arguments 1 to 3 are x, y and z. The lock covers all three stores, so nobody holding it sees a
// half-updated position. The last of the five arguments is removed unread.
void HookListenerPosition(X86Context& context, uint8_t*) {
    {
        Guard lock(Lock());
        Listener& listener = TheListener();
        for (uint32_t k = 0; k < 3; ++k) {
            listener.position[k] = guest::ArgFloat(context, 1 + k);
        }
    }
    guest::Return(context, DS_OK, 5);
}

// Arguments 1 to 3 form the front vector and 4 to 6 the top vector, both stored as given, without
// normalising. Argument 7 is removed unread.
void HookListenerOrientation(X86Context& context, uint8_t*) {
    {
        Guard lock(Lock());
        Listener& listener = TheListener();
        for (uint32_t k = 0; k < 3; ++k) {
            listener.front[k] = guest::ArgFloat(context, 1 + k);
            listener.top[k] = guest::ArgFloat(context, 4 + k);
        }
    }
    guest::Return(context, DS_OK, 8);
}

// Runs the callbacks that CompletePacket queued earlier. They are taken out of the queue under the
// lock but run after it is released, so guest code that takes long or waits for another thread
// does not hold up everyone else who needs the lock.
void HookDoWork(X86Context& context, uint8_t*) {
    StampDoWork();
    std::vector<Completion> taken;
    {
        Guard lock(Lock());
        taken = TakeCompletions();
    }
    RunCompletions(context, taken);
    guest::Return(context, DS_OK, 0);
}

// Releases every voice held for a synchronised start, such as streams paused with mode 2 in
// HookStreamPause. All are released under one hold of the lock, which mixing needs too, so they
// become mixable together.
void HookSynchronisedStart(X86Context& context, uint8_t*) {
    {
        Guard lock(Lock());
        for (auto& [address, voice] : Voices()) {
            if (voice.heldForSync) {
                // Journaled before the flag changes, so that the journal can hold the state from
                // before the start.
                JournalVoice(address);
                voice.heldForSync = 0;
            }
        }
    }
    guest::Return(context, DS_OK, 1);
}

// Loads the effects image from a file or from the executable's sections and passes it to
// ParseEffectsImage. The call reports success whichever way the loading went.
void HookEffectsImageFromFile(X86Context& context, uint8_t*) {
    const std::string name = kernel::ReadGuestString(guest::Arg(context, 0), IMAGE_NAME_LIMIT);
    const uint32_t location = guest::Arg(context, 1);
    const uint32_t flags = guest::Arg(context, 2);
    const uint32_t out = guest::Arg(context, 3);
    std::vector<uint8_t> image;
    if (flags & FROM_SECTIONS) {
        image = SectionsNamed(name);
    } else if (!files::ReadWholeFile(name, image)) {
        // Drops whatever a failed read may have left, so a partial file is not parsed; the parser
        // then gets an empty image.
        image.clear();
    }
    const uint32_t descriptor = ParseEffectsImage(image, name.c_str(), location);
    if (out != 0) {
        guest::Write32(out, descriptor);
    }
    guest::Return(context, DS_OK, 4);
}

// Copies the image out of guest memory before parsing. If the range is not readable, this is
// logged and an empty image is parsed instead.
void HookEffectsImageFromMemory(X86Context& context, uint8_t*) {
    const uint32_t pointer = guest::Arg(context, 1);
    const uint32_t size = guest::Arg(context, 2);
    std::vector<uint8_t> image;
    if (const uint8_t* bytes = guest::ReadableBytes(pointer, size); bytes != nullptr) {
        image.assign(bytes, bytes + size);
    } else {
        LOG_FIRST_FEW(8, 3, "dsound: effects image at %08X (%u bytes) is not in guest memory",
                      pointer, size);
    }
    const uint32_t descriptor = ParseEffectsImage(image, "from memory", guest::Arg(context, 3));
    // The descriptor address is optional; zero means that the caller does not want it.
    if (guest::Arg(context, 4) != 0) {
        guest::Write32(guest::Arg(context, 4), descriptor);
    }
    guest::Return(context, DS_OK, 5);
}

// Zeroes a 64-byte record for the guest; a null address is accepted and skipped.
void HookClearRecord(X86Context& context, uint8_t*) {
    const uint32_t record = guest::Arg(context, 1);
    if (record != 0) {
        guest::FillBytes(record, 0, 64);
    }
    guest::Return(context, DS_OK, 3);
}

} // namespace dsound
