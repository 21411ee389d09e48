/*
 * Keeps a root element and its platform window in step, in both directions. Program changes are
 * stored in the element first and passed on once CreateSystemContext has made the platform window;
 * before that the setters only record flags that its creation reads. Reports from the platform
 * come back through the delegate methods, which update the element's box or state and turn into
 * messages the window sends to itself. m_boundsUpdateInProgress separates the two directions, so
 * that a placement by the program is not read back as a move by the user. Closing runs through
 * Message, after which the object may be gone.
 */
#include "ui/CXUIWindow.h"

#include "concurrency/CXMessage.h"
#include "foundation/CXDebug.h"
#include "platform/qt/CageScreen.h"
#include "platform/qt/CageView.h"
#include "ui/UIAppearanceCocoa.h"
#include "ui/UICustomControlBase.h"

// The nodes are members of the windows, so the list owns nothing: the constructor links a window
// in, and the destructor has to unlink it before its memory goes. The order is the front-to-back
// order that GetFrontWindow relies on.
CXLinkedListHead<CXUIWindow> CXUIWindow::s_cageApplicationWindowList;

namespace {

// Above 1265: the platform has transparent title bars over full-size content.
constexpr int32_t kModernFrameworkVersion = 1265;
// Not constant, because the test setter replaces it. The value is shared by the whole process and
// is read each time a style mask is built, so a changed version affects windows that already exist
// at their next style change.
int32_t s_frameworkVersionNumber = 2299;

// The three values share the title bit: 5 is 1 + 4, 3 is 1 + 2, 9 is 1 + 8. Setting a closable or
// resizable window therefore also gives it a title bar. Clearing must use the single bit instead,
// since removing 3 from the mask would take the title bar away with the close button.
constexpr uint32_t kTitledMiniaturizable = NSWindowCage::kTitled | NSWindowCage::kMiniaturizable; // 5
constexpr uint32_t kTitledClosable = NSWindowCage::kTitled | NSWindowCage::kClosable;             // 3
constexpr uint32_t kTitledResizable = NSWindowCage::kTitled | NSWindowCage::kResizable;           // 9

} // namespace

int32_t CXUIWindow::GetFrameworkVersionNumber() { return s_frameworkVersionNumber; }
void CXUIWindow::SetFrameworkVersionNumberForTesting(int32_t version) { s_frameworkVersionNumber = version; }

CXUIWindow::CXUIWindow() : m_windowListNode(this)
{
    // Children are offered the window's family when they are added; a window that offered none would
    // leave every custom-drawn control in it parent-drawn, without a view of its own.
    SetAppearanceImplementation(UIGetNativeAppearanceImplementation(), nullptr);
    SetMinimumSize(60, 20);
    // New windows go to the front of the list even though they are still hidden, which is why
    // GetFrontWindow(false) has to test the visible flag.
    s_cageApplicationWindowList.InsertFirst(&m_windowListNode);
}

CXUIWindow::~CXUIWindow()
{
    // Comes first, while the box, the label and the settings reference are all still intact. It
    // writes nothing for a window that never got a label and a settings file through LoadSettings.
    SaveSettings();
    if (m_windowListNode.IsInList())
        s_cageApplicationWindowList.Remove(&m_windowListNode);
    if (m_platformWindow) {
        // Deleted without Kill: the platform window must not call back into a dead element.
        CXDebugBreak("~CXUIWindow> platform window still allocated");
        m_platformWindow->SetDelegate(nullptr);
        delete m_platformWindow;
        m_platformWindow = nullptr;
    }
}

// --- Messages -------------------------------------------------------------------------------------

