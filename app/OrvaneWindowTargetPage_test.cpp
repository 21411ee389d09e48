#include "app/OrvaneWizardTestFixture.h"

#include "app/OrvaneData.h"
#include "app/OrvaneWindowTargetPage.h"
#include "platform/posix/CXPlatformGlue.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIPushButton.h"

#include <filesystem>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

class OrvaneTargetPageTest : public OrvaneWizardTest {
protected:
    void SetUp() override
    {
        OrvaneWizardTest::SetUp();
        // The program's own pages.
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_target_no_target", "(none)"},
                                             {"$orvane_target_not_valid", "not valid: $1"},
                                             {"$orvane_target_in_use", "in use: $1"}});
    }
    // The chooser answers with the path (empty: cancelled) and records what it was asked.
    void ChooserAnswers(const std::string& path)
    {
        CageFileChooser::SetRunnerForTesting([this, path](const CageFileChooserRequest& request) {
            m_requests.push_back(request);
            CageFileChooserAnswer answer;
            answer.accepted = !path.empty();
            if (!path.empty())
                answer.entries.push_back({true, CXString(path.c_str())});
            return answer;
        });
    }
    OrvaneWindowTargetPage* OpenOnTargetPage()
    {
        m_window = OpenWindow();
        // An installation opens on the welcome page; the target page comes next.
        if (m_window && m_window->m_pageIndex == OrvaneWindow::kWelcomePage)
            m_window->SetPageIndex(OrvaneWindow::kTargetPage);
        auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
        if (page && page->m_window->m_pageIndex != 1)
            return nullptr;
        return page;
    }
    std::string FieldText(OrvaneWindowTargetPage* page) { return S(page->m_targetField->GetText()); }

    OrvaneWindow* m_window = nullptr;
    std::vector<CageFileChooserRequest> m_requests;
};

struct OutcomeRow {
    const char* name;
    bool installing;
    // Relative to the scratch folder, or as it stands when it does not start with '/'; empty: cancel.
    const char* chosen;
    CXResultCode result;
    // The message the user sees ("" for none) and the target afterwards (relative; "" for none).
    const char* message;
    const char* target;
};

class OrvaneTargetPageOutcomeTest : public OrvaneTargetPageTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(OrvaneTargetPageOutcomeTest, ChoosingATarget)
{
    const OutcomeRow& row = GetParam();
    Configure(row.installing ? kInstallConfig : kOnlineConfig);
    mkdir((m_folder / "product").c_str(), 0755);
    mkdir((m_folder / "product/bin").c_str(), 0755);
    OrvaneTestWriteFile(m_folder / "product/bin/tool", "x");
    mkdir((m_folder / "empty").c_str(), 0755);
    mkdir((m_folder / "busy").c_str(), 0755);
    mkdir((m_folder / "busy/Product").c_str(), 0755);
    mkdir((m_folder / "opt/Product").c_str(), 0755); // in use: no proposed target when installing
    // Not the product's own: an empty folder of its name is what an installation cut short leaves.
    OrvaneTestWriteFile(m_folder / "busy/Product/notes.txt", "mine");
    OrvaneTestWriteFile(m_folder / "opt/Product/notes.txt", "mine");

    std::string chosen = row.chosen;
    if (!chosen.empty() && chosen[0] == '/')
        chosen = m_folder.Path() + chosen;
    ChooserAnswers(chosen);
    OrvaneWindowTargetPage* page = OpenOnTargetPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->m_nextButton->IsEnabled());
    EXPECT_EQ(FieldText(page), "(none)");

    EXPECT_EQ(page->ChangeTarget(), row.result);
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_TRUE(m_requests[0].canChooseFolders) << "a product is a folder here";
    EXPECT_FALSE(m_requests[0].canChooseFiles);
    EXPECT_FALSE(m_requests[0].allowsMultipleSelection);

    std::string message = row.message;
    for (size_t at; (at = message.find('@')) != std::string::npos;)
        message.replace(at, 1, m_folder.Path());
    if (message.empty()) {
        EXPECT_TRUE(m_prompts.empty());
    } else {
        ASSERT_EQ(m_prompts.size(), 1u);
        EXPECT_EQ(S(m_prompts[0].text), message);
        EXPECT_EQ(m_prompts[0].parent, page);
    }
    std::string target = row.target[0] ? m_folder.Path() + row.target : std::string();
    EXPECT_EQ(S(m_window->m_targetPath.AsString()), target);
    EXPECT_EQ(page->m_nextButton->IsEnabled(), !target.empty());
}

