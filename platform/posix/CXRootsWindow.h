// CXRootsWindow: who draws the window of a program started with root's rights.
//
// No process with root's rights runs the toolkit on a display that is not root's own: the display
// server of a user's desktop (an X server, or the Xwayland a user's compositor starts) runs as that
// user, and everything the toolkit reads from it (replies, properties, settings that name files,
// events) comes from a process the user controls. A display is root's own when the process that
// listens on its socket, asked through the socket itself (SO_PEERCRED), is root's: a local X display
// (":N", "unix:N"; the socket the X library connects to, the abstract one first, then the one in
// /tmp/.X11-unix), or a Wayland socket (a path, or a name in root's own runtime folder). A display on
// the network is of a server nobody here can vouch for: not root's own. A local display where nothing
// listens is nobody's to draw on: the toolkit's own start says that it cannot be opened.
//
// The plan, for a process with root's rights that is about to open a window:
//  - RootsOwn: no display at all is opened (QT_QPA_PLATFORM=offscreen), or every display named in the
//    environment is root's own and the process runs in root's own login session or in none (a desktop
//    root logged in to, a virtual display root started): root draws;
//  - ForUser: otherwise, for the user root acts for (GetUserRootActsFor: sudo's or pkexec's variable,
//    proved by the login session the process runs in, else, when no such variable names anybody, the
//    owner of the login session the process runs in, when that is not root: su typed in the user's
//    terminal), and only on displays of root's or of that user's: the window is drawn by
//    a process with that user's rights, in that user's environment, and root's half stays windowless
//    (the program hands it on before anything of the toolkit starts). A display server of root's in a
//    user's session (an X server a display manager runs as root) serves that user's clients too;
//  - Refused: otherwise (root acts for nobody, or for itself where a variable names root or no user,
//    or for a user named whom the session does not prove, on a display that is not root's; or the
//    display's server is a third user's), and for a user named
//    whom the session does not prove when no display is named at all (sudo keeps none of a Wayland
//    desktop's): no window, one line that says why and how to run the program instead. Root acting for
//    nobody named, handed no display, is left to the toolkit's own line (a display of root's own would
//    do).
//
// Asking a socket whose server it is sends nothing on it and waits on nothing: a non-blocking
// connect, the peer's credentials, close.
#pragma once

#include "foundation/CXString.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Whose server listens on a display. kNobody: nothing listens on its local socket; kNetwork: a display
// on the network, whose server is unknown; kElsewhere: a Wayland display's name that root's own runtime
// folder does not hold, so that it names a socket in the runtime folder of whoever handed root the
// variable (sudo -E, su -m): root does not look there. It is the display of the user root acts for, or
// whose session it runs in; acting for nobody, a display that is not root's own; in root's own session,
// a name of root's own folder that is not there (the toolkit's start says so).
struct CXDisplayServer {
    static constexpr uid_t kNobody = static_cast<uid_t>(-1);
    static constexpr uid_t kNetwork = static_cast<uid_t>(-2);
    static constexpr uid_t kElsewhere = static_cast<uid_t>(-3);
    uid_t owner = kNobody;
    // "DISPLAY=:0" or "WAYLAND_DISPLAY=wayland-0", as the environment names it.
    CXString named;
};

// The user whose process listens on the X display value (DISPLAY) or the Wayland display value
// (WAYLAND_DISPLAY; a bare name lies in runtimeFolder).
uid_t CXReadX11DisplayServerUser(const char* display);
uid_t CXReadWaylandDisplayServerUser(const char* display, const char* runtimeFolder);
// The Wayland display value as root weighs it: a path, or a name in root's own runtime folder, by whose
// server listens there; a name that folder does not hold, kElsewhere.
uid_t CXReadRootsWaylandDisplayServerUser(const char* display, const char* rootsRuntimeFolder);
// What root learns of the runtime folder of a user (runtimeRoot/UID) before it hands that user a
// window. Root looks into no folder of a user's itself: a user may mount a file system there (FUSE)
// that never answers a look-up, and root would wait in the kernel. A child process with that user's
// rights alone (its groups, group and user, none of root's, and no descriptor of root's but its answer's
// pipe) looks, and answers through a pipe within deadlineMs; one that has not answered by then is
// killed and nothing is learned. The killed child is waited for a second at most: one held in a
// request that the user's file system's server never answers ends only when the server does, and is
// left to end then. What it says is
// believed for nothing but the window's own environment, which is the user's anyway.
struct CXUsersRuntimeFolder {
    bool answered = false; // the look ended within its deadline
    bool usersOwn = false; // the folder is a folder of the user's
    // The compositors of the user's session, whatever their sockets are named: every "wayland-*"
    // socket there (never a ".lock" file) that is the user's and on which a process of the user's
    // listens, in the folder's order; at most kMaximumCompositors.
    std::vector<std::string> compositors;
    static constexpr size_t kMaximumCompositors = 8;
    // Asked beside one compositor found, for an X display named: whether its server is that
    // compositor's Xwayland. The child, with the user's rights, speaks X to the user's own server as
    // any client of the user's does (the X library's sockets, the abstract one first; the user's own
    // cookie from the authority file the window will use, never one of root's), within two thirds of
    // the look's deadline: the connection's setup, QueryExtension "XWAYLAND" (an Xwayland from 23.1
    // on carries it) and, without it, the input devices' names (an earlier Xwayland's are
    // "xwayland-pointer" and the like). Untold: refused, silent, or not a local display.
    enum class XServer { NotAsked, Xwayland, Other, Untold };
    XServer xServer = XServer::NotAsked;
};
constexpr int kCXUsersRuntimeFolderDeadlineMs = 3000;
CXUsersRuntimeFolder CXLookIntoUsersRuntimeFolder(uid_t user, const char* runtimeRoot = "/run/user",
                                                  int deadlineMs = kCXUsersRuntimeFolderDeadlineMs,
                                                  const char* xDisplay = nullptr, const char* xAuthority = nullptr);