CXResultCode CXUIWindow::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    // Both names get the same treatment here; a difference between them exists only in a subclass
    // that intercepts "Close" and lets "ForceClose" through.
    if (name == "Close" || name == "ForceClose") {
        SetVisibility(false);
        Kill(); // ends this window: nothing of it may be touched below
        return CXResultCode::OK;
    }
    // A status query, not the command itself: OK answers for the two commands handled below,
    // whether or not there is a platform window. A query about another command, or one without a
    // string parameter, falls through to UIElement.
    if (name == "update-command-status") {
        if (auto* param = dynamic_cast<const CXMessageStringParam*>(&message)) {
            const CXString& command = param->GetStringParam(0);
            if (command == "minimize-window" || command == "zoom-window")
                return CXResultCode::OK;
        }
    } else if (name == "minimize-window") {
        if (m_platformWindow)
            m_platformWindow->Miniaturize();
        return CXResultCode::OK;
    } else if (name == "zoom-window") {
        if (m_platformWindow)
            m_platformWindow->Zoom();
        return CXResultCode::OK;
    }
    return UIElement::Message(message);
}

// Message is virtual, so a subclass sees the notice before this class does. The message names the
// window as its source and lives on the stack for the length of the call. After "Close" the window
// may be gone, so only the returned value is used afterwards and no member is touched.
CXResultCode CXUIWindow::SendToSelf(const char* name)
{
    CXMessage message(name, this);
    return Message(message);
}

CXResultCode CXUIWindow::SendClose() { return SendToSelf("Close"); }

// --- Life -----------------------------------------------------------------------------------------

void CXUIWindow::Init()
{
    // Windows start hidden; only the flag changes, there is no platform window yet.
    UIElement::SetVisibility(false);
    UIElement::Init();
}

// Uses the window's own screen once there is a platform window, else the first screen. With no
// screen at all the answer is 0, and flipped coordinates then come out negative but consistent,
// because the same height is used to convert back.
int32_t CXUIWindow::GetScreenHeight() const
{
    if (m_platformWindow)
        return m_platformWindow->GetScreenHeight();
    std::vector<CageScreen> screens = CageScreen::GetScreens();
    return screens.empty() ? 0 : screens[0].frame.Height();
}

void CXUIWindow::CreateSystemContext()
{
    // The platform window is made with the box as it stands and then placed by the same conversion as
    // every later bounds change, so a window set up with its bounds opens where they say.
    m_platformWindow = NSWindowCage::Create(CageFrame(m_x, m_y, m_width, m_height), GetCocoaStyleMasks(0));
    // From here on reports can reach this object, so m_platformWindow has to be assigned before
    // the calls that follow.
    m_platformWindow->SetDelegate(this);
    m_platformWindow->SetTitle(m_title);
    m_platformWindow->SetExcludedFromWindowsMenu(m_title.IsEmpty());
    if (m_dialogAppearance)
        ApplyBorderInset();
    uint32_t behavior = m_platformWindow->GetCollectionBehavior();
    if (m_supportsFullScreen)
        behavior |= NSWindowCage::kFullScreenPrimary;
    else
        behavior &= ~static_cast<uint32_t>(NSWindowCage::kFullScreenPrimary);
    m_platformWindow->SetCollectionBehavior(behavior);
    if (m_splashWindow) {
        m_platformWindow->SetBackgroundColor(CXColor(1, 1, 1, 1));
        if (s_frameworkVersionNumber > kModernFrameworkVersion)
            m_platformWindow->SetTitlebarAppearsTransparent(true);
    }
    // Comes after the style, inset and title bar settings, because the outer frame is computed
    // from the content box and depends on how the window is decorated.
    PlacePlatformWindow();
    UIElement::CreateSystemContext();
}

void CXUIWindow::DestroySystemContext()
{
    // The base class runs while the platform window still exists; the window itself goes last.
    UIElement::DestroySystemContext();
    if (!m_platformWindow)
        return;
    // The member is cleared and the delegate detached before the delete. Code reached during the
    // deletion then finds no platform window and returns early, instead of using one that is half
    // destroyed.
    NSWindowCage* window = m_platformWindow;
    m_platformWindow = nullptr;
    window->SetDelegate(nullptr);
    delete window;
}

