/*
 * Converts a packed pixel in three steps: undo the source byte order, carry four channels across
 * one by one, and apply the destination byte order. The same ApplyOrder serves both ends, because
 * a byte swap undoes itself. Convert only reads the two layouts stored by the setters, so one
 * converter can be used for many pixels.
 */
#include "ui/PixelConverter.h"

namespace {

// Widths above 8 count as 8 and shifts of 32 or more place nothing, so no shift is ever out of range.
uint32_t ChannelBits(uint32_t bits) { return bits > 8 ? 8 : bits; }

unsigned int ApplyOrder(PixelConverter::EndianFormat order, unsigned int pixel)
{
    switch (order) {
    case PixelConverter::kEndian16Host:
        return pixel & 0xFFFFu;
    case PixelConverter::kEndian16Swapped:
        // Only the low half takes part: 0xABCD1234 becomes 0x3412.
        return ((pixel & 0xFFu) << 8) | ((pixel >> 8) & 0xFFu);
    case PixelConverter::kEndian32Swapped:
        return __builtin_bswap32(pixel);
    default:
        return pixel;
    }
}

void SetSide(SubPixel* side, unsigned int s0, unsigned int b0, unsigned int s1, unsigned int b1, unsigned int s2,
             unsigned int b2, unsigned int s3, unsigned int b3)
{
    side[0] = {s0, b0};
    side[1] = {s1, b1};
    side[2] = {s2, b2};
    side[3] = {s3, b3};
}

} // namespace

unsigned int SubPixel::IntToPixel(unsigned int value) const
{
    if (shift >= 32)
        return 0;
    // The value is narrowed before it is placed, so it can't spill into the channel below. With 5
    // bits at shift 11, 0xFF becomes 0x1F and then 0xF800. A width of 0 shifts all 8 bits out and
    // gives 0.
    return ((value & 0xFFu) >> (8 - ChannelBits(bits))) << shift;
}

unsigned int SubPixel::PixelToInt(unsigned int pixel) const
{
    if (shift >= 32)
        return 0;
    const uint32_t width = ChannelBits(bits);
    const uint32_t mask = (1u << width) - 1;
    // A full 5-bit channel, 0x1F, reads back as 0xF8 and not 0xFF.
    return ((pixel >> shift) & mask) << (8 - width);
}

void PixelConverter::SetSource(EndianFormat order, unsigned int shift0, unsigned int bits0, unsigned int shift1,
                               unsigned int bits1, unsigned int shift2, unsigned int bits2, unsigned int shift3,
                               unsigned int bits3)
{
    m_sourceOrder = order;
    SetSide(m_source, shift0, bits0, shift1, bits1, shift2, bits2, shift3, bits3);
}

void PixelConverter::SetDestination(EndianFormat order, unsigned int shift0, unsigned int bits0,
                                    unsigned int shift1, unsigned int bits1, unsigned int shift2,
                                    unsigned int bits2, unsigned int shift3, unsigned int bits3)
{
    m_destinationOrder = order;
    SetSide(m_destination, shift0, bits0, shift1, bits1, shift2, bits2, shift3, bits3);
}

unsigned int PixelConverter::Convert(unsigned int pixel) const
{
    const unsigned int source = ApplyOrder(m_sourceOrder, pixel);
    unsigned int result = 0;
    for (int i = 0; i < 4; ++i)
        result |= m_destination[i].IntToPixel(m_source[i].PixelToInt(source));
    return ApplyOrder(m_destinationOrder, result);
}
