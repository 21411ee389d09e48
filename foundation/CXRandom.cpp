/*
 * Keeps one generator state for the whole process and advances it by one step per 32-bit draw,
 * under a spin lock. The wider, ranged, floating-point and buffer forms are built on that single
 * draw, so they hold no lock of their own, and draws by other threads can fall between theirs.
 * Seeding mixes a 64-bit value into the state, and the first draw does so by itself if nobody has.
 */
#include "foundation/CXRandom.h"

#include "foundation/CXSpinLock.h"
#include "foundation/CXTime.h"

namespace {

constexpr uint32_t kDefaultX = 123456789;
constexpr uint32_t kDefaultY = 362436069;
constexpr uint32_t kDefaultZ = 521288629;
constexpr uint32_t kDefaultW = 88675123;

uint32_t s_CXRandomSeedX = kDefaultX;
uint32_t s_CXRandomSeedY = kDefaultY;
uint32_t s_CXRandomSeedZ = kDefaultZ;
uint32_t s_CXRandomSeedW = kDefaultW;
bool s_bHasBeenSeeded = false;
constinit CXSpinLock s_spinlock;

// The new x enters y and z, the new y enters w, and w is forced odd so the state is never all zero.
void Mix(uint64_t t)
{
    // The caller must hold s_spinlock. An all-zero state would make every later draw zero, which
    // the odd w rules out.
    s_CXRandomSeedX ^= static_cast<uint32_t>(t);
    s_CXRandomSeedY ^= static_cast<uint32_t>(t >> 32) ^ s_CXRandomSeedX;
    s_CXRandomSeedZ ^= static_cast<uint32_t>(t >> 16) ^ s_CXRandomSeedX;
    s_CXRandomSeedW = (s_CXRandomSeedW ^ s_CXRandomSeedY) | 1;
}

} // namespace

void CXRandom::Seed()
{
    CXScopeLock<CXSpinLock> guard(s_spinlock);
    // Unlike Seed(value), this keeps the current state and stirs the time into it.
    Mix(static_cast<uint64_t>(CXTime::GetTimestamp()));
    s_bHasBeenSeeded = true;
}

void CXRandom::Seed(unsigned long long value)
{
    CXScopeLock<CXSpinLock> guard(s_spinlock);
    s_CXRandomSeedX = kDefaultX;
    s_CXRandomSeedY = kDefaultY;
    s_CXRandomSeedZ = kDefaultZ;
    s_CXRandomSeedW = kDefaultW;
    Mix(value);
    s_bHasBeenSeeded = true;
}

uint32_t CXRandom::GetInt()
{
    CXScopeLock<CXSpinLock> guard(s_spinlock);
    if (!s_bHasBeenSeeded) {
        // Mix is called directly because the lock is already held here and Seed() would take it
        // again.
        Mix(static_cast<uint64_t>(CXTime::GetTimestamp()));
        s_bHasBeenSeeded = true;
    }
    uint32_t t = s_CXRandomSeedX ^ (s_CXRandomSeedX << 11);
    s_CXRandomSeedX = s_CXRandomSeedY;
    s_CXRandomSeedY = s_CXRandomSeedZ;
    s_CXRandomSeedZ = s_CXRandomSeedW;
    s_CXRandomSeedW = s_CXRandomSeedW ^ (s_CXRandomSeedW >> 19) ^ t ^ (t >> 8);
    return s_CXRandomSeedW;
}

uint64_t CXRandom::GetInt64()
{
    // Separate statements fix the order of the draws, which a reproducible sequence depends on.
    uint64_t a = GetInt();
    uint64_t b = GetInt();
    uint64_t c = GetInt();
    return ((b << 32) | a) ^ (c << 16);
}

int CXRandom::GetInt(int low, int high)
{
    if (!(low < high))
        return low;
    // Unsigned subtraction gives the right span even when high - low overflows an int. For [-10,
    // 10) it is 20, and a remainder of 15 wraps round to 5.
    uint32_t span = static_cast<uint32_t>(high) - static_cast<uint32_t>(low);
    return static_cast<int>(static_cast<uint32_t>(low) + GetInt() % span);
}

float CXRandom::GetFloat(float low, float high)
{
    // A double holds each 32-bit draw exactly. Dividing by the largest draw lets the result reach
    // high.
    double r = GetInt();
    return static_cast<float>(static_cast<double>(low) + r * (static_cast<double>(high) - low) / 4294967295.0);
}

void CXRandom::FillBuffer(char* buffer, unsigned long count)
{
    // The tail takes one draw per byte, from the back: for 6 bytes, buffer[5], then buffer[4],
    // then one draw for the first four.
    while (count % 4 != 0) {
        buffer[count - 1] = static_cast<char>(GetInt() & 0xFF);
        --count;
    }
    for (unsigned long i = 0; i < count; i += 4) {
        uint32_t v = GetInt();
        buffer[i] = static_cast<char>(v >> 24);
        buffer[i + 1] = static_cast<char>(v >> 16);
        buffer[i + 2] = static_cast<char>(v >> 8);
        buffer[i + 3] = static_cast<char>(v);
    }
}

void CXRandom::GetStateForTesting(uint32_t state[4])
{
    CXScopeLock<CXSpinLock> guard(s_spinlock);
    state[0] = s_CXRandomSeedX;
    state[1] = s_CXRandomSeedY;
    state[2] = s_CXRandomSeedZ;
    state[3] = s_CXRandomSeedW;
}