const OutcomeRow kOutcomeRows[] = {
    {"Cancel", false, "", CXResultCode::Cancelled, "", ""},
    {"RelativePath", false, "product", CXResultCode::ParamErr, "product cannot be used: it is not an absolute path.", ""},
    // The refusal says why: the folder lacks the product's program.
    {"AnchorFileMissing", false, "/empty", CXResultCode::ParamErr, "@/empty cannot be used: it does not hold bin/tool.", ""},
    {"NotAFolder", false, "/product/bin/tool", CXResultCode::ParamErr,
     "@/product/bin/tool cannot be used: it is not a folder.", ""},
    {"PatchTarget", false, "/product", CXResultCode::OK, "", "/product"},
    {"InstallationFolderInUse", true, "/busy", CXResultCode::ParamErr, "in use: @/busy/Product", ""},
    {"InstallationFolder", true, "/empty", CXResultCode::OK, "", "/empty/Product"},
};

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneTargetPageOutcomeTest, ::testing::ValuesIn(kOutcomeRows),
                         [](const ::testing::TestParamInfo<OutcomeRow>& info) { return std::string(info.param.name); });

// The chooser was opened from its button; once a folder is chosen the keyboard is on the way on
// (Next), its focus drawn: Return goes on rather than into the chooser again. A cancelled chooser
// leaves the keyboard where it was.
TEST_F(OrvaneTargetPageTest, AfterAFolderIsChosenTheWayOnHasTheKeyboard)
{
    const struct {
        const char* name;
        bool installing;
        const char* chosen; // in the scratch folder; empty: cancelled
    } rows[] = {{"patch", false, "/product"}, {"installation", true, "/empty"}, {"cancelled", false, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Configure(row.installing ? kInstallConfig : kOnlineConfig);
        mkdir((m_folder / "product").c_str(), 0755);
        mkdir((m_folder / "product/bin").c_str(), 0755);
        OrvaneTestWriteFile(m_folder / "product/bin/tool", "x");
        mkdir((m_folder / "empty").c_str(), 0755);
        ChooserAnswers(row.chosen[0] ? m_folder.Path() + row.chosen : std::string());
        OrvaneWindowTargetPage* page = OpenOnTargetPage();
        ASSERT_NE(page, nullptr);
        m_window->SetVisibility(true);
        page->m_changeButton->SetKeyboardFocus();
        ASSERT_TRUE(page->m_changeButton->HasKeyboardFocus());
        const CXResultCode chosen = page->ChangeTarget();
        if (!row.chosen[0]) {
            EXPECT_EQ(chosen, CXResultCode::Cancelled);
            EXPECT_TRUE(page->m_changeButton->HasKeyboardFocus()) << "nothing was chosen";
            continue;
        }
        ASSERT_EQ(chosen, CXResultCode::OK);
        ASSERT_TRUE(page->m_nextButton->IsEnabled());
        EXPECT_TRUE(page->m_nextButton->HasKeyboardFocus()) << "the keyboard stayed on the button that opens the chooser";
        EXPECT_TRUE(m_window->GetPlatformWindow()->IsShowingKeyboardFocusForTesting());
    }
}

TEST_F(OrvaneTargetPageTest, TheFieldShowsTheParentFolderOfTheInstallationFolder)
{
    Configure(kInstallConfig);
    OrvaneWindowTargetPage* page = OpenOnTargetPage();
    ASSERT_NE(page, nullptr);
    struct {
        const char* target;
        const char* shown;
    } rows[] = {{"/srv/games/Product", "/srv/games"}, {"/srv/games/Product2", "/srv/games/Product2"},
                {"/srv/product", "/srv/product"}};
    for (const auto& row : rows) {
        m_window->SetFilePath(CXFilePath(row.target), true);
        page->UpdateTargetText();
        EXPECT_EQ(FieldText(page), row.shown) << row.target;
    }
}

// The heading says where the installation goes: into a new folder inside the folder shown, or into the
// folder shown itself; a folder there already that holds anything but the product is not taken.
TEST_F(OrvaneTargetPageTest, TheInstallationHeadingNamesTheFolderTheWorkGoesInto)
{
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_target_will_install_2", "into a new folder $1 inside"},
                                         {"$orvane_target_will_install_here", "into the folder below"}});
    Configure(kInstallConfig);
    mkdir((m_folder / "srv").c_str(), 0755);
    mkdir((m_folder / "srv/Product").c_str(), 0755);
    OrvaneTestWriteFile(m_folder / "srv/Product/notes.txt", "mine");
    OrvaneWindowTargetPage* page = OpenOnTargetPage();
    ASSERT_NE(page, nullptr);
    const struct {
        const char* target;
        const char* heading;
        bool goesOn;
    } rows[] = {
        {"/games/Product", "into a new folder Product inside", true},
        {"/games/install", "into the folder below", true},
        {"/srv/Product", "into a new folder Product inside", false},
    };
    for (const auto& row : rows) {
        m_window->SetFilePath(m_folder.FilePath(row.target + 1), true);
        page->UpdateTargetText();
        EXPECT_EQ(S(page->m_headingText->GetText()), row.heading) << row.target;
        EXPECT_EQ(page->m_nextButton->IsEnabled(), row.goesOn) << row.target;
    }
    EXPECT_EQ(S(page->m_problemText->GetText()), "in use: " + (m_folder / "srv/Product"));
}

