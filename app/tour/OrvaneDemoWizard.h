// What a user of the demo product sees of the wizard, for the programs that drive it from the outside
// (the tour and the end-to-end tests): the window's title, the demo's names and account, and where the
// fixed layout puts the controls that have no key. A control that moves in the layout moves here.
#pragma once

#include "app/tour/OrvaneDesktop.h"

// The start of the wizard window's title: each road titles it in its own words after the product's
// name ("Velmar Demo Setup", "Velmar Demo Aktualisierung").
constexpr const char* kDemoWindowTitle = "Velmar Demo";
constexpr const char* kDemoBundleId = "com.velmar.demo";
constexpr const char* kDemoProductFolderName = "Velmar Demo";
constexpr const char* kDemoAnchorFile = "bin/velmar-demo";
// The demo service's account (the service's own demo data).
constexpr const char* kDemoUserName = "demo";
constexpr const char* kDemoPassword = "velmar";

// The agreement sheet's buttons, from the sheet's bottom-right corner.
constexpr OrvaneDesktopPoint kAgreeButton{58, 25, OrvaneDesktopPoint::BottomRight};
constexpr OrvaneDesktopPoint kDeclineButton{159, 25, OrvaneDesktopPoint::BottomRight};
// The patch page's last button (Quit), for a click.
constexpr OrvaneDesktopPoint kQuitButton{74, 32, OrvaneDesktopPoint::BottomRight};
// The patch page's "open the product" check box, from the window's top-left (menu bar included).
constexpr OrvaneDesktopPoint kLaunchCheckbox{108, 119, OrvaneDesktopPoint::TopLeft};
// The stream page's button that opens the choice of streams.
constexpr OrvaneDesktopPoint kChooseStreamButton{339, 32, OrvaneDesktopPoint::BottomRight};
// The account page's fields.
constexpr OrvaneDesktopPoint kUserNameField{187, 180, OrvaneDesktopPoint::BottomRight};
constexpr OrvaneDesktopPoint kPasswordField{187, 150, OrvaneDesktopPoint::BottomRight};