UIElement* CXUIWindow::AddChild(UIElement* child, UIElement* before)
{
    UIElement* added = UIElement::AddChild(child, before);
    if (!added || !m_platformWindow)
        return added;
    // Only children with a view of their own need placing in the content view. Children added
    // before the platform window exists have left this method above.
    CageView* view = GetUIElementCocoaNSView(added);
    if (!view)
        return added;
    CageView* content = m_platformWindow->GetContentView();
    // The view order has to follow the element order: a child inserted before a sibling gets its
    // view directly above that sibling's view. Without such a view to refer to, it goes in with
    // kBelow.
    if (CageView* beforeView = GetUIElementCocoaNSView(before))
        content->AddSubview(view, CageView::kAbove, beforeView);
    else
        content->AddSubview(view, CageView::kBelow, nullptr);
    return added;
}

// --- Visibility and state -------------------------------------------------------------------------

void CXUIWindow::SetVisibility(bool visible)
{
    // The two branches run in opposite order. On hiding, the flag is cleared first, so that
    // anything the platform triggers from OrderOut, such as a search with GetFrontWindow(false),
    // already passes over this window.
    if (visible) {
        if (m_platformWindow)
            m_platformWindow->MakeKeyAndOrderFront();
        UIElement::SetVisibility(true);
    } else {
        UIElement::SetVisibility(false);
        if (m_platformWindow)
            m_platformWindow->OrderOut();
    }
}

// A window is the root of its tree, so its own flag settles the question without asking a parent.
bool CXUIWindow::IsHierarchyVisible() { return m_visible; }

bool CXUIWindow::IsAppearingActive() const { return m_platformWindow && m_platformWindow->IsKeyWindow(); }

void CXUIWindow::SetTitle(const CXString& title)
{
    UIElement::SetTitle(title);
    if (m_platformWindow) {
        m_platformWindow->SetTitle(title);
        // An untitled window would show as a blank entry in the windows menu. CreateSystemContext
        // applies the same rule to the title set before it.
        m_platformWindow->SetExcludedFromWindowsMenu(title.IsEmpty());
    }
}

void CXUIWindow::Invalidate() {}
void CXUIWindow::Invalidate(const Box2i& box) { (void)box; }
void CXUIWindow::Invalidate(const CageRegion& region) { (void)region; }

void CXUIWindow::SetKeyboardFocus()
{
    if (m_platformWindow)
        m_platformWindow->MakeWindowFirstResponder();
}

bool CXUIWindow::ShouldTransmitBoundsChangeThroughEntireHierarchy() const { return true; }

// The offer is ignored so that the window holds to the native family the constructor installed,
// whatever it is placed under.
UIAppearanceImplementation* CXUIWindow::GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                                    UIElement* context) const
{
    (void)offered;
    (void)context;
    return UIGetNativeAppearanceImplementation();
}

CageView* CXUIWindow::GetCocoaNSViewInternal() const { return nullptr; }

// --- Bounds ---------------------------------------------------------------------------------------

void CXUIWindow::UpdateBounds()
{
    UIElement::UpdateBounds();
    PlacePlatformWindow();
}

// Turns the element box, with its origin at the top left, into a platform frame with its origin at
// the bottom left. On a screen 1080 high, a box with top 100 and height 200 gets y = 1080 - 200 -
// 100 = 780. The box describes the content, so the title bar is added by FrameRectForContentRect
// afterwards.
void CXUIWindow::PlacePlatformWindow()
{
    if (!m_platformWindow)
        return;
    int32_t h = m_platformWindow->GetScreenHeight();
    // The platform may report the change while it is being made. Without this flag
    // PlatformBoundsChanged would write an intermediate frame back into the box being applied.
    // Both ways out of the method have to clear it.
    m_boundsUpdateInProgress = true;
    // A sheet hangs on its carrier, so only its size is passed on and the position in the box has
    // no effect.
    if (m_platformWindow->IsSheet()) {
        m_platformWindow->SetContentSize(m_width, m_height);
        m_boundsUpdateInProgress = false;
        // A sheet taller than its carrier can grow to on the screen is held to that height by the
        // platform: its content is laid out in the height it got.
        const CageFrame content = m_platformWindow->GetContentRect();
        // SetSize is reached only when the platform granted a different height. Once the element
        // has taken that height over, the two agree and the correction ends.
        if (content.height > 0 && content.height != m_height)
            SetSize(static_cast<unsigned>(m_width), static_cast<unsigned>(content.height));
        return;
    }
    CageFrame content(m_x, h - m_height - m_y, m_width, m_height);
    CageFrame frame = m_platformWindow->FrameRectForContentRect(content);
    m_frameSetByProgram = true;
    m_platformWindow->SetFrame(frame, false);
    m_boundsUpdateInProgress = false;
}

