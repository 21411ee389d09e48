// CXUIWindow: the top-level element, a root of the element tree over one platform window
// (NSWindowCage). Every window of the process stands in one list, front first: a new window goes to the
// front, and a window that becomes the key window moves to the front and is sent "activate".
//
// The element box of a window is its content rectangle in screen coordinates, origin at the top left;
// the window converts it to and from the platform's frames with H, the height of its screen. Windows
// start hidden (Init) and close through messages: the close button, CloseFrontWindow and the quit
// protocol send "Close", the quit protocol also "ForceClose"; the default answer to both hides the
// window and kills it, so a window ends its own life. Subclasses intercept "Close" in Message to refuse
// or delay it. The style flags (frame, closable, resizable, dialog appearance, splash) map to the
// platform's style mask (GetCocoaStyleMasks) and are applied as far as the platform has them.
//
// Placement: fitting a box to the visible area of the screens, centring over another window, cascading
// away from windows with exactly the same box; and the window's bounds saved to and restored from an
// application settings file under a label ("version" 0 and "bounds"). The destructor saves them.
//
// Not kept: a window's children must be initialised before they are added to it, or their views do
// not appear in the window (the window offers no view of its own to its children). Live resizing is not
// reported by Qt; full-screen changes are reported once they happened.
//
// Main thread only; the window list has no lock.
#pragma once

#include "datanodes/CXApplicationSettings.h"
#include "foundation/Box2.h"
#include "foundation/CXLinkedList.h"
#include "platform/qt/NSWindowCage.h"
#include "system/CXFilePath.h"
#include "ui/NativeUIElement.h"
#include "ui/UIElement.h"

#include <vector>

class CXUIWindow : public UIElement, public NativeUIElement, protected NSWindowCageDelegate {
public:
    CXUIWindow();
    ~CXUIWindow() override;

