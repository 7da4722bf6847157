#include "host/d3d12/command_memory.h"

#include <cstdlib>
#include <cstring>

namespace host::d3d12 {

namespace {

// Every block starts with a header of one step: its size class (CLASSES for a system block) and
// the usable size, so that a reallocation knows how much to copy.
struct Header {
    size_t sizeClass;
    size_t size;
};
constexpr size_t HEADER = 64;
static_assert(sizeof(Header) <= HEADER);

Header* HeaderOf(void* block) {
    return reinterpret_cast<Header*>(static_cast<char*>(block) - HEADER);
}

} // namespace

CommandMemory::~CommandMemory() {
    for (std::vector<void*>& list : m_free) {
        for (void* raw : list) {
            std::free(raw);
        }
    }
}

void* CommandMemory::Allocate(size_t size, size_t alignment) {
    if (alignment > HEADER) {
        return nullptr; // the driver asks for at most 64 bytes of alignment
    }
    const size_t size_class = size == 0 ? 0 : (size - 1) / STEP;
    void* raw = nullptr;
    if (size_class < CLASSES) {
        {
            std::lock_guard guard(m_lock);
            std::vector<void*>& list = m_free[size_class];
            if (!list.empty()) {
                raw = list.back();
                list.pop_back();
            }
        }
        if (!raw) {
            raw = std::aligned_alloc(HEADER, HEADER + (size_class + 1) * STEP);
        }
    } else {
        raw = std::aligned_alloc(HEADER, HEADER + (size + HEADER - 1) / HEADER * HEADER);
    }
    if (!raw) {
        return nullptr;
    }
    auto* header = static_cast<Header*>(raw);
    header->sizeClass = size_class < CLASSES ? size_class : CLASSES;
    header->size = size;
    return static_cast<char*>(raw) + HEADER;
}

void* CommandMemory::Reallocate(void* block, size_t size, size_t alignment) {
    if (!block) {
        return Allocate(size, alignment);
    }
    if (size == 0) {
        Free(block);
        return nullptr;
    }
    void* moved = Allocate(size, alignment);
    if (moved) {
        std::memcpy(moved, block, std::min(size, HeaderOf(block)->size));
        Free(block);
    }
    return moved;
}

void CommandMemory::Free(void* block) {
    if (!block) {
        return;
    }
    Header* header = HeaderOf(block);
    if (header->sizeClass >= CLASSES) {
        std::free(header);
        return;
    }
    std::lock_guard guard(m_lock);
    m_free[header->sizeClass].push_back(header);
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