// A folder named for an installation that already holds other things (a user's games folder) is
// where the product's own new folder goes, so that the uninstall's removal of the product's folder
// never reaches them; a relaunched instance keeps the target its starter settled on.
TEST_F(OrvaneTargetPageTest, AGivenFolderHoldingOtherThingsReceivesTheProductsOwnFolder)
{
    Configure(kInstallConfig);
    mkdir((m_folder / "Games").c_str(), 0755);
    OrvaneTestWriteFile(m_folder / "Games/notes.txt", "mine");
    for (int stage : {0, 1}) {
        g_escalationStage = stage;
        g_guiDefaultTarget = m_folder.FilePath("Games");
        OrvaneWindowTargetPage* page = OpenOnTargetPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(S(m_window->m_targetPath.AsString()), m_folder / (stage == 0 ? "Games/Product" : "Games")) << stage;
        m_window->SetVisibility(false);
        m_window->Kill();
    }
    g_escalationStage = 0;
}

// The stream road changes nothing in the product's folder, and its first page says so.
TEST_F(OrvaneTargetPageTest, TheStreamRoadSaysItLeavesTheProductAsItIs)
{
    Configure(kOnlineConfig);
    g_bShouldSetPatchStreamOnly = true;
    g_guiDefaultTarget = CXFilePath(InstallProduct("com.example.product", false).c_str());
    OrvaneWindowTargetPage* page = OpenOnTargetPage();
    ASSERT_NE(page, nullptr);
    const std::string heading = S(page->m_headingText->GetText());
    EXPECT_EQ(heading.find("brought up to date"), std::string::npos) << heading;
    EXPECT_NE(heading.find("release stream"), std::string::npos) << heading;
    g_bShouldSetPatchStreamOnly = false;
}

// Patching: the page has a heading, shows the product's own folder, and the chooser opens there and
// accepts that very folder.
TEST_F(OrvaneTargetPageTest, PatchingShowsAndAcceptsTheProductFolderItself)
{
    Configure(kOnlineConfig);
    const std::string product = InstallProduct("com.example.product", false);
    ChooserAnswers(product);
    OrvaneWindowTargetPage* page = OpenOnTargetPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(S(page->m_headingText->GetText()).empty());
    EXPECT_EQ(FieldText(page), product);
    EXPECT_TRUE(S(page->m_problemText->GetText()).empty());
    EXPECT_TRUE(page->m_nextButton->IsEnabled());

    EXPECT_EQ(page->ChangeTarget(), CXResultCode::OK);
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(S(m_requests[0].startFolder), product);
    EXPECT_FALSE(m_requests[0].message.IsEmpty()) << "the chooser's title is the product's text";
    // The chooser's own words come from the product's texts too.
    EXPECT_EQ(S(m_requests[0].acceptLabel), "Choose");
    EXPECT_EQ(S(m_requests[0].cancelLabel), "Cancel");
    EXPECT_FALSE(m_requests[0].lookInLabel.IsEmpty());
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_EQ(S(m_window->m_targetPath.AsString()), product);
}

