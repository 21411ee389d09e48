#include "ui/UIBitmap.h"

#include "foundation/CXSafeCast.h"
#include "foundation/CXSpinLock.h"
#include "streams/CXStreamFile.h"

#include <map>
#include <string>

namespace {

struct CacheEntry {
    // The request counter's value at the entry's last request.
    uint32_t stamp = 0;
    // Null while the file did not load.
    CXAutoReference<UIBitmap> bitmap;
};

// One entry per path asked for, ordered by the path text.
struct BitmapCache {
    CXSpinLock lock;
    std::map<std::string, CacheEntry> entries;
    uint32_t time = 0;
};

BitmapCache& Cache()
{
    // Never destroyed: bitmaps held by the cache would otherwise die during static destruction, after
    // the message and safe-pointer bookkeeping they unregister from may already be gone.
    static BitmapCache* s_cache = new BitmapCache;
    return *s_cache;
}

// Removes, in path order, every entry not asked for in the last kCacheKeepRequests requests whose
// bitmap failed to load or is held by no one but the cache. Under the cache lock.
void Sweep(BitmapCache& cache)
{
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
        // Unsigned difference: the age stays right when the counter wraps.
        const bool old = cache.time - it->second.stamp > UIBitmap::kCacheKeepRequests;
        const CXAutoReference<UIBitmap>& bitmap = it->second.bitmap;
        if (old && (!bitmap || bitmap->GetReferenceCount() == 1))
            it = cache.entries.erase(it);
        else
            ++it;
    }
}

} // namespace

UIBitmap::~UIBitmap()
{
    RemoveAllKeys();
    Destroy();
}

CXResultCode UIBitmap::LoadBitmap(const CXBitmap& source)
{
    if (!source.Exists())
        return CXResultCode::ParamErr;
    CXBitmap::operator=(source);
    // A copy that failed left no pixels, which Exists shows; reversing nothing is harmless.
    Reformat(3, 2, 1, 0);
    return CXResultCode::OK;
}

void UIBitmap::AdjustCXBitmapForUIBitmap() { Reformat(3, 2, 1, 0); }

void UIBitmap::Clear() { Destroy(); }

bool UIBitmap::Exists() const { return CXBitmap::Exists(); }

void UIBitmap::GetSize(unsigned int& width, unsigned int& height) const
{
    if (!Exists()) {
        width = 0;
        height = 0;
        return;
    }
    GetOriginalSize(width, height);
}

uint32_t UIBitmap::GetRowBytes() const { return Exists() ? CXBitmap::GetRowBytes() : 0; }

const uint8_t* UIBitmap::GetBaseAddress() const { return CXBitmap::GetBaseAddress(); }

CXString UIBitmap::GetMessageTargetID() const { return CXString("UIBitmap"); }

UIBitmap* UIBitmap::CastFrom(KeyedObject* object)
{
    // Checked all the way down to the interface bitmap: a plain CXBitmap is reported and answers null
    // rather than being taken for the bitmap part of an interface bitmap it is not.
    return cx_safe_cast<UIBitmap>(object);
}

CXAutoReference<UIBitmap> UIBitmap::LoadUIBitmap(const CXFilePath& path)
{
    BitmapCache& cache = Cache();
    // Held for the whole request, file read included, and released on every road out.
    CXScopeLock<CXSpinLock> guard(cache.lock);
    CacheEntry& entry = cache.entries[std::string(path.c_str(), path.Length())];
    entry.stamp = cache.time++;
    if (entry.bitmap)
        return entry.bitmap;

    CXStreamFile file;
    if (!file.Open(path.c_str(), CXStreamFile::OPEN_READ))
        return CXAutoReference<UIBitmap>();
    CXBitmap loaded;
    CXString kind = path.GetExtension();
    (void)loaded.LoadStream(file, kind.GetCString()); // a failed load leaves no pixels, tested below
    if (!loaded.Exists())
        return CXAutoReference<UIBitmap>();
    auto bitmap = CXAutoReference<UIBitmap>::SwallowNew(new UIBitmap);
    if (bitmap->LoadBitmap(loaded).IsFailure() || !bitmap->Exists())
        return CXAutoReference<UIBitmap>();

    entry.bitmap = bitmap;
    Sweep(cache);
    return bitmap;
}

void UIBitmap::UnloadUIBitmaps()
{
    BitmapCache& cache = Cache();
    CXScopeLock<CXSpinLock> guard(cache.lock);
    cache.entries.clear();
    cache.time = 0;
}

size_t UIBitmap::GetCacheEntryCountForTesting()
{
    BitmapCache& cache = Cache();
    CXScopeLock<CXSpinLock> guard(cache.lock);
    return cache.entries.size();
}

uint32_t UIBitmap::GetCacheTimeForTesting()
{
    BitmapCache& cache = Cache();
    CXScopeLock<CXSpinLock> guard(cache.lock);
    return cache.time;
}
