#include "ui/UIBitmap.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "streams/CXStreamFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A scratch folder with BMP files of one pixel each, removed with the fixture.
class BitmapCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = CXTestTemporaryPattern("uibitmap-test-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        UIBitmap::UnloadUIBitmaps();
    }
    void TearDown() override
    {
        UIBitmap::UnloadUIBitmaps();
        for (const std::string& file : m_files)
            unlink(file.c_str());
        rmdir(m_folder.c_str());
    }

    // Writes a 1 x 1 BMP of the format-0 colour; answers its path.
    std::string WriteBitmap(const std::string& name, uint32_t color)
    {
        std::string path = m_folder + "/" + name;
        CXBitmap bitmap;
        EXPECT_EQ(bitmap.Create(1, 1), CXResultCode::OK);
        bitmap.SetPixel(0, 0, color);
        CXStreamFile file;
        EXPECT_TRUE(file.Open(path.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE |
                                                CXStreamFile::OPEN_TRUNCATE));
        EXPECT_EQ(bitmap.WriteBitmap(file, true), CXResultCode::OK);
        file.Close();
        m_files.push_back(path);
        return path;
    }
    std::string Missing(const std::string& name) { return m_folder + "/" + name; }

    std::string m_folder;
    std::vector<std::string> m_files;
};

CXAutoReference<UIBitmap> Load(const std::string& path) { return UIBitmap::LoadUIBitmap(CXFilePath(path.c_str())); }

} // namespace

TEST(UIBitmapTest, PixelsAreKeptWithTheirBytesReversed)
{
    CXBitmap source;
    ASSERT_EQ(source.Create(2, 1), CXResultCode::OK);
    source.SetPixel(0, 0, 0x80112233); // red 0x33, green 0x22, blue 0x11, alpha 0x80
    source.SetPixel(1, 0, 0xFF0000FF);
    UIBitmap bitmap;
    EXPECT_FALSE(bitmap.Exists());
    ASSERT_EQ(bitmap.LoadBitmap(source), CXResultCode::OK);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x33221180u);
    EXPECT_EQ(bitmap.GetPixel(1, 0), 0xFF0000FFu);
    EXPECT_EQ(bitmap.GetPixelFormat(), CXBitmap::kPixelFormatRGBA); // the bitmap part stays format 0
    bitmap.AdjustCXBitmapForUIBitmap();
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x80112233u);
    EXPECT_EQ(source.GetPixel(0, 0), 0x80112233u); // the source is untouched

    CXBitmap empty;
    EXPECT_EQ(bitmap.LoadBitmap(empty), CXResultCode::ParamErr);
    EXPECT_EQ(bitmap.GetMessageTargetID(), CXString("UIBitmap"));
}

TEST(UIBitmapTest, SizeIsTheSizeAskedFor)
{
    CXBitmap source;
    source.SetMode(2);
    ASSERT_EQ(source.Create(10, 3), CXResultCode::OK);
    UIBitmap bitmap;
    unsigned width = 7;
    unsigned height = 7;
    bitmap.GetSize(width, height);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
    EXPECT_EQ(bitmap.GetRowBytes(), 0u);
    ASSERT_EQ(bitmap.LoadBitmap(source), CXResultCode::OK);
    bitmap.GetSize(width, height);
    EXPECT_EQ(width, 10u);
    EXPECT_EQ(height, 3u);
    EXPECT_EQ(bitmap.GetRowBytes(), 64u); // a 16 x 4 buffer
    bitmap.Clear();
    EXPECT_FALSE(bitmap.Exists());
    bitmap.GetSize(width, height);
    EXPECT_EQ(width, 0u);
}

TEST(UIBitmapTest, CastFromItsBitmapPart)
{
    CXDebugCapture capture;
    EXPECT_EQ(UIBitmap::CastFrom(nullptr), nullptr);
    auto bitmap = CXAutoReference<UIBitmap>::SwallowNew(new UIBitmap);
    KeyedObject* part = static_cast<CXBitmap*>(bitmap.Get());
    EXPECT_EQ(UIBitmap::CastFrom(part), bitmap.Get());
    EXPECT_TRUE(capture.Breaks().empty());
    // A bitmap that is no interface bitmap is refused, not taken for one.
    CXBitmap plain;
    EXPECT_EQ(UIBitmap::CastFrom(&plain), nullptr);
    EXPECT_TRUE(capture.HasBreak("cx_safe_cast<> failed"));
}

TEST_F(BitmapCacheTest, RequestsForOnePathShareOneBitmap)
{
    std::string path = WriteBitmap("a.bmp", 0xFF336699);
    CXAutoReference<UIBitmap> first = Load(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetPixel(0, 0), 0x996633FFu);
    // The file is read once: changed or gone, the cached bitmap still answers.
    unlink(path.c_str());
    CXAutoReference<UIBitmap> second = Load(path);
    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_EQ(UIBitmap::GetCacheTimeForTesting(), 2u);
}