// The page says why the current target cannot be used before the user goes on, and does not go on.
TEST_F(OrvaneTargetPageTest, AnUnusableTargetIsSaidOnThePage)
{
    struct {
        const char* name;
        const char* config;
        const char* target; // relative to the scratch folder; empty: the window's own proposal
        const char* problem;
        bool goesOn;
    } rows[] = {
        {"DefaultInstallationFolderTaken", kInstallConfig, "", "in use: @/opt/Product", false},
        // Given at start, it may be an interrupted installation: the work's own check decides.
        {"InstallationFolderThere", kInstallConfig, "/busy/Product",
         "@/busy/Product already exists: the installation goes on only where its files are the product's own.", true},
        {"ProductFolderGone", kOnlineConfig, "/gone", "@/gone cannot be used: the folder does not exist.", false},
        {"ProductProgramMissing", kOnlineConfig, "/empty", "@/empty cannot be used: it does not hold bin/tool.", false},
    };
    for (const auto& row : rows) {
        mkdir((m_folder / "opt/Product").c_str(), 0755);
        OrvaneTestWriteFile(m_folder / "opt/Product/notes.txt", "mine");
        mkdir((m_folder / "busy").c_str(), 0755);
        mkdir((m_folder / "busy/Product").c_str(), 0755);
        mkdir((m_folder / "empty").c_str(), 0755);
        Configure(row.config);
        if (row.target[0])
            g_guiDefaultTarget = CXFilePath((m_folder.Path() + row.target).c_str());
        OrvaneWindowTargetPage* page = OpenOnTargetPage();
        ASSERT_NE(page, nullptr) << row.name;
        std::string problem = row.problem;
        problem.replace(problem.find('@'), 1, m_folder.Path());
        EXPECT_EQ(S(page->m_problemText->GetText()), problem) << row.name;
        EXPECT_EQ(page->m_nextButton->IsEnabled(), row.goesOn) << row.name;
        m_window->SetVisibility(false);
        m_window->Kill();
        CXLocalisedStringUnload(nullptr);
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_target_no_target", "(none)"},
                                             {"$orvane_target_not_valid", "not valid: $1"},
                                             {"$orvane_target_in_use", "in use: $1"}});
    }
}

// Root's power to pass over modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) is off this thread's
// effective set while the object lives, so that a folder's mode holds root back as it holds a user
// back; an ordinary user has none to lay aside. The page's looks run on this thread.
class ModesHoldRootBack {
public:
    ModesHoldRootBack()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~ModesHoldRootBack()
    {
        if (m_lowered)
            (void)syscall(SYS_capset, &m_header, m_saved);
    }
    // Whether the modes now hold this thread back (false: root could not lay its power aside).
    bool Holds() const { return geteuid() != 0 || m_lowered; }

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
    bool m_lowered = false;
};

