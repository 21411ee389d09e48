/*
 * Shows one picture, or a placeholder box, and reports mouse events on it as posted messages. The
 * three setters each replace whatever was shown: they release an owned bitmap first, then leave at
 * most one of m_bitmap and m_image set, which Draw and GetSize rely on. m_ownsBitmap records
 * whether the control must give up the bitmap's reference. Track remembers the press point, and
 * Post sends it along as the anchor of each message until the next press moves it.
 */
#include "widgets/UIIconControl.h"

#include "concurrency/CXMessagePost.h"
#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "foundation/CXNumeric.h"
#include "foundation/CXTime.h"
#include "streams/CXStreamFile.h"
#include "ui/CXBitmap.h"
#include "ui/CXMessageNativeEvent.h"
#include "ui/CageGraf.h"
#include "ui/UIBitmap.h"

namespace {

const CXColor kPlaceholderColor(0.8f, 0.4f, 0.4f, 1.0f);
const CXColor kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// A drag counts from this estimated distance to the press on (more than 8 points).
constexpr unsigned int kDragThreshold = 8;

} // namespace

UIIconControl::UIIconControl() : m_clickMessage("click")
{
    SetDoesAcceptKeyboardFocus(false);
    SetCompositingHint(kCompositingHintTransparentBackground);
    SetDoesWantActivatedMessage(false);
}

UIIconControl::~UIIconControl()
{
    DeleteOwnedBitmap();
}

// Safe to call in any state: a caller's bitmap is left alone, pointer included, and a failed load,
// which leaves the ownership flag set with a null pointer, releases nothing. Setters must call it
// before they change m_bitmap or the flag, or the owned reference would be lost.
void UIIconControl::DeleteOwnedBitmap()
{
    // The control's own bitmap is a counted object made with one reference, the control's.
    if (m_ownsBitmap && m_bitmap)
        m_bitmap->RemoveReference();
    if (m_ownsBitmap)
        m_bitmap = nullptr;
}

// --- The picture -------------------------------------------------------------------------------------

void UIIconControl::LoadIconFile(const CXFilePath& path, CXBitmap& loaded)
{
    CXStreamFile stream;
    // A file that does not open or decode leaves the bitmap empty: the placeholder shows.
    (void)stream.Open(path.c_str(), Flags<unsigned int>(1));
    // The extension alone tells the loader which format to expect. The string stays in a local so
    // that the character pointer taken from it is valid throughout the call.
    const CXString extension = path.GetExtension();
    (void)loaded.LoadStream(stream, extension.GetCString());
}

void UIIconControl::SetIcon(const CXFilePath& path)
{
    // The report does not stop the load, which goes on below on the calling thread.
    if (!CXThread::IsCurrentThreadMainThread())
        CXDebugBreak("UIIconControl::SetIcon> called on background thread");
    DeleteOwnedBitmap();
    // Needed for a bitmap supplied by the caller, which DeleteOwnedBitmap does not clear. Without
    // it a failed load would leave that bitmap showing and marked as owned.
    m_bitmap = nullptr;
    m_ownsBitmap = true;
    CXBitmap loaded;
    UIIconControl::LoadIconFile(path, loaded);
    m_image.Clear();
    auto* bitmap = new UIBitmap();
    if (bitmap->LoadBitmap(loaded).IsOK() && bitmap->Exists()) {
        m_bitmap = bitmap;
    } else {
        bitmap->RemoveReference();
    }
    Invalidate();
}

void UIIconControl::SetIconBitmap(UIBitmap* bitmap)
{
    DeleteOwnedBitmap();
    // Draw looks at the image first, so an image left here would hide the new bitmap.
    m_image.Clear();
    m_bitmap = bitmap;
    m_ownsBitmap = false;
    Invalidate();
}

void UIIconControl::SetIconImage(const CXAutoReference<CXImage>& image)
{
    DeleteOwnedBitmap();
    m_bitmap = nullptr;
    m_ownsBitmap = false;
    m_image = image;
    Invalidate();
}

CXAutoReference<CXImage> UIIconControl::GetIconImage() const
{
    return m_image;
}

void UIIconControl::SetRenderMode(RenderModeEnum mode)
{
    // Setting the current mode again returns early and causes no redraw.
    if (mode == m_renderMode)
        return;
    m_renderMode = mode;
    Invalidate();
}

void UIIconControl::GetSize(unsigned int& width, unsigned int& height) const
{
    width = height = 0;
    if (m_bitmap)
        m_bitmap->GetSize(width, height);
    else if (m_image)
        m_image->GetSize(width, height);
}

// --- Element operations ------------------------------------------------------------------------------

void UIIconControl::VirtualSizeChanged()
{
    UICustomControl::VirtualSizeChanged();
    // The picture is scaled to the box.
    Invalidate();
}

CageRegion UIIconControl::GetControlRegion(RegionEnum kind) const
{
    if (kind == kRegionMouse)
        return CageRegion(Box2i(0, 0, m_width, m_height));
    return UICustomControl::GetControlRegion(kind);
}

void UIIconControl::Draw(CageGraf* graf)
{
    const Box2i box(0, 0, m_width, m_height);
    // The image is tested before the bitmap, and only it obeys the render mode. The placeholder
    // branch skips the base class's Draw, so its box is the one thing painted.
    if (m_image) {
        UICustomControl::Draw(graf);
        if (m_renderMode == kRenderModeTiled)
            graf->DrawPattern(m_image, box);
        else
            graf->DrawImage(m_image, box, kWhite);
    } else if (m_bitmap && m_bitmap->Exists()) {
        UICustomControl::Draw(graf);
        graf->DrawBitmap(*m_bitmap, box, kWhite);
    } else {
        graf->PaintBox(box, kPlaceholderColor);
    }
}

// --- Mouse -------------------------------------------------------------------------------------------

bool UIIconControl::Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    switch (kind) {
    case kTrackPress:
    case kTrackPressRepeated:
        // Must be stored before Post, which reads it as the anchor; the mousedown message
        // therefore carries the same point twice.
        m_pressPoint = point;
        Post("UIIconControl::mousedown", point, modifiers);
        break;
    case kTrackDrag:
        // No latch: every drag event beyond the threshold reports once more.
        if (intMagnitudeEstimate(point.x - m_pressPoint.x, point.y - m_pressPoint.y) > kDragThreshold)
            Post("UIIconControl::drag", point, modifiers);
        break;
    case kTrackRelease:
        // The right and bottom edges are excluded: in a box 40 wide, x = 39 clicks and x = 40 does
        // not. The distance from the press plays no part.
        if (point.x >= 0 && point.x < m_width && point.y >= 0 && point.y < m_height)
            Post(m_clickMessage.GetCString(), point, modifiers);
        break;
    default:
        break;
    }
    return true;
}

void UIIconControl::Post(const char* name, const Vector2i& point, const KeyboardModifiers& modifiers)
{
    auto* message = new CXMessageNativeEvent(CXString(name), this, m_pressPoint, point, modifiers);
    CXMessagePostTask::Get()->PostMessage(this, message, CXMessagePost::Context(), CXTime::GetTimestamp());
}

bool UIIconControl::DescribeAccessible(CageAccessibleDescription& description) const
{
    description.role = CageAccessibleRole::kImage;
    description.name = GetTitle();
    return true;
}
