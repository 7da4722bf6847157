/*
 * Recycles host memory by size class, using a header hidden in front of each block to tell Free
 * where it belongs. Allocate pops from the user thread's unlocked lists and, when a class is
 * empty, refills through TakeForeign; other threads work on the locked foreign lists. Reallocate
 * is built from Allocate and Free, and the Vulkan callbacks forward to these three through the
 * user pointer. Claim must run before a new thread takes over the unlocked lists.
 */
#include "host/d3d12/command_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace host::d3d12 {

// Every block starts with a header of one step: its size class (CLASSES for a system block), the
// usable size, so that a reallocation knows how much to copy, and the next free block of its list.
struct CommandMemory::Header {
    size_t sizeClass;
    size_t size;
    Header* next;
};

namespace {

constexpr size_t HEADER = 64;

void* BlockOf(void* header) {
    return static_cast<char*>(header) + HEADER;
}

} // namespace

CommandMemory::CommandMemory() {
    static_assert(sizeof(Header) <= HEADER);
    Claim();
}

// Frees just the blocks waiting on the lists; one the driver still holds is on neither, and
// freeing it later would touch a destroyed object.
CommandMemory::~CommandMemory() {
    for (Header** lists : {m_free, m_foreign}) {
        for (size_t i = 0; i < CLASSES; ++i) {
            for (Header* header = lists[i]; header != nullptr;) {
                Header* next = header->next;
                std::free(header);
                header = next;
            }
        }
    }
}

void CommandMemory::Claim() {
    m_user.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CommandMemory::TakeForeign() {
    std::lock_guard guard(m_lock);
    for (size_t i = 0; i < CLASSES; ++i) {
        while (Header* header = m_foreign[i]) {
            m_foreign[i] = header->next;
            header->next = m_free[i];
            m_free[i] = header;
        }
    }
    // Cleared under the lock that Free holds when setting it, so a block added afterwards raises
    // the flag again.
    m_has_foreign.store(false, std::memory_order_relaxed);
}

void* CommandMemory::Allocate(size_t size, size_t alignment) {
    if (alignment > HEADER) {
        return nullptr; // the driver asks for at most 64 bytes of alignment
    }
    // Sizes 1 to 64 give class 0, 65 gives 1 and 4096 gives 63; 4097 gives 64, which is past the
    // lists.
    const size_t size_class = size == 0 ? 0 : (size - 1) / STEP;
    Header* header = nullptr;
    if (size_class < CLASSES) {
        if (OnUserThread()) {
            // A stale false here costs only a fresh allocation; the foreign block stays listed for
            // a later call.
            if (!m_free[size_class] && m_has_foreign.load(std::memory_order_relaxed)) {
                TakeForeign();
            }
            header = m_free[size_class];
            if (header) {
                m_free[size_class] = header->next;
            }
        } else {
            std::lock_guard guard(m_lock);
            header = m_foreign[size_class];
            if (header) {
                m_foreign[size_class] = header->next;
            }
        }
        if (!header) {
            // Rounded up to the full class so that a recycled block fits every size in it: 70
            // bytes take 64 + 128.
            header =
                static_cast<Header*>(std::aligned_alloc(HEADER, HEADER + (size_class + 1) * STEP));
        }
    } else {
        header = static_cast<Header*>(
            std::aligned_alloc(HEADER, HEADER + (size + HEADER - 1) / HEADER * HEADER));
    }
    if (!header) {
        return nullptr;
    }
    header->sizeClass = std::min(size_class, CLASSES);
    header->size = size;
    header->next = nullptr;
    return BlockOf(header);
}

void* CommandMemory::Reallocate(void* block, size_t size, size_t alignment) {
    if (!block) {
        return Allocate(size, alignment);
    }
    if (size == 0) {
        Free(block);
        return nullptr;
    }
    // The old block is released only after a successful copy, so on failure the caller still owns
    // it intact.
    void* moved = Allocate(size, alignment);
    if (moved) {
        const auto* header = reinterpret_cast<const Header*>(static_cast<char*>(block) - HEADER);
        std::memcpy(moved, block, std::min(size, header->size));
        Free(block);
    }
    return moved;
}

void CommandMemory::Free(void* block) {
    if (!block) {
        return;
    }
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(block) - HEADER);
    const size_t size_class = header->sizeClass;
    if (size_class >= CLASSES) {
        std::free(header);
        return;
    }
    if (OnUserThread()) {
        header->next = m_free[size_class];
        m_free[size_class] = header;
        return;
    }
    std::lock_guard guard(m_lock);
    header->next = m_foreign[size_class];
    m_foreign[size_class] = header;
    m_has_foreign.store(true, std::memory_order_relaxed);
}

void* VKAPI_CALL CommandMemory::AllocateCallback(void* user, size_t size, size_t alignment,
                                                 VkSystemAllocationScope) {
    return static_cast<CommandMemory*>(user)->Allocate(size, alignment);
}

void* VKAPI_CALL CommandMemory::ReallocateCallback(void* user, void* block, size_t size,
                                                   size_t alignment, VkSystemAllocationScope) {
    return static_cast<CommandMemory*>(user)->Reallocate(block, size, alignment);
}

void VKAPI_CALL CommandMemory::FreeCallback(void* user, void* block) {
    static_cast<CommandMemory*>(user)->Free(block);
}

} // namespace host::d3d12