    // --- Element operations ---
    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    using UIElement::AddChild;
    UIElement* AddChild(UIElement* child, UIElement* before) override;
    void SetVisibility(bool visible) override;
    bool IsHierarchyVisible() override;
    bool IsAppearingActive() const override;
    void SetTitle(const CXString& title) override;
    void Invalidate() override;
    void Invalidate(const Box2i& box) override;
    void Invalidate(const CageRegion& region) override;
    void SetKeyboardFocus() override;
    void CreateSystemContext() override;
    void DestroySystemContext() override;
    void UpdateBounds() override;
    bool ShouldTransmitBoundsChangeThroughEntireHierarchy() const override;
    UIAppearanceImplementation* GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                            UIElement* context) const override;

    // --- Window operations ---
    // The outer frame (title bar included), left, top, right, bottom in screen coordinates from the top
    // left.
    virtual void SetFrame(int left, int top, int right, int bottom);
    virtual void SetClosable(bool closable);
    virtual void SetResizable(bool resizable);
    // The smallest content size the user can resize to (the element's own minimum is not changed).
    virtual void SetMinimumWindowSize(int width, int height);
    virtual void SetEnabled(bool enabled);
    virtual void SetBorderInset(const Box2i& inset);
    virtual void SetDialogAppearance(bool dialog);
    // Null: a window offers no view to its children through the native-element interface.
    CageView* GetCocoaNSViewInternal() const override;
    // Called after the platform moved or resized the window (for subclasses).
    virtual void WindowBoundsChanged();
    virtual void SetWindowModifiedFlag(bool modified);
    virtual void SetWindowProxyFile(const CXFilePath& path);
    // The platform style mask for the window's flags, starting from mask.
    virtual uint32_t GetCocoaStyleMasks(uint32_t mask) const;

    // Sends "Close" (source: the window) to the window's own Message; answers the handler's result. The
    // window may be gone when this returns.
    CXResultCode SendClose();
    // true: the first window of the list, visible or not; false: the first whose own visible flag is set.
    static CXUIWindow* GetFrontWindow(bool all);
    static void GetWindowList(std::vector<CXUIWindow*>& windows);
    // Sends "Close" to the first visible window when it is closable; true when that answered OK.
    static bool CloseFrontWindow();
    // The nearest ancestor of the element that is a window (the element itself is not considered).
    static CXUIWindow* GetParentWindowForUIElement(UIElement* element);
    void BringToFront(bool activate);
    static void BringAllWindowsToFront();
    // Hiding the application minimises its windows; showing them again restores them. Other
    // applications are not ours to hide on Linux: HideOtherApplications does nothing.
    static void HideThisApplication();
    static void HideOtherApplications();
    static void ShowAllApplications();
    void UpdateNow();
    // The element that owns the window's first responder, or null.
    UIElement* GetKeyboardFocus();
    Vector2i LocalToWindowVector(UIElement* element, const Vector2i& point) const;
    Vector2i WindowToLocalVector(UIElement* element, const Vector2i& point) const;
    Box2i LocalToWindowBox(UIElement* element, const Box2i& box) const;
    Box2i WindowToLocalBox(UIElement* element, const Box2i& box) const;
    void ApplyBorderInset();
    void SetSupportsFullScreen(bool supports);
    void SetFullScreenView(bool fullScreen);
    void SetIsSplashWindow();
    void SetHasWindowFrame(bool hasFrame);
    void SetDoesShowInWindowMenu(bool shows);
    void SetDoesActivate(bool activates);
    void SetIsApplicationModal(bool modal);
    void SetHasWindowMenuBar(bool hasMenuBar);
    // Whether the program set the frame last (the platform then leaves it as it is).
    bool InternalIsFrameSetByProgram() const { return m_frameSetByProgram; }

    // --- Placement and settings ---
    void CenterWindow(CXUIWindow* other);
    // Centres the window in the visible area of the screen that holds its centre (else the first).
    void CenterOnScreen();
    void FitWindowBoundsToScreen(Box2i& box, bool clamp) const;
    void CascadeIfNecessary(Box2i& box);
    void CascadeWindow();
    void EnsureWindowIsAtValidOnScreenLocation();
    static CXUIWindow* FindVisibleWindowWithBounds(const Box2i& box, CXUIWindow* skip);
    void AdjustWindowBoundsInStepsWhileOnScreen(Box2i& box, const Vector2i& step);
    void LoadSettings(const CXString& label, CXApplicationSettingsRef settings);
    void SaveSettings() const;

    // --- Accessors ---
    NSWindowCage* GetPlatformWindow() const { return m_platformWindow; }
    bool IsClosable() const { return m_closable; }
    bool IsResizable() const { return m_resizable; }
    bool IsEnabled() const { return m_enabled; }
    bool HasWindowFrame() const { return m_hasWindowFrame; }
    bool HasDialogAppearance() const { return m_dialogAppearance; }
    bool IsSplashWindow() const { return m_splashWindow; }
    bool IsFullScreen() const { return m_fullScreen; }
    bool SupportsFullScreen() const { return m_supportsFullScreen; }
    bool IsWindowModified() const { return m_modified; }
    bool DoesShowInWindowMenu() const { return m_showsInWindowMenu; }
    bool DoesActivate() const { return m_activates; }
    bool IsApplicationModal() const { return m_applicationModal; }
    const CXFilePath& GetWindowProxyFile() const { return m_proxyFile; }
    const Box2i& GetBorderInset() const { return m_borderInset; }
    const CXString& GetSettingsLabel() const { return m_settingsLabel; }

    // The platform framework's version number: the style of splash windows depends on it (above 1265,
    // a transparent title bar over full-size content). Tests set an older one.
    static int32_t GetFrameworkVersionNumber();
    static void SetFrameworkVersionNumberForTesting(int32_t version);

protected:
    // --- NSWindowCageDelegate ---
    bool WindowShouldClose() override;
    void WindowDidResize() override;
    void WindowDidMove() override;
    void WindowDidBecomeKey() override;
    void WindowDidResignKey() override;
    void WindowWillEnterFullScreen() override;
    void WindowDidEnterFullScreen() override;
    void WindowWillExitFullScreen() override;
    void WindowDidExitFullScreen() override;
    void WindowCommandTab() override;
    void WindowCarrierDidClose() override;

    // Sends a message without parameters from the window to itself.
    CXResultCode SendToSelf(const char* name);
    // The platform reported a move (size false) or a resize (size true).
    void PlatformBoundsChanged(bool size);
    // Puts the platform window where the box says (steps 3 to 6 of UpdateBounds).
    void PlacePlatformWindow();
    void ApplyStyleMask();
    // The screen height the conversions use.
    int32_t GetScreenHeight() const;

    bool m_frameSetByProgram = false;
    CXApplicationSettingsRef m_settings;
    CXString m_settingsLabel;
    Box2i m_borderInset;
    bool m_dialogAppearance = false;
    bool m_splashWindow = false;
    bool m_fullScreen = false;
    CXLinkedListNode<CXUIWindow> m_windowListNode;
    NSWindowCage* m_platformWindow = nullptr;
    bool m_supportsFullScreen = false;
    bool m_boundsUpdateInProgress = false;
    bool m_modified = false;
    bool m_closable = true;
    bool m_resizable = true;
    bool m_enabled = true;
    bool m_hasWindowFrame = true;
    bool m_showsInWindowMenu = false;
    bool m_activates = false;
    bool m_applicationModal = false;
    CXFilePath m_proxyFile;

    static CXLinkedListHead<CXUIWindow> s_cageApplicationWindowList;
};