// The reverse of PlacePlatformWindow: with a screen height of 1080, content at y 780 and 200 high
// gives a top of 1080 - 780 - 200 = 100. Reports caused by our own placement are dropped at the
// guard.
void CXUIWindow::PlatformBoundsChanged(bool size)
{
    if (m_boundsUpdateInProgress || !m_platformWindow)
        return;
    // The change came from outside PlacePlatformWindow, so the program's placement no longer
    // counts as the last one.
    m_frameSetByProgram = false;
    CageFrame content = m_platformWindow->GetContentRect();
    int32_t h = m_platformWindow->GetScreenHeight();
    InternalNotifyPosition(content.x, h - content.y - content.height);
    // A pure move leaves the size alone, which spares the children a new layout.
    if (size)
        SetSize(static_cast<unsigned>(content.width), static_cast<unsigned>(content.height));
    // Comes last, so that a subclass overriding it reads a box that already matches the platform
    // window.
    WindowBoundsChanged();
}

// Takes the outer frame, where the other bounds methods take the content box. On a screen 1080
// high, the edges 100, 50, 500, 350 become x 100, y 1080 - 350 = 730, width 400, height 300.
// m_boundsUpdateInProgress stays down here, so the resulting platform reports are let through and
// bring the element box up to date.
void CXUIWindow::SetFrame(int left, int top, int right, int bottom)
{
    if (!m_platformWindow) {
        SetBounds(left, top, right, bottom, kAlignNear, kAlignNear);
        return;
    }
    int32_t h = m_platformWindow->GetScreenHeight();
    CageFrame frame(left, h - bottom, right - left, bottom - top);
    // A sheet takes only a content size, so the decoration is subtracted from the frame first.
    if (m_platformWindow->IsSheet()) {
        CageFrame content = m_platformWindow->ContentRectForFrameRect(frame);
        m_platformWindow->SetContentSize(content.width, content.height);
    } else {
        m_platformWindow->SetFrame(frame, false);
    }
}

void CXUIWindow::WindowBoundsChanged() {}

// --- Style ----------------------------------------------------------------------------------------

uint32_t CXUIWindow::GetCocoaStyleMasks(uint32_t mask) const
{
    if (m_hasWindowFrame)
        mask |= kTitledMiniaturizable;
    else
        mask &= ~kTitledMiniaturizable;
    if (m_closable && m_hasWindowFrame)
        mask |= kTitledClosable;
    else
        mask &= ~static_cast<uint32_t>(NSWindowCage::kClosable);
    if (m_resizable && m_hasWindowFrame)
        mask |= kTitledResizable;
    else
        mask &= ~static_cast<uint32_t>(NSWindowCage::kResizable);
    if (m_dialogAppearance)
        mask |= NSWindowCage::kTexturedBackground;
    else
        mask &= ~static_cast<uint32_t>(NSWindowCage::kTexturedBackground);
    if (m_splashWindow) {
        // The low four bits are title, close, miniaturize and resize. They are wiped whatever the
        // flags above decided, and then only the title comes back, so a splash window shows no
        // buttons even before SetClosable(false) has run.
        mask &= ~0x100Fu;
        if (s_frameworkVersionNumber > kModernFrameworkVersion)
            mask |= NSWindowCage::kTitled | NSWindowCage::kUnifiedTitleAndToolbar | NSWindowCage::kFullSizeContentView;
        else
            mask |= NSWindowCage::kTitled | NSWindowCage::kUnifiedTitleAndToolbar;
    } else {
        mask |= NSWindowCage::kUnifiedTitleAndToolbar;
    }
    return mask;
}