// A folder the page may not look at or into (a folder above that may not be searched, as the root of
// an exFAT disk mounted with umask 133 shows itself, mode 0644; one shut to everyone, 0000; the
// installation folder itself not to be read) is said with the system's cause, on the page and when
// chosen, and never taken for one "in use": nothing need be there. Only what really stands there is.
TEST_F(OrvaneTargetPageTest, AFolderThatCannotBeLookedIntoIsSaidWithItsCause)
{
    struct Row {
        const char* name;
        const char* config;
        const char* given;  // the target at start, relative; empty: the window's own proposal
        const char* chosen; // the chooser's answer, relative; empty: the page as it opens
        const char* locked; // the folder whose mode is set, relative
        mode_t mode;
        const char* said; // on the page, or in the chooser's sheet; '@' the scratch folder
    };
    const Row rows[] = {
        {"DefaultBelowAFolderThatMayNotBeSearched", kInstallConfig, "", "", "/opt", 0644,
         "cannot look: @/opt/Product: permission was denied"},
        {"ChosenRootOfADiskMountedWithUmask133", kInstallConfig, "", "/disk", "/disk", 0644,
         "cannot look: @/disk/Product: permission was denied"},
        // Chosen as given with "--target": the folder the user named is the one said.
        {"ChosenFolderShutToEveryone", kInstallConfig, "", "/disk", "/disk", 0000,
         "cannot look: @/disk: permission was denied"},
        {"GivenFolderShutToEveryone", kInstallConfig, "/disk", "", "/disk", 0000,
         "cannot look: @/disk: permission was denied"},
        {"ChosenInstallationFolderNotToBeRead", kInstallConfig, "", "/disk", "/disk/Product", 0000,
         "cannot look: @/disk/Product: permission was denied"},
        {"GivenInstallationFolderNotToBeRead", kInstallConfig, "/disk/Product", "", "/disk/Product", 0000,
         "cannot look: @/disk/Product: permission was denied"},
        {"ProductBelowAFolderThatMayNotBeSearched", kOnlineConfig, "/disk/Product", "", "/disk", 0644,
         "cannot look: @/disk/Product: permission was denied"},
        // Something there that is not the product's own: that one is in use.
        {"ChosenFolderReallyInUse", kInstallConfig, "", "/busy", "/busy", 0755, "in use: @/busy/Product"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_target_cannot_look", "cannot look: $1: $2"}});
        mkdir((m_folder / "disk").c_str(), 0755);
        mkdir((m_folder / "disk/Product").c_str(), 0755);
        mkdir((m_folder / "disk/Product/bin").c_str(), 0755);
        OrvaneTestWriteFile(m_folder / "disk/Product/bin/tool", "x");
        mkdir((m_folder / "busy").c_str(), 0755);
        mkdir((m_folder / "busy/Product").c_str(), 0755);
        OrvaneTestWriteFile(m_folder / "busy/Product/notes.txt", "mine");
        // What the chooser picks to install into holds no Product yet, but where the mode is its own.
        if (std::string(row.locked) != "/disk/Product" && row.chosen[0]) {
            ASSERT_EQ(CXFileSystem::DeleteTree((m_folder / "disk/Product").c_str()), CXResultCode::OK);
        }
        Configure(row.config);
        if (row.given[0])
            g_guiDefaultTarget = CXFilePath((m_folder.Path() + row.given).c_str());
        const std::string locked = m_folder.Path() + row.locked;
        ASSERT_EQ(chmod(locked.c_str(), row.mode), 0);
        std::string said = row.said;
        said.replace(said.find('@'), 1, m_folder.Path());
        {
            ModesHoldRootBack modes;
            if (!modes.Holds()) {
                chmod(locked.c_str(), 0755);
                GTEST_SKIP() << "root cannot lay aside its power to pass over modes here";
            }
            if (row.chosen[0])
                ChooserAnswers(m_folder.Path() + row.chosen);
            m_prompts.clear();
            OrvaneWindowTargetPage* page = OpenOnTargetPage();
            ASSERT_NE(page, nullptr);
            if (row.chosen[0]) {
                EXPECT_EQ(page->ChangeTarget(), CXResultCode::ParamErr);
                ASSERT_EQ(m_prompts.size(), 1u);
                EXPECT_EQ(S(m_prompts[0].text), said);
            } else {
                EXPECT_EQ(S(page->m_problemText->GetText()), said);
                EXPECT_FALSE(page->m_nextButton->IsEnabled());
            }
            m_window->SetVisibility(false);
            m_window->Kill();
        }
        EXPECT_EQ(chmod(locked.c_str(), 0755), 0);
        g_guiDefaultTarget = CXFilePath();
    }
}

// An installation killed after its menu entry was written and before its record was saved left the
// product and the entry: the same road proposes the folder again and goes on, to write the record.
// With the record saved the installation is finished, and is not proposed again. Root takes only its
// own entry, in the system's folder and root's alone, for one: an entry there that a user owns names
// nothing to root.
struct CutShortRow {
    const char* name;
    bool root;
    const char* entryOwner; // "ours": as the road writes it; "user": root's place, a user's file
    bool record;
    bool proposed;
};

class OrvaneCutShortInstallationTest : public OrvaneTargetPageTest, public ::testing::WithParamInterface<CutShortRow> {};

TEST_P(OrvaneCutShortInstallationTest, AnInstallationCutShortAfterItsEntryIsProposedAgain)
{
    const CutShortRow& row = GetParam();
    if (row.root && geteuid() != 0)
        GTEST_SKIP() << "root's entry needs root";
    Configure(kInstallConfig);
    const std::string product = m_folder / "opt/Product";
    SetRunningAsRootForTesting(row.root ? 1 : 0);
    ASSERT_TRUE(std::filesystem::create_directories(product));
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/uninstall.dat", std::string(4, '\0')));
    const CXFilePath folder(product.c_str());
    if (*row.entryOwner) {
        ASSERT_TRUE(OrvaneInstalledProduct::Register("com.example.product", "Product", folder, CXFilePath("bin/tool")));
    }
    if (std::string(row.entryOwner) == "user") {
        const std::string entry = m_folder / "system/applications/com.example.product.desktop";
        ASSERT_TRUE(OrvaneTestFileExists(entry));
        ASSERT_EQ(chown(entry.c_str(), 4242, 4242), 0);
    }
    if (row.record) {
        OrvaneData record;
        record.m_username = "player";
        ASSERT_TRUE(record.SaveDataForPatchFilepath("com.example.product", folder));
    }
    OrvaneWindowTargetPage* page = OpenOnTargetPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(m_window->m_targetPath.AsString()), row.proposed ? product : std::string());
    const std::string problem = S(page->m_problemText->GetText());
    if (row.proposed)
        EXPECT_NE(problem.find("the installation goes on only where its files are the product's own"), std::string::npos)
            << problem;
    else
        EXPECT_EQ(problem, "in use: " + product);
    EXPECT_EQ(page->m_nextButton->IsEnabled(), row.proposed);
    m_window->SetVisibility(false);
    m_window->Kill();
    SetRunningAsRootForTesting(-1);
}

