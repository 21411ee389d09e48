// GBuffer and GWBuffer: offscreen pixel buffers that a drawing context can paint into without a
// window. GWBuffer owns a block of 32-bit pixels and a platform bitmap context over it; the custom
// controls' measuring context keeps one of 32 x 32.
//
// Pixel layout: one 32-bit word per pixel in host order, blue in bits 0-7, green in 8-15, red in
// 16-23 and bits 24-31 0xFF once painted (no alpha: the platform's opaque RGB format), rows packed
// (row bytes = width * 4). A new block is all zero.
//
// A buffer is with pixels after a successful CreateBuffer and without after construction and
// DestroyBuffer. A drawing context made over the buffer's context must not outlive the pixels, and
// must not be used after the buffer is destroyed or re-created. Main thread only.
#pragma once

#include "foundation/Box2.h"

#include <cstdint>

// The platform bitmap context of a buffer, opaque outside platform/qt (see CageBitmapContext_qt.h).
class CageBitmapContext;

class GBuffer {
public:
    GBuffer() = default;
    virtual ~GBuffer() = default;
    GBuffer(const GBuffer&) = delete;
    GBuffer& operator=(const GBuffer&) = delete;

    virtual CageBitmapContext* GetCGContextRef() = 0;

    // Copying between buffers is not provided: it reports and copies nothing.
    void Blit(GBuffer& target, const Box2i& sourceBox, const Box2i& targetBox);
};

class GWBuffer : public GBuffer {
public:
    GWBuffer() = default;
    ~GWBuffer() override;

    // Null without pixels, and for a zero-sized block (the platform makes no context for it).
    CageBitmapContext* GetCGContextRef() override { return m_context; }
    // Replaces any pixels by a new zeroed block the size of the box, with a context over it. A box
    // flagged empty or inverted leaves the buffer without pixels; a zero width or height gives a
    // zero-sized block without a context. A size whose block would not fit in memory is refused the
    // same way (reported).
    virtual void CreateBuffer(const Box2i& box);
    // Releases the context and frees the pixels.
    virtual void DestroyBuffer();
    // A caller brackets its drawing with these; they do nothing here.
    virtual void BeginDrawing() {}
    virtual void EndDrawing() {}
    // Finishes painting into the pixels that is still pending.
    virtual void Flush();

    uint8_t* GetBaseAddress() const { return m_pixels; }
    uint32_t GetRowBytes() const { return m_width * 4; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint8_t* m_pixels = nullptr;
    CageBitmapContext* m_context = nullptr;
};
