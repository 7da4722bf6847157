#pragma once

// A committed resource: a buffer or a texture with its own memory. Upload and read-back
// buffers stay mapped for their whole life.

#include <memory>

#include "host/d3d12/types.h"

namespace host::d3d12 {

struct ResourceImpl;

class Resource {
public:
    explicit Resource(std::unique_ptr<ResourceImpl> impl);
    ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    const ResourceDesc& GetDesc() const;
    // Buffers only; 0 for a texture.
    uint64_t GetGPUVirtualAddress() const;
    // The CPU address of an upload or read-back buffer; null otherwise.
    void* Map() const;

    ResourceImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<ResourceImpl> m_impl;
};

} // namespace host::d3d12