INSTANTIATE_TEST_SUITE_P(Entries, OrvaneCutShortInstallationTest,
                         ::testing::Values(CutShortRow{"UsersEntryWithoutRecord", false, "ours", false, true},
                                           CutShortRow{"UsersEntryAndRecord", false, "ours", true, false},
                                           CutShortRow{"NoEntryAndRecord", false, "", true, true},
                                           CutShortRow{"RootsEntryWithoutRecord", true, "ours", false, true},
                                           CutShortRow{"RootsEntryAndRecord", true, "ours", true, false},
                                           CutShortRow{"AUsersFileAtRootsEntryAndRecord", true, "user", true, true}),
                         [](const ::testing::TestParamInfo<CutShortRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneTargetPageTest, UninstallHidesTheChangeButtonAndOnlyAChosenRemovePostsNextPage)
{
    Configure(kOnlineConfig);
    g_bIsUninstall = true;
    g_guiDefaultTarget = CXFilePath(InstallProduct("com.example.product", true).c_str());
    OrvaneWindow::SetPageFactoryForTesting([](int32_t index, OrvaneWindow* window) -> OrvaneWindowPage* {
        if (index == OrvaneWindow::kTargetPage)
            return new OrvaneWindowTargetPage(window);
        return new OrvaneTestPage(window);
    });
    m_window = OpenWindow();
    ASSERT_EQ(m_window->m_pageIndex, 0);
    m_window->SetPageIndex(1);
    auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->m_changeButton->GetVisibility());
    EXPECT_TRUE(page->m_nextButton->IsEnabled());
    // Removing is never the default: Cancel beside it takes Return and Escape, and has the focus.
    EXPECT_EQ(page->m_nextButton->GetPushButtonMode(), UIPushButton::kModePlain);
    ASSERT_NE(page->m_cancelButton, nullptr);
    EXPECT_TRUE(page->m_cancelButton->GetVisibility() && page->m_cancelButton->IsEnabled());
    EXPECT_EQ(page->m_cancelButton->GetPushButtonMode(), UIPushButton::kModeDefault);
    EXPECT_TRUE(page->m_cancelButton->GetAlsoCancels());
    int left, top, right, bottom, cancelLeft, cancelRight;
    page->m_nextButton->GetRequestedBounds(left, top, right, bottom);
    page->m_cancelButton->GetRequestedBounds(cancelLeft, top, cancelRight, bottom);
    EXPECT_LT(right, cancelLeft) << "the default, Cancel, takes the right end; Remove sits on its left";
    // The button starts the removal and says so; the page names the product's own folder, the one
    // that goes, and the field only shows it (a stop for Tab, nothing to type).
    EXPECT_EQ(S(page->m_nextButton->GetTitle()), "Remove");
    EXPECT_EQ(S(page->m_targetField->GetText()), m_folder / "installed/Product");
    EXPECT_NE(S(page->m_headingText->GetText()).find("together with the folder below"), std::string::npos);
    EXPECT_TRUE(page->m_targetField->IsSelectable());
    EXPECT_FALSE(page->m_targetField->IsEditable());

    CXMessage click("click", page->m_nextButton);
    EXPECT_EQ(page->Message(click), CXResultCode::OK);
    EXPECT_EQ(m_window->m_pageIndex, 1) << "the page changes at the next tick, never inside the handler";
    CXMainTickForTesting::Tick();
    EXPECT_EQ(m_window->m_pageIndex, 5);
}