// Starts from the window's current mask, so style bits that GetCocoaStyleMasks does not handle
// survive. Without a platform window nothing is lost, as the stored flags are read when one is
// created.
void CXUIWindow::ApplyStyleMask()
{
    if (m_platformWindow)
        m_platformWindow->SetStyleMask(GetCocoaStyleMasks(m_platformWindow->GetStyleMask()));
}

void CXUIWindow::SetClosable(bool closable)
{
    // The flag must be stored before ApplyStyleMask, which reads it back through
    // GetCocoaStyleMasks. The other style setters keep the same order.
    m_closable = closable;
    ApplyStyleMask();
}

void CXUIWindow::SetResizable(bool resizable)
{
    m_resizable = resizable;
    ApplyStyleMask();
}

void CXUIWindow::SetHasWindowFrame(bool hasFrame)
{
    m_hasWindowFrame = hasFrame;
    ApplyStyleMask();
}

void CXUIWindow::SetMinimumWindowSize(int width, int height)
{
    if (m_platformWindow)
        m_platformWindow->SetContentMinSize(width, height);
}

void CXUIWindow::SetEnabled(bool enabled) { m_enabled = enabled; }

void CXUIWindow::SetBorderInset(const Box2i& inset)
{
    // Kept even while the window has no dialog appearance, so that CreateSystemContext can apply
    // it later.
    m_borderInset = inset;
    if (m_dialogAppearance)
        ApplyBorderInset();
}

void CXUIWindow::SetDialogAppearance(bool dialog)
{
    m_dialogAppearance = dialog;
    ApplyStyleMask();
    if (m_platformWindow)
        m_platformWindow->SetMovableByWindowBackground(dialog);
}

void CXUIWindow::ApplyBorderInset()
{
    if (!m_dialogAppearance || !m_platformWindow)
        return;
    // Automatic thickness has to be switched off for an edge before a fixed value is set, or the
    // platform would go on computing its own.
    m_platformWindow->SetAutorecalculatesContentBorderThickness(false, NSWindowCage::kMinYEdge);
    m_platformWindow->SetAutorecalculatesContentBorderThickness(false, NSWindowCage::kMaxYEdge);
    // The platform's y axis points up, so the minimum y edge is the bottom of the window and the
    // maximum the top.
    m_platformWindow->SetContentBorderThickness(m_borderInset.bottom, NSWindowCage::kMinYEdge);
    m_platformWindow->SetContentBorderThickness(m_borderInset.top, NSWindowCage::kMaxYEdge);
}

void CXUIWindow::SetWindowModifiedFlag(bool modified)
{
    m_modified = modified;
    if (m_platformWindow)
        m_platformWindow->SetDocumentEdited(modified);
}

void CXUIWindow::SetWindowProxyFile(const CXFilePath& path)
{
    m_proxyFile = path;
    if (m_platformWindow)
        m_platformWindow->SetRepresentedFilename(path ? CXString(path.c_str()) : CXString());
}

void CXUIWindow::SetSupportsFullScreen(bool supports)
{
    m_supportsFullScreen = supports;
    if (!m_platformWindow)
        return;
    // Read, change one bit, write back: the other collection behaviours of the window are kept.
    uint32_t behavior = m_platformWindow->GetCollectionBehavior();
    if (supports)
        behavior |= NSWindowCage::kFullScreenPrimary;
    else
        behavior &= ~static_cast<uint32_t>(NSWindowCage::kFullScreenPrimary);
    m_platformWindow->SetCollectionBehavior(behavior);
}

void CXUIWindow::SetFullScreenView(bool fullScreen)
{
    // The platform offers only a toggle. The comparison makes a repeated request for the same
    // state harmless instead of reversing it.
    if (m_platformWindow && m_platformWindow->IsFullScreen() != fullScreen)
        m_platformWindow->ToggleFullScreen();
}

