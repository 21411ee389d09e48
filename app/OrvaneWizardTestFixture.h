// Test fixture of the wizard's window, pages and application object (tests only): a scratch data
// folder with a configuration the test writes, a scratch home and XDG data folder, prompts recorded
// instead of shown, the file chooser and the program starter replaced, and every window and quit
// request taken down afterwards.
#pragma once

#include "app/DidedMain.h"
#include "worker/OrvaneInstalledProduct.h"
#include "worker/OrvaneRootRules.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneTestSupport.h"
#include "app/OrvaneWindow.h"
#include "app/OrvaneWindowPage.h"
#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXMessagePost.h"
#include "platform/posix/CXSpawn.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageClock.h"
#include "platform/qt/CageFileChooser.h"
#include "platform/qt/CageKeyGuard.h"
#include "platform/qt/NSWindowCage.h"
#include "platform/qt/CageTestApplication.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXSystemCall.h"
#include "ui/CXUIWindow.h"
#include "ui/KolmApplicationShell.h"
#include "ui/NativeUIElement.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

// A page that does nothing but answer IsBusy as told.
class OrvaneTestPage : public OrvaneWindowPage {
public:
    explicit OrvaneTestPage(OrvaneWindow* window) : OrvaneWindowPage(window) {}
    bool IsBusy() const override { return m_busy; }
    bool m_busy = false;
};

// Where the tests' scratch folders lie: a folder others may change (see SetUp).
inline const char* const kTestSharedFolder = "/tmp";

// The input clock (CageClock) held by hand while it lives: keys are typed as pressed at the moments a
// test names, and what a window shows becomes new at the moment the clock says.
class OrvaneTestHeldInputClock {
public:
    OrvaneTestHeldInputClock() { CageClock::SetClockForTesting([this] { return m_now; }); }
    ~OrvaneTestHeldInputClock() { CageClock::SetClockForTesting(nullptr); }
    OrvaneTestHeldInputClock(const OrvaneTestHeldInputClock&) = delete;
    OrvaneTestHeldInputClock& operator=(const OrvaneTestHeldInputClock&) = delete;

    int64_t m_now = 1000000000;
};

class OrvaneWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        OrvaneTestInitFramework();
        ResetDidedGlobalsForTesting();
        OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
        mkdir((m_folder / "data").c_str(), 0755);
        mkdir((m_folder / "home").c_str(), 0755);
        mkdir((m_folder / "xdg").c_str(), 0755);
        mkdir((m_folder / "xdg/applications").c_str(), 0755);
        mkdir((m_folder / "opt").c_str(), 0755);
        SetDataFileStartupDirectoryForTesting(m_folder.FilePath());
        CXFileSystem::SetUserHomeForTesting(m_folder.FilePath("home"));
        setenv("XDG_DATA_HOME", (m_folder / "xdg").c_str(), 1);
        // Run as root (as the tests are), the wizard believes no variable: its home is the password
        // database's, the scratch home here, whose data folder is the scratch XDG one.
        SetAccountHomeForTesting(0, (m_folder / "home").c_str());
        mkdir((m_folder / "home/.local").c_str(), 0755);
        ASSERT_EQ(symlink((m_folder / "xdg").c_str(), (m_folder / "home/.local/share").c_str()), 0);
        // A root instance registers what it installs in the system's data folder: a scratch one here.
        setenv("XDG_DATA_DIRS", (m_folder / "system").c_str(), 1);
        OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(m_folder.FilePath("system/applications"));
        OrvaneInstalledProduct::SetDefaultInstallationFolderForTesting(m_folder.FilePath("opt"));
        // The scratch folders lie in /tmp, which others may change: a root installation there is
        // refused (OrvaneRootRules), except in the tests of that refusal.
        OrvaneRootRules::SetAcceptedSharedFolderForTesting(kTestSharedFolder);
        OrvanePrompt::SetPresenterForTesting([this](const OrvanePromptRequest& request) { m_prompts.push_back(request); });
        // Programs are started as an ordinary user starts them (root starts none of its own).
        CXSystemCall::SetEffectiveUserIDForTesting(1000);
        // The patch page's hold on the machine's idle (systemd-inhibit) is started on a thread of its
        // own, at no set moment, and is no program the user sees started: it is left out.
        CXSystemCall::SetSpawnerForTesting([this](const CXSpawnRequest& request, CXSpawnOutcome&) {
            if (!request.m_arguments.empty() && std::string(request.m_arguments[0].GetCString()) == "systemd-inhibit")
                return CXResultCode(CXResultCode::OK);
            std::string line;
            for (const CXString& argument : request.m_arguments)
                line += std::string(argument.GetCString()) + " ";
            m_spawned.push_back(line);
            return CXResultCode(CXResultCode::OK);
        });
        OrvaneWindow::SetPageFactoryForTesting([this](int32_t, OrvaneWindow* window) {
            auto* page = new OrvaneTestPage(window);
            page->m_busy = m_busyPages;
            return page;
        });
    }
    void TearDown() override
    {
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* window : windows) {
            window->SetVisibility(false);
            window->Kill();
        }
        CXMessagePostTask::KillSingleton();
        CancelQuitCage();
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
        CXSystemCall::SetSpawnerForTesting(nullptr);
        CXSystemCall::SetEffectiveUserIDForTesting(-1);
        OrvaneRootRules::SetAcceptedSharedFolderForTesting(std::string());
        CageFileChooser::SetRunnerForTesting(nullptr);
        OrvanePrompt::SetPresenterForTesting(nullptr);
        OrvaneInstalledProduct::SetDefaultInstallationFolderForTesting(CXFilePath());
        OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(CXFilePath());
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
        ForgetAccountHomesForTesting();
        SetDataFileStartupDirectoryForTesting(CXFilePath());
        CXFileSystem::SetUserHomeForTesting(CXFilePath());
        OrvaneWindowConfiguration::SetConfigRootForTesting(DNValueRef());
        CXLocalisedStringUnload(nullptr);
        ResetDidedGlobalsForTesting();
    }

    // Writes the data folder's configuration and loads it as the program does at start.
    void Configure(const std::string& text)
    {
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-config.txt", text));
        OrvaneWindowConfiguration::LoadConfigFile();
    }
    // A link where the scratch home's record folder for com.example.product goes, to an empty folder
    // "elsewhere", whose path is answered: a record saved through it would land there. The folder's
    // own path goes to recordFolder.
    void PlantLinkAtTheRecordFolder(std::string& recordFolder, std::string& elsewhere)
    {
        recordFolder = m_folder / "home/.config/com.example.product";
        elsewhere = m_folder / "elsewhere";
        ASSERT_EQ(mkdir((m_folder / "home/.config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(symlink(elsewhere.c_str(), recordFolder.c_str()), 0);
    }
    // An installed product: its folder with the anchor file (and uninstall.dat when asked), announced
    // by a desktop entry for the bundle id.
    std::string InstallProduct(const std::string& bundleId, bool withUninstallList)
    {
        std::string product = m_folder / "installed/Product";
        mkdir((m_folder / "installed").c_str(), 0755);
        mkdir(product.c_str(), 0755);
        mkdir((product + "/bin").c_str(), 0755);
        OrvaneTestWriteFile(product + "/bin/tool", "#!/bin/sh\n");
        if (withUninstallList)
            OrvaneTestWriteFile(product + "/uninstall.dat", std::string(4, '\0'));
        OrvaneTestWriteFile(m_folder / ("xdg/applications/" + bundleId + ".desktop"),
                            "[Desktop Entry]\nType=Application\nExec=" + product + "/bin/tool\nPath=" + product + "\n");
        return product;
    }
    // A tmpfs of the size given mounted noexec at m_folder/disk (made when missing), in a mount
    // namespace of this process's own, so that it goes with the process: a disk a product's program
    // cannot run from. Mounting needs root.
    void MountNoexecDisk(const std::string& size)
    {
        const std::string disk = m_folder / "disk";
        ASSERT_TRUE(mkdir(disk.c_str(), 0755) == 0 || errno == EEXIST) << strerror(errno);
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        ASSERT_EQ(mount("orvane-test", disk.c_str(), "tmpfs", MS_NOEXEC, ("size=" + size + ",mode=0755").c_str()), 0)
            << strerror(errno);
    }
    // The demo's built-in installation, its patch files laid in the data folder, configured as the
    // program is at start; record is its patch record as the configuration gives it.
    void ConfigureTheDemosBuiltInInstallation(OrvaneData& record)
    {
        for (const char* name : {"patch-control.txt", "patch.bin"})
            ASSERT_TRUE(OrvaneTestWriteFile(m_folder / (std::string("data/") + name),
                                            OrvaneTestReadFile(std::string(ORVANE_DATA_DIR) + "/" + name)));
        Configure("application-bundle-id com.velmar.demo\npatch-anchor-file bin/velmar-demo\n"
                  "installation-folder-name \"Velmar Demo\"\npatch-control-file patch-control.txt\n"
                  "patch-data-file patch.bin\npatch-is-installation 1\n");
        OrvaneWindowConfiguration configuration;
        ASSERT_TRUE(configuration.ReadBuiltInPatchConfiguration());
        record = configuration.m_patchData;
        ASSERT_FALSE(record.m_patchControlURI.IsEmpty());
    }
    OrvaneWindow* OpenWindow()
    {
        auto* window = new OrvaneWindow();
        window->Init();
        return window;
    }
    // Shows the window in front, as the key window, and answers its platform window.
    static NSWindowCage* ShowInFront(OrvaneWindow* window)
    {
        window->SetVisibility(true);
        NSWindowCage* platform = window->GetPlatformWindow();
        platform->MakeKeyAndOrderFront();
        for (int i = 0; i < 400 && !platform->IsKeyWindow(); ++i) {
            CageApplication::ProcessEventsForTesting();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return platform;
    }
    static bool IsAlive(OrvaneWindow* window)
    {
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* w : windows)
            if (w == window)
                return true;
        return false;
    }
    static CXResultCode Send(CXMessageTarget* target, const char* name)
    {
        CXMessage message(name, target);
        return target->Message(message);
    }
    static std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }
    // How often a reader that comes onto the control hears the text: in the name of the page around it
    // (the panel a reader names as the focus comes in from elsewhere), the control's name and its
    // description. A page says each of its texts once as the keyboard comes onto it.
    static int TimesHeardWithTheFocus(const UIElement* page, const UIElement* control, const CXString& text)
    {
        const CageAccessibleNode pane = CageAccessibleNodeForTesting(GetUIElementCocoaNSView(page));
        const CageAccessibleNode focused = CageAccessibleNodeForTesting(GetUIElementCocoaNSView(control));
        int times = 0;
        for (const CXString* said : {&pane.name, &focused.name, &focused.description})
            for (size_t at = S(*said).find(S(text)); !text.IsEmpty() && at != std::string::npos; at = S(*said).find(S(text), at + 1))
                ++times;
        return times;
    }

    OrvaneTestFolder m_folder;
    std::vector<OrvanePromptRequest> m_prompts;
    std::vector<std::string> m_spawned;
    bool m_busyPages = false;
};

inline const char* kOnlineConfig = "application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"
                                   "installation-folder-name Product\n";
inline const char* kBuiltInConfig = "application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"
                                    "installation-folder-name Product\npatch-control-file control.txt\n";
inline const char* kInstallConfig = "application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"
                                    "installation-folder-name Product\npatch-control-file control.txt\n"
                                    "patch-is-installation 1\n";