struct CXRootsWindowPlan {
    // CompositorUnknown: handed no display, for a user in whose runtime folder root's look found no
    // compositor, or more than one (compositors): the user is to name one. DesktopUnknown: handed an X
    // display (display) beside which the user's one compositor (compositors) listens, and whether that
    // X server is the compositor's Xwayland or the person's X desktop was not told: the user is to say
    // which.
    enum class Kind { RootsOwn, ForUser, Refused, CompositorUnknown, DesktopUnknown };
    Kind kind = Kind::RootsOwn;
    // ForUser: the user whose rights draw the window.
    uid_t user = 0;
    // ForUser and Refused: the first display that is not root's own; Refused for a user named whom the
    // session does not prove, handed no display: none (named empty).
    CXDisplayServer display;
    // ForUser: what the window's environment gains beside what root was handed, and replaces of it
    // (the session's compositor that root found for a user who handed it none, and the runtime folder
    // it lies in).
    std::vector<std::string> environment;
    // CompositorUnknown: the candidates found (none, or more than one); the runtime folder looked into.
    std::vector<std::string> compositors;
    std::string runtimeFolder;
};

// The plan for displays as read: offscreen, the servers of the displays named (at most two, X and
// Wayland; an empty name is none), the user root acts for as the one decision answers it
// (GetUserRootActsFor: 0 for root itself, also where a variable names root or no user in a user's
// session; CXDisplayServer::kNobody: one named whom the login session does not prove, so nobody) and the
// owner of the login session the process runs in (CXDisplayServer::kNobody: none). The plan takes no
// second decision of its own: a window for a user goes to the user root acts for, never to the
// session's owner instead. Refused with a user: that user's window would go on the display of a third
// user (plan.display).
CXRootsWindowPlan CXPlanRootsWindowFor(bool offscreen, const CXDisplayServer* servers, size_t count, uid_t actsFor,
                                       uid_t sessionOwner);
// The plan for this process, from its environment (after MakeRootsEnvironment) and its login session,
// for the user root acts for (GetUserRootActsFor: the one decision the worker's rules take too). For a
// window handed to a user who named no Wayland display (sudo keeps none; su -l keeps nothing), root
// looks into that user's runtime folder under runtimeRoot (CXLookIntoUsersRuntimeFolder): the one
// compositor found there is the window's display; handed no display at all, none or more than one
// found is CompositorUnknown. Handed an X display beside that one compositor (plain sudo keeps DISPLAY
// alone, and drops XDG_SESSION_TYPE), the X server is asked which it is (CXUsersRuntimeFolder::
// xServer): the compositor's own Xwayland, and the window goes to the compositor (its Xwayland would
// draw it at scale 1); another X server, the person's X desktop, and the window goes on it; not told,
// DesktopUnknown. Where root was handed none of the scale variables (QT_SCALE_FACTOR and Qt's others;
// sudo keeps none), the window takes those of the environment the process that started root was itself
// started with (CXReadScaleOfProcess of the parent: sudo's or su's, which is the person's shell's), read
// by root from /proc only where that process's effective, saved and file-system user ids are root's
// (sudo keeps the user's real one; no user may trace such a process or change its memory) and it is
// still this process's parent; believed for nothing but the window's own environment. Root stats no path the environment it was handed names.
CXRootsWindowPlan CXPlanRootsWindow(const char* runtimeRoot = "/run/user");

// The scale variables of the environment a process was started with (processFolder: its folder in
// /proc), those whose values are of their kind, as "NAME=value" entries.
std::vector<std::string> CXReadScaleOfProcess(int processFolder);

// The environment of the window root hands to user: of the one root was handed (sudo's, or the user's
// own under su -m and sudo -E, or a root shell's), only what an allow-list names: the display and the
// session at it (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_SESSION_TYPE and the session's other XDG_
// names), the runtime folder and the buses, the user's places (the XDG base folders, TMPDIR), the
// language (LANGUAGE, LANG, LC_*), the toolkit's platform, theme, input method, pointer and reader
// switches, and the scale (QT_SCALE_FACTOR and Qt's other scale variables); nothing else of root's,
// whatever its name, and no variable that names whom root acts for. The user's own name and home come
// from the password database, the search path is a login's (/usr/local/bin:/usr/bin:/bin and the
// games folders). A later entry of handed replaces an earlier one of the same name (the plan's
// additions come last). With a runtime folder but no session bus named, the bus is
// the one in that folder ("unix:path=FOLDER/bus"), named without looking: whether it is there is the
// window's to find. Nothing of it is ever believed or looked at by root: it is the environment of a
// process with the user's rights alone.
std::vector<std::string> CXMakeUsersWindowEnvironment(uid_t user, const std::vector<std::string>& handed);