void CXUIWindow::SetIsSplashWindow()
{
    if (m_splashWindow)
        return;
    // Has to be set before the setters below, because each of them rebuilds the style mask and
    // must find the splash branch active.
    m_splashWindow = true;
    if (m_platformWindow) {
        m_platformWindow->SetBackgroundColor(CXColor(1, 1, 1, 1));
        if (s_frameworkVersionNumber > kModernFrameworkVersion)
            m_platformWindow->SetTitlebarAppearsTransparent(true);
    }
    SetDialogAppearance(true);
    SetClosable(false);
    SetResizable(false);
    SetTitle(CXString());
    // The new style changes the decoration around the content, so the outer frame is computed
    // again to keep the content box where it was.
    UpdateBounds();
}

void CXUIWindow::SetDoesShowInWindowMenu(bool shows) { m_showsInWindowMenu = shows; }
void CXUIWindow::SetDoesActivate(bool activates) { m_activates = activates; }
void CXUIWindow::SetIsApplicationModal(bool modal) { m_applicationModal = modal; }
void CXUIWindow::SetHasWindowMenuBar(bool hasMenuBar) { (void)hasMenuBar; }

// --- The window list ------------------------------------------------------------------------------

CXUIWindow* CXUIWindow::GetFrontWindow(bool all)
{
    for (CXLinkedListNode<CXUIWindow>* node = s_cageApplicationWindowList.GetFirst(); node; node = node->GetNext())
        if (all || node->GetObject()->m_visible)
            return node->GetObject();
    return nullptr;
}

// A snapshot in front-first order. The caller can close windows while walking it without
// disturbing the list, but the pointers own nothing and go stale as soon as a window dies.
void CXUIWindow::GetWindowList(std::vector<CXUIWindow*>& windows)
{
    windows.clear();
    for (CXLinkedListNode<CXUIWindow>* node = s_cageApplicationWindowList.GetFirst(); node; node = node->GetNext())
        windows.push_back(node->GetObject());
}

bool CXUIWindow::CloseFrontWindow()
{
    CXUIWindow* window = GetFrontWindow(false);
    // Only the first visible window is considered: if it cannot be closed, the ones behind it are
    // not tried.
    if (!window || !window->m_closable)
        return false;
    return window->SendClose() == CXResultCode::OK;
}

CXUIWindow* CXUIWindow::GetParentWindowForUIElement(UIElement* element)
{
    for (UIElement* e = element ? element->GetParent() : nullptr; e; e = e->GetParent())
        if (auto* window = dynamic_cast<CXUIWindow*>(e))
            return window;
    return nullptr;
}

void CXUIWindow::BringToFront(bool activate)
{
    if (!m_platformWindow)
        return;
    m_platformWindow->MakeKeyAndOrderFront();
    if (activate)
        NSWindowCage::ActivateApplication();
}

void CXUIWindow::BringAllWindowsToFront() { NSWindowCage::ArrangeInFront(); }
void CXUIWindow::HideThisApplication() { NSWindowCage::MiniaturizeAll(); }
void CXUIWindow::HideOtherApplications() {}
void CXUIWindow::ShowAllApplications() { NSWindowCage::DeminiaturizeAll(); }

void CXUIWindow::UpdateNow()
{
    if (m_platformWindow)
        m_platformWindow->DisplayIfNeeded();
}

// Works in two stages: up the views from the first responder to the nearest one owned by an
// element, then down through the focused children of custom-drawn controls. With no responder, or
// no owned view above it, the result is null.
UIElement* CXUIWindow::GetKeyboardFocus()
{
    if (!m_platformWindow)
        return nullptr;
    CageView* responder = CageView::GetFirstResponderOfWindowOf(m_platformWindow->GetContentView());
    // The nearest view up from the first responder that belongs to an element.
    UIElement* element = nullptr;
    for (CageView* view = responder; view && !element; view = view->GetSuperview())
        element = NativeUIElement::GetUIElementFromNSView(view);
    // A custom-drawn control holds the focus for the parent-drawn child it emulates it for, and so on
    // down to the last one.
    for (auto* base = dynamic_cast<UICustomControlBase*>(element); base && base->GetFocusedChild();
         base = base->GetFocusedChild()) {
        // A focused child that is not itself an element is stepped through, and the last element
        // found stays the answer.
        if (auto* child = dynamic_cast<UIElement*>(base->GetFocusedChild()))
            element = child;
    }
    return element;
}

