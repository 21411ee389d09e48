// CXRandom: the process-wide pseudo-random generator, Marsaglia's xorshift128 with 32-bit output
// behind one spin lock, seeded from the wall clock at framework start or on first use.
//
// It is predictable by design (Seed(value) restarts a reproducible sequence): names that must not be
// guessed by another local user take their randomness from the kernel instead.
#pragma once

#include <cstdint>

class CXRandom {
public:
    CXRandom() = delete;

    // Mixes the current wall-clock time into the state.
    static void Seed();
    // Resets the state to the defaults and mixes value in.
    static void Seed(unsigned long long value);
    static uint32_t GetInt();
    // ((b << 32) | a) ^ (c << 16) of three draws a, b, c.
    static uint64_t GetInt64();
    // In [low, high); low, without drawing, when high is not above low.
    static int GetInt(int low, int high);
    // In [low, high]; both ends can occur.
    static float GetFloat(float low, float high);
    static void FillBuffer(char* buffer, unsigned long count);

    // The four state words, for tests.
    static void GetStateForTesting(uint32_t state[4]);
};
