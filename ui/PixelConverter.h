// SubPixel and PixelConverter: conversion of one packed pixel between channel layouts, for callers
// that hand pixels to or take them from another layout (16-bit 4444 or 565, 32-bit with the channels
// in another order, either byte order).
//
// A SubPixel is one channel: its lowest bit (shift) and its width (bits, 1 to 8). Channels travel as
// 8-bit values: a narrower channel keeps the top bits of the 8-bit value and, read back, fills the
// low bits with zeros. A PixelConverter maps the four source channels to the four destination
// channels in order; both sides must be set before Convert is used (the constructor sets nothing).
// Plain values, no lock.
#pragma once

#include <cstdint>

struct SubPixel {
    uint32_t shift;
    uint32_t bits;

    // An 8-bit channel value placed into the channel.
    unsigned int IntToPixel(unsigned int value) const;
    // The channel of a pixel as an 8-bit value.
    unsigned int PixelToInt(unsigned int pixel) const;
};

class PixelConverter {
public:
    enum EndianFormat : int32_t {
        kEndian16Host = 0,
        kEndian32Host = 1,
        kEndian16Swapped = 2,
        kEndian32Swapped = 3,
    };

    PixelConverter() {}  // both sides are set by SetSource and SetDestination before use

    void SetSource(EndianFormat order, unsigned int shift0, unsigned int bits0, unsigned int shift1,
                   unsigned int bits1, unsigned int shift2, unsigned int bits2, unsigned int shift3,
                   unsigned int bits3);
    void SetDestination(EndianFormat order, unsigned int shift0, unsigned int bits0, unsigned int shift1,
                        unsigned int bits1, unsigned int shift2, unsigned int bits2, unsigned int shift3,
                        unsigned int bits3);

    unsigned int Convert(unsigned int pixel) const;

private:
    SubPixel m_source[4];
    SubPixel m_destination[4];
    EndianFormat m_sourceOrder;
    EndianFormat m_destinationOrder;
};
