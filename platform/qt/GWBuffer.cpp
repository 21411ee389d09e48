#include "platform/qt/GWBuffer.h"

#include "foundation/CXDebug.h"
#include "platform/qt/CageBitmapContext_qt.h"

#include <cstdlib>
#include <limits>

namespace {

// Blocks above this are refused rather than attempted: an offscreen buffer is a few screens at most.
constexpr uint64_t kMaxBufferBytes = uint64_t(1) << 30;

} // namespace

void GBuffer::Blit(GBuffer& /*target*/, const Box2i& /*sourceBox*/, const Box2i& /*targetBox*/)
{
    CXDebugBreak("GBuffer::Blit> not implemented");
}

GWBuffer::~GWBuffer() { DestroyBuffer(); }

void GWBuffer::CreateBuffer(const Box2i& box)
{
    DestroyBuffer();
    if (box.IsFlaggedEmpty() || box.bottom < box.top || box.right < box.left)
        return;
    const uint64_t width = static_cast<uint64_t>(static_cast<int64_t>(box.right) - box.left);
    const uint64_t height = static_cast<uint64_t>(static_cast<int64_t>(box.bottom) - box.top);
    // The platform image takes int sizes and an int row length.
    if (width > static_cast<uint64_t>(std::numeric_limits<int>::max() / 4) ||
        height > static_cast<uint64_t>(std::numeric_limits<int>::max()) || width * height * 4 > kMaxBufferBytes) {
        CXDebugBreak("GWBuffer::CreateBuffer> size too large (%llu x %llu)", static_cast<unsigned long long>(width),
                     static_cast<unsigned long long>(height));
        return;
    }
    // calloc(0) may answer null or a unique block; one byte keeps "has a block" meaningful.
    const size_t bytes = static_cast<size_t>(width * height * 4);
    m_pixels = static_cast<uint8_t*>(calloc(bytes ? bytes : 1, 1));
    if (!m_pixels) {
        CXDebugBreak("GWBuffer::CreateBuffer> out of memory (%llu bytes)", static_cast<unsigned long long>(bytes));
        return;
    }
    m_width = static_cast<uint32_t>(width);
    m_height = static_cast<uint32_t>(height);
    if (width > 0 && height > 0)
        m_context = new CageBitmapContext(m_pixels, static_cast<int>(width), static_cast<int>(height));
}

void GWBuffer::DestroyBuffer()
{
    // The pixels are freed whenever there are any, context or not: a zero-sized block has no context
    // and would otherwise stay allocated until the next CreateBuffer leaked it.
    delete m_context;
    m_context = nullptr;
    free(m_pixels);
    m_pixels = nullptr;
    m_width = 0;
    m_height = 0;
}

void GWBuffer::Flush()
{
    // A QImage paints straight into the pixels; nothing is held back.
}