// A removal that was cut short leaves the product's folder without its anchor file or its list; the
// same uninstall again in the user's instance proposes that folder and goes on, as long as the
// removal's mark (or nothing at all) is there. A folder holding neither the product's files nor the
// mark is not proposed. (A root instance takes such a folder only on root's own note of the removal:
// see the worker's and the root wizard's tests.)
TEST_F(OrvaneTargetPageTest, AProductWhoseRemovalWasCutShortIsProposedAgain)
{
    SetRunningAsRootForTesting(0);
    struct Restore {
        ~Restore() { SetRunningAsRootForTesting(-1); }
    } restore;
    struct Row {
        const char* name;
        std::vector<const char*> left; // what is left in the folder
        bool proposed;
    };
    const Row rows[] = {
        {"MarkAndSomeFiles", {"patcher-uninstalling", "bin/tool"}, true},
        {"MarkAndTheList", {"patcher-uninstalling", "uninstall.dat"}, true},
        {"MarkOnly", {"patcher-uninstalling"}, true},
        {"Nothing", {}, true},
        {"AnchorWithoutListOrMark", {"bin/tool"}, false},
    };
    Configure(kOnlineConfig);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_bIsUninstall = true;
        const std::string product = InstallProduct("com.example.product", true);
        std::string list;
        for (const char* left : row.left)
            list += std::string(left) + "|";
        for (const char* file : {"bin/tool", "uninstall.dat"})
            if (list.find(std::string(file) + "|") == std::string::npos)
                unlink((product + "/" + file).c_str());
        if (list.find("bin/tool|") == std::string::npos)
            rmdir((product + "/bin").c_str());
        if (list.find("patcher-uninstalling|") != std::string::npos) {
            ASSERT_TRUE(OrvaneTestWriteFile(product + "/patcher-uninstalling", ""));
        }
        OrvaneWindow::SetPageFactoryForTesting([](int32_t index, OrvaneWindow* window) -> OrvaneWindowPage* {
            if (index == OrvaneWindow::kTargetPage)
                return new OrvaneWindowTargetPage(window);
            return new OrvaneTestPage(window);
        });
        m_window = OpenWindow();
        EXPECT_EQ(S(m_window->m_targetPath.AsString()), row.proposed ? product : std::string());
        // Given on the command line instead, the page takes it or says what is missing.
        m_window->SetFilePath(CXFilePath(product.c_str()), true);
        m_window->SetPageIndex(1);
        auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->m_nextButton->IsEnabled(), row.proposed);
        EXPECT_EQ(page->m_problemText->GetText().IsEmpty(), row.proposed) << S(page->m_problemText->GetText());
        m_window->Kill();
        m_window = nullptr;
        (void)CXFileSystem::DeleteTree((m_folder / "installed").c_str());
    }
}

