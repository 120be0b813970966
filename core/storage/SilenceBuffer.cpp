#include "core/storage/SilenceBuffer.h"

#include "platform/foundation/Log.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

const float* makeSilenceBuffer() {
    // Anonymous pages read as zeros and share the kernel's zero page, so the buffer costs no
    // memory; PROT_READ makes any write fault.
    const std::size_t bytes = std::size_t(OrvelSilenceBufferFloats) * sizeof(float);
    void* p = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED)
        return static_cast<const float*>(p);
    fnd::Log("Silence buffer: mmap failed (%d); using a static buffer", errno);
    static const float fallback[OrvelSilenceBufferFloats] = {};
    return fallback;
}

} // namespace

const float* OrvelSilenceBuffer() {
    static const float* const buffer = makeSilenceBuffer();
    return buffer;
}