TEST_F(BitmapCacheTest, FailedLoadsAnswerNullAndAreRetried)
{
    EXPECT_FALSE(Load(Missing("gone.bmp")));
    EXPECT_EQ(UIBitmap::GetCacheEntryCountForTesting(), 1u);
    std::string wrongKind = WriteBitmap("picture.png", 0xFF000000);
    EXPECT_FALSE(Load(wrongKind)); // only "bmp" and "raw" load
    std::string later = WriteBitmap("gone.bmp", 0xFF0000FF);
    EXPECT_TRUE(Load(later)); // the failed entry loads once the file is there
    EXPECT_EQ(UIBitmap::GetCacheEntryCountForTesting(), 2u);
}

TEST_F(BitmapCacheTest, TheSweepDropsBitmapsNotAskedForIn64Requests)
{
    std::string a = WriteBitmap("a.bmp", 0xFF0000FF);
    std::string b = WriteBitmap("b.bmp", 0xFF00FF00);
    std::string c = WriteBitmap("c.bmp", 0xFFFF0000);
    std::string held = WriteBitmap("held.bmp", 0xFFFFFFFF);
    EXPECT_TRUE(Load(a)); // request 0; nobody keeps it
    CXAutoReference<UIBitmap> keep = Load(held); // request 1; kept by the test
    ASSERT_TRUE(keep);
    // Requests 2 to 62 for a missing file: they never sweep.
    for (int i = 2; i <= 62; ++i)
        EXPECT_FALSE(Load(Missing("missing.bmp")));
    // A new bitmap at request 63 sweeps, but "a" is only 63 requests old.
    EXPECT_TRUE(Load(b));
    EXPECT_EQ(UIBitmap::GetCacheEntryCountForTesting(), 4u);
    // At request 64 "a" is 64 requests old: this load of a new bitmap removes it. The held bitmap
    // would stay however old it is; the missing file's entry is still young.
    EXPECT_TRUE(Load(c));
    EXPECT_EQ(UIBitmap::GetCacheEntryCountForTesting(), 4u);
    // Request 65 loads "a" afresh; "held" (64 requests old) stays because the test holds it.
    EXPECT_TRUE(Load(a));
    EXPECT_EQ(UIBitmap::GetCacheEntryCountForTesting(), 5u);
    // Without the test's reference and 64 requests later, the next load of a new bitmap removes every
    // entry but the ones just asked for, the failed one included.
    keep.Clear();
    for (int i = 0; i < 70; ++i)
        (void)Load(b);
    std::string d = WriteBitmap("d.bmp", 0xFF000000);
    EXPECT_TRUE(Load(d));
    EXPECT_EQ(UIBitmap::GetCacheEntryCountForTesting(), 2u); // b (just asked for) and d
}

TEST_F(BitmapCacheTest, UnloadResetsTheCounterAndLeavesHeldBitmapsUsable)
{
    std::string a = WriteBitmap("a.bmp", 0xFF0000FF);
    CXAutoReference<UIBitmap> kept = Load(a);
    ASSERT_TRUE(kept);
    UIBitmap::UnloadUIBitmaps();
    EXPECT_EQ(UIBitmap::GetCacheTimeForTesting(), 0u);
    EXPECT_EQ(UIBitmap::GetCacheEntryCountForTesting(), 0u);
    EXPECT_EQ(kept->GetReferenceCount(), 1);
    EXPECT_EQ(kept->GetPixel(0, 0), 0xFF0000FFu);
    EXPECT_NE(Load(a).Get(), kept.Get()); // a fresh load
}

TEST_F(BitmapCacheTest, ConcurrentLoadsFromTwoThreads)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i)
        paths.push_back(WriteBitmap("p" + std::to_string(i) + ".bmp", 0xFF000000u + static_cast<uint32_t>(i)));
    std::vector<const UIBitmap*> seen[2];
    auto work = [&](int side) {
        for (int round = 0; round < 200; ++round) {
            const std::string& path = paths[static_cast<size_t>((round * 3 + side) % 8)];
            CXAutoReference<UIBitmap> bitmap = Load(path);
            if (!bitmap || bitmap->GetPixel(0, 0) == 0)
                seen[side].push_back(nullptr);
        }
        // Every path once more, kept: the same object for both threads.
        for (const std::string& path : paths)
            seen[side].push_back(Load(path).Get());
    };
    std::thread one(work, 0);
    std::thread two(work, 1);
    one.join();
    two.join();
    ASSERT_EQ(seen[0].size(), paths.size());
    ASSERT_EQ(seen[1].size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_NE(seen[0][i], nullptr);
        EXPECT_EQ(seen[0][i], seen[1][i]) << paths[i];
    }
    EXPECT_EQ(UIBitmap::GetCacheTimeForTesting(), 2u * (200 + 8));
}
