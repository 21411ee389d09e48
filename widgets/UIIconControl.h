// UIIconControl: a custom-drawn control that shows one picture scaled to its box and reports presses,
// drags and clicks on it as posted messages. The picture is a bitmap file the control loads itself
// (SetIcon), a bitmap the caller supplies and keeps (SetIconBitmap), or a platform image
// (SetIconImage); without one, or when the file cannot be loaded, the control paints a light-red box so
// that the missing picture shows.
//
// Messages: "UIIconControl::mousedown" on every press, "UIIconControl::drag" on every drag event that
// lies 9 points or more (by the integer length estimate) from the press, and "click" on a release
// inside the control (also after drags; a release outside sends nothing). Each is a
// CXMessageNativeEvent with the press point as anchor and the event's point as mouse point, posted to
// the control itself for the next idle tick (never during tracking), so it goes up the element tree
// from there; a control that dies first drops them.
//
// Transparent (no background of its own), never keyboard focus, no activation messages. Main thread
// only; SetIcon off the main thread is reported and done all the same.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"
#include "ui/CXImage.h"
#include "ui/UICustomControl.h"

#include <cstdint>

class CXBitmap;
class UIBitmap;

class UIIconControl : public UICustomControl {
public:
    enum RenderModeEnum : int32_t {
        kRenderModeScaled = 0,
        kRenderModeTiled = 1,
    };

    UIIconControl();
    ~UIIconControl() override;

    // --- Element and custom-control operations ---
    void VirtualSizeChanged() override;
    void Draw(CageGraf* graf) override;
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;
    CageRegion GetControlRegion(RegionEnum kind) const override;
    // An image to a screen reader, named by the element's title when it has one.
    bool DescribeAccessible(CageAccessibleDescription& description) const override;

    // --- The picture ---
    // Loads a "bmp" or "raw" file (by its extension); anything else leaves no picture.
    void SetIcon(const CXFilePath& path);
    // The file's picture into loaded (by its extension); a file that does not open or decode leaves
    // it empty. The icon bar loads its pictures the same way.
    static void LoadIconFile(const CXFilePath& path, CXBitmap& loaded);
    // The caller keeps the bitmap alive while the control shows it; null shows the placeholder.
    void SetIconBitmap(UIBitmap* bitmap);
    void SetIconImage(const CXAutoReference<CXImage>& image);
    CXAutoReference<CXImage> GetIconImage() const;
    // How an image is drawn (bitmaps are always scaled).
    void SetRenderMode(RenderModeEnum mode);
    RenderModeEnum GetRenderMode() const { return m_renderMode; }
    // The picture's own size in pixels; 0 x 0 without one.
    void GetSize(unsigned int& width, unsigned int& height) const;

    UIBitmap* GetIconBitmap() const { return m_bitmap; }
    bool OwnsIconBitmap() const { return m_ownsBitmap; }

private:
    void DeleteOwnedBitmap();
    void Post(const char* name, const Vector2i& point, const KeyboardModifiers& modifiers);

    CXAutoReference<CXImage> m_image;
    UIBitmap* m_bitmap = nullptr;
    bool m_ownsBitmap = false;
    CXString m_clickMessage;
    RenderModeEnum m_renderMode = kRenderModeScaled;
    Vector2i m_pressPoint;
};