Vector2i CXUIWindow::LocalToWindowVector(UIElement* element, const Vector2i& point) const
{
    return element ? element->LocalToGlobalPoint(point, this) : point;
}

Vector2i CXUIWindow::WindowToLocalVector(UIElement* element, const Vector2i& point) const
{
    return element ? element->GlobalToLocalPoint(point, this) : point;
}

// Converts two opposite corners and rebuilds the box from them. A null element leaves the box as
// it is, since the point conversion then returns its input.
Box2i CXUIWindow::LocalToWindowBox(UIElement* element, const Box2i& box) const
{
    Vector2i a = LocalToWindowVector(element, Vector2i(box.left, box.top));
    Vector2i b = LocalToWindowVector(element, Vector2i(box.right, box.bottom));
    return Box2i(a.x, a.y, b.x, b.y);
}

Box2i CXUIWindow::WindowToLocalBox(UIElement* element, const Box2i& box) const
{
    Vector2i a = WindowToLocalVector(element, Vector2i(box.left, box.top));
    Vector2i b = WindowToLocalVector(element, Vector2i(box.right, box.bottom));
    return Box2i(a.x, a.y, b.x, b.y);
}

// --- Platform reports -----------------------------------------------------------------------------

bool CXUIWindow::WindowShouldClose()
{
    // The element decides; it may be gone when SendClose returns.
    (void)SendClose();
    // The platform must not close the window on its own, since Kill already takes care of that.
    // The answer is a constant because no member may be read once SendClose has returned.
    return false;
}

void CXUIWindow::WindowDidResize() { PlatformBoundsChanged(true); }
void CXUIWindow::WindowDidMove() { PlatformBoundsChanged(false); }

void CXUIWindow::WindowDidBecomeKey()
{
    // The list is reordered before "activate" goes out, so that a handler calling GetFrontWindow
    // already finds this window first. Removing without a check relies on the node staying linked
    // from the constructor to the destructor.
    s_cageApplicationWindowList.Remove(&m_windowListNode);
    s_cageApplicationWindowList.InsertFirst(&m_windowListNode);
    (void)SendToSelf("activate"); // a notice: nobody has to handle it
}

void CXUIWindow::WindowDidResignKey() { (void)SendToSelf("deactivate"); }

// The second notice is sent through the same object, so a handler of the first must not end the
// window. This holds for all four full-screen reports.
void CXUIWindow::WindowWillEnterFullScreen()
{
    m_frameSetByProgram = false;
    (void)SendToSelf("CXUIWindow::WillEnterFullScreen");
    (void)SendToSelf("CXUIWindow::BeginResizeMove");
}

void CXUIWindow::WindowDidEnterFullScreen()
{
    // Changed before the notices, so that handlers asking IsFullScreen get the new state; leaving
    // full screen works the same way.
    m_fullScreen = true;
    (void)SendToSelf("CXUIWindow::DidEnterFullScreen");
    (void)SendToSelf("CXUIWindow::EndResizeMove");
}

void CXUIWindow::WindowWillExitFullScreen()
{
    (void)SendToSelf("CXUIWindow::BeginResizeMove");
    (void)SendToSelf("CXUIWindow::WillExitFullScreen");
}

void CXUIWindow::WindowDidExitFullScreen()
{
    m_fullScreen = false;
    (void)SendToSelf("CXUIWindow::DidExitFullScreen");
    (void)SendToSelf("CXUIWindow::EndResizeMove");
}

void CXUIWindow::WindowCommandTab() { (void)SendToSelf("CXUIWindow::CocoaCommandTab"); }

void CXUIWindow::WindowCarrierDidClose() {}