// A default installation killed part-way leaves its folder holding only the product's own files, and
// no desktop entry (written once the work succeeded). The same road again proposes that folder, says
// it is there, and goes on; "Other Folder" takes the product's folder inside the picked folder alike.
// A finished installation, or a folder holding anything else, is never proposed or taken.
TEST_F(OrvaneTargetPageTest, AnInstallationCutShortIsProposedAgainAndFinished)
{
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_target_exists", "there: $1"}});
    // A user's installation: the user's own entry names the folder (root takes only its own).
    SetRunningAsRootForTesting(0);
    struct Restore {
        ~Restore() { SetRunningAsRootForTesting(-1); }
    } restore;
    Configure(kInstallConfig);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/control.txt",
                                    "datafilesize 1\npatch-operations {\n"
                                    "  op {\n    command create-file\n    destination-filepath \"bin/tool\"\n  }\n"
                                    "  op {\n    command create-folder\n    destination-filepath \"levels\"\n  }\n"
                                    "  op {\n    command create-file\n    destination-filepath \"uninstall.dat\"\n  }\n}\n"));
    struct Row {
        const char* name;
        std::vector<const char*> entries; // "name/" a folder, "name" a file
        bool registered;                  // a desktop entry names the folder
        bool recorded;                    // its record is saved, the road's last write
        bool proposed;
    };
    const Row rows[] = {
        {"StagingOnly", {"patcher-temp/", "patcher-temp/tool.new"}, false, false, true},
        {"SomeFiles", {"bin/", "bin/tool"}, false, false, true},
        {"AllFilesButTheList", {"bin/", "bin/tool", "levels/"}, false, false, true},
        {"AllFilesNotRegistered", {"bin/", "bin/tool", "levels/", "uninstall.dat"}, false, false, true},
        {"RegisteredButNoRecord", {"bin/", "bin/tool", "levels/", "uninstall.dat"}, true, false, true},
        {"Finished", {"bin/", "bin/tool", "levels/", "uninstall.dat"}, true, true, false},
        {"AForeignFileBeside", {"bin/", "bin/tool", "notes.txt"}, false, false, false},
    };
    const std::string product = m_folder / "opt/Product";
    const std::string entry = m_folder / "xdg/applications/com.example.product.desktop";
    ChooserAnswers(m_folder / "opt");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
        for (std::string name : row.entries) {
            const bool isFolder = name.back() == '/';
            name = product + "/" + name;
            if (isFolder)
                ASSERT_EQ(mkdir(name.c_str(), 0755), 0) << name;
            else
                ASSERT_TRUE(OrvaneTestWriteFile(name, "x")) << name;
        }
        if (row.registered) {
            ASSERT_TRUE(OrvaneTestWriteFile(entry, "[Desktop Entry]\nType=Application\nExec=" + product +
                                                       "/bin/tool\nPath=" + product + "\n"));
        }
        if (row.recorded) {
            OrvaneData record;
            record.m_username = "player";
            ASSERT_TRUE(record.SaveDataForPatchFilepath("com.example.product", CXFilePath(product.c_str())));
        }
        OrvaneWindowTargetPage* page = OpenOnTargetPage();
        ASSERT_NE(page, nullptr);
        const std::string problem = row.proposed ? "there: " + product : "in use: " + product;
        EXPECT_EQ(S(m_window->m_targetPath.AsString()), row.proposed ? product : std::string());
        EXPECT_EQ(S(page->m_problemText->GetText()), problem);
        EXPECT_EQ(page->m_nextButton->IsEnabled(), row.proposed);

        // Other Folder, picking the folder that holds it.
        m_window->SetFilePath(CXFilePath(), true);
        page->UpdateTargetText();
        m_prompts.clear();
        EXPECT_EQ(page->ChangeTarget(), row.proposed ? CXResultCode::OK : CXResultCode::ParamErr);
        EXPECT_EQ(S(m_window->m_targetPath.AsString()), row.proposed ? product : std::string());
        if (row.proposed) {
            EXPECT_TRUE(m_prompts.empty());
            EXPECT_EQ(S(page->m_problemText->GetText()), problem);
        } else {
            ASSERT_EQ(m_prompts.size(), 1u);
            EXPECT_EQ(S(m_prompts[0].text), problem);
        }
        m_window->SetVisibility(false);
        m_window->Kill();
        m_window = nullptr;
        ASSERT_TRUE(CXFileSystem::DeleteTree(product.c_str()).IsOK());
        unlink(entry.c_str());
        ASSERT_TRUE(OrvaneData::RemoveDataForPatchFilepath("com.example.product", CXFilePath(product.c_str())));
    }
}

} // namespace
