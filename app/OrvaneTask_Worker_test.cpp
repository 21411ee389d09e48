#include "app/OrvaneTask_Worker.h"

#include "worker/OrvaneElevation.h"

#include "app/OrvaneTestPolkitAction.h"
#include "app/OrvaneTestSupport.h"
#include "worker/OrvaneWorkerProtocol.h"
#include "concurrency/CXThread.h"
#include "concurrency/CXWorkerHost.h"
#include "foundation/CXDebug.h"
#include "patch/OrvanePatchSegments.h"
#include "patch/OrvaneTaskTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

using Info = OrvaneTask::ProgressInfo;

std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

// The worker's side played by a shell script: what it says, and what it hears written to a file.
class OrvaneTaskWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { OrvaneTestInitFramework(); }
    void TearDown() override
    {
        OrvaneTask_Worker::SetSearchPathForTesting(CXString());
        OrvaneElevation::SetPolkitActionsFolderForTesting(CXFilePath());
        SetPatchSegmentPromptFunction(PatchSegmentPromptFunction());
    }

    std::unique_ptr<OrvaneTask_Worker> Make(const std::string& script, std::vector<std::vector<std::string>> inputs = {})
    {
        return std::make_unique<OrvaneTask_Worker>(std::vector<CXString>{"/bin/sh", "-c", script.c_str()},
                                                   std::move(inputs));
    }
    static Info WaitFor(const OrvaneTask& task, int32_t state)
    {
        Info info;
        for (int i = 0; i < 2000; ++i) {
            task.GetTaskProgress(info);
            if (info.state == state)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return info;
    }
    static std::string Line(const std::vector<std::string>& fields)
    {
        std::string line = OrvaneWorkerProtocol::Encode(fields);
        std::string quoted;
        for (char c : line)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return "printf '%s' '" + quoted + "'; ";
    }

    // Lays an action naming the built worker where the check reads the installed one; false when the
    // built worker lies where others may change it (a build tree of a user's), which no action helps.
    bool TrustBuiltWorker()
    {
        const std::string actions = m_folder / "actions";
        mkdir(actions.c_str(), 0755);
        EXPECT_TRUE(OrvaneTestPolkitAction::Write(actions, ORVANE_WORKER_PATH));
        OrvaneElevation::SetPolkitActionsFolderForTesting(CXFilePath(actions.c_str()));
        return OrvaneElevation::CheckWorkerForRights(CXFilePath(ORVANE_WORKER_PATH)).IsEmpty();
    }

    OrvaneTestFolder m_folder;
};

TEST_F(OrvaneTaskWorkerTest, TheWorkersRecordsReachThePageAndItsEndIsBelieved)
{
    Info working;
    working.state = Info::STATE_PROGRESS;
    working.progress = 0.5f;
    working.status = "Copying levels";
    Info done;
    done.state = Info::STATE_SUCCEEDED;
    done.progress = 1.0f;
    done.status = "Done.";
    const std::string heard = m_folder / "heard.txt";
    // A record of a task not yet begun is not mirrored: "not started" would make the page let go.
    auto task = Make("exec 3<&0; cat <&3 > '" + heard + "' & " + Line({"progress", "0", "00000000", "", "", ""}) +
                         "sleep 0.3; " + Line({"progress", "3", "3f000000", "Copying levels", "", ""}) +
                         "sleep 0.3; " + Line({"progress", "4", "3f800000", "Done.", "", ""}) + Line({"end", "4"}),
                     {{"control", "https://h/c?p=secret"}, {"data", ""}});
    EXPECT_TRUE(task->SetTaskFilepath(CXFilePath("/opt/Product")));
    task->StartTask();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Info early;
    task->GetTaskProgress(early);
    EXPECT_EQ(early.state, Info::STATE_BUSY);
    // Started directly, not through pkexec: nothing asks for administrator rights, and the page does
    // not say it waits for them.
    EXPECT_EQ(S(early.status).find("administrator"), std::string::npos) << S(early.status);
    const Info seen = WaitFor(*task, Info::STATE_PROGRESS);
    EXPECT_EQ(seen.progress, 0.5f);
    EXPECT_EQ(S(seen.status), "Copying levels");
    EXPECT_EQ(WaitFor(*task, Info::STATE_SUCCEEDED).state, Info::STATE_SUCCEEDED);
    task.reset();
    // The addresses and the start went over the worker's input, never its command line.
    EXPECT_EQ(OrvaneTestReadFile(heard).rfind("control\thttps://h/c?p=secret\ndata\t\nstart\n", 0), 0u)
        << OrvaneTestReadFile(heard);
}

// The worker's question for a segment file is put to the user with the registered prompt, on the main
// thread, and the answer (a file, or none) goes back over the worker's input; a question the
// protocol does not allow ends the mirror.
TEST_F(OrvaneTaskWorkerTest, TheSegmentQuestionIsPutToTheUserAndAnswered)
{
    std::vector<std::pair<unsigned int, std::string>> asked;
    std::vector<CXFilePath> answers = {CXFilePath("/media/usb/patch-2.bin"), CXFilePath()};
    SetPatchSegmentPromptFunction([&](unsigned int number, const CXString& text) {
        EXPECT_TRUE(CXThread::IsCurrentThreadMainThread());
        asked.emplace_back(number, S(text));
        CXFilePath answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    const std::string heard = m_folder / "heard.txt";
    // The worker asks twice (the second time saying why it did not take the first answer), and
    // writes down what it hears until its input ends.
    auto task = Make("exec 3<&0; read -r s <&3; echo \"$s\" > '" + heard + "'; " + Line({"segment", "2", ""}) +
                     "read -r a <&3; echo \"$a\" >> '" + heard + "'; " +
                     Line({"segment", "2", "The file is reached through a link."}) + "read -r b <&3; echo \"$b\" >> '" +
                     heard + "'; " + Line({"progress", "5", "3f800000", "", "cancelled", ""}) + Line({"end", "5"}) +
                     "cat <&3 > /dev/null");
    task->StartTask();
    Info info;
    for (int i = 0; i < 2000 && info.state != Info::STATE_FAILED; ++i) {
        CXWorkerHost::GetSingleton()->Idle();
        task->GetTaskProgress(info);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(info.state, Info::STATE_FAILED);
    EXPECT_EQ(S(info.error), "cancelled") << "the worker's own end, not a broken mirror";
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, 2u);
    EXPECT_EQ(asked[1].second.find("The file is reached through a link. "), 0u) << asked[1].second;
    task.reset();
    EXPECT_EQ(OrvaneTestReadFile(heard), "start\nsegment\t/media/usb/patch-2.bin\nsegment\n");

    // Questions that are not the protocol's.
    for (const std::vector<std::string>& question : std::vector<std::vector<std::string>>{
             {"segment", "0", ""}, {"segment", "128", ""}, {"segment", "01", ""}, {"segment", "1"}, {"segment", "x", ""}}) {
        SCOPED_TRACE(question[1]);
        auto bad = Make(Line(question));
        bad->StartTask();
        const Info failed = WaitFor(*bad, Info::STATE_FAILED);
        EXPECT_NE(S(failed.error).find("said something it should not have"), std::string::npos) << S(failed.error);
    }
}

TEST_F(OrvaneTaskWorkerTest, TheRetryQuestionIsAnsweredOverTheWorkersInput)
{
    const std::string heard = m_folder / "heard.txt";
    auto task = Make(Line({"progress", "6", "00000000", "", "The data file is damaged.", "detail"}) +
                     "while read line; do echo \"$line\" >> '" + heard + "'; done");
    task->StartTask();
    const Info question = WaitFor(*task, Info::STATE_RETRY_QUESTION);
    ASSERT_EQ(question.state, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(S(question.error), "The data file is damaged.");
    task->SetRetryResponse(true);
    Info now;
    task->GetTaskProgress(now);
    EXPECT_EQ(now.state, Info::STATE_RETRY_ACCEPTED);
    // Destroying the task cancels the worker and waits for it.
    task.reset();
    const std::string text = OrvaneTestReadFile(heard);
    EXPECT_NE(text.find("start\nretry\t1\ncancel\n"), std::string::npos) << text;
}

// pkexec's own answers, and a pkexec that is not there, each say what happened; a worker that ends
// without its end, or says what is not the protocol, is not believed.
TEST_F(OrvaneTaskWorkerTest, WhatWentWrongBeforeTheWorkIsSaidInASentence)
{
    struct Row {
        const char* name;
        std::string script;
        const char* says;
    };
    const Row rows[] = {
        {"Dismissed", "exit 126", "was dismissed"},
        {"NotGranted", "exit 127", "were not granted"},
        {"Refused", Line({"refused", "The address 'http://x/' is refused."}) + "exit 2", "'http://x/' is refused"},
        {"EndedEarly", Line({"progress", "2", "00000000", "", "", ""}) + "exit 1", "ended before its work was done"},
        {"KilledBySignal", Line({"progress", "2", "00000000", "", "", ""}) + "kill -KILL $$", "ended by a signal (SIGKILL)"},
        {"NotTheProtocol", "echo hello; sleep 5", "said something it should not have"},
        {"EndNotAsReported", Line({"progress", "5", "00000000", "", "", ""}) + Line({"end", "4"}), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto task = Make(row.script);
        task->StartTask();
        const Info info = WaitFor(*task, Info::STATE_FAILED);
        ASSERT_EQ(info.state, Info::STATE_FAILED);
        EXPECT_NE(S(info.error).find(row.says), std::string::npos) << S(info.error);
    }

    // What pkexec itself writes (its own words, without a line end) goes to the log, never raw to the
    // terminal: the sentence above speaks to the user.
    static std::mutex s_mutex;
    static std::string s_logged;
    s_logged.clear();
    g_CXDebugConsoleOutputCallback = +[](const char* line) {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_logged += std::string(line) + "\n";
    };
    testing::internal::CaptureStderr();
    {
        auto task = Make("printf 'Error getting authority: Error initializing authority: Could not connect' >&2; "
                         "exit 127");
        task->StartTask();
        const Info refused = WaitFor(*task, Info::STATE_FAILED);
        EXPECT_NE(S(refused.error).find("were not granted"), std::string::npos) << S(refused.error);
    }
    const std::string terminal = testing::internal::GetCapturedStderr();
    g_CXDebugConsoleOutputCallback = nullptr;
    EXPECT_EQ(terminal.find("Error getting authority"), std::string::npos) << terminal;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        EXPECT_NE(s_logged.find("Error getting authority: Error initializing authority: Could not connect\n"),
                  std::string::npos)
            << s_logged;
    }

    // No pkexec on the machine (for a worker pkexec may run: the built one, named by the action).
    if (!TrustBuiltWorker())
        return;
    mkdir((m_folder / "empty").c_str(), 0755);
    OrvaneTask_Worker::SetSearchPathForTesting(CXString((m_folder / "empty").c_str()));
    OrvaneTask_Worker missing({"pkexec", ORVANE_WORKER_PATH}, {});
    missing.StartTask();
    Info info;
    missing.GetTaskProgress(info);
    OrvaneElevation::SetPolkitActionsFolderForTesting(CXFilePath());
    EXPECT_EQ(info.state, Info::STATE_FAILED);
    EXPECT_NE(S(info.error).find("pkexec is not installed"), std::string::npos) << S(info.error);
}

// A worker that ends without its end (killed while it wrote its log, cleaned up, or put the files in
// place) is judged by what it said before: after its commit the work is done and the page says so;
// after its own failure that failure stands, with its cause; in its commit the sentence says the
// product is part new, part old; before it, that the work was not done. An uninstall's worker killed
// once its folder is gone has removed the product, and one killed in its removal says the same road
// finishes it.
TEST_F(OrvaneTaskWorkerTest, AWorkerEndedWithoutItsEndIsJudgedByWhatItSaidBefore)
{
    struct Row {
        const char* name;
        std::string said;
        int32_t state;
        const char* says;    // in the error, for a failure
        const char* saysNot; // ditto
    };
    const std::string working = Line({"progress", "2", "00000000", "Installing", "", ""});
    const std::string removing = Line({"progress", "2", "00000000", "Removing", "", ""});
    const Row rows[] = {
        {"AfterItsLastRecord", working + Line({"commit", "begun"}) + Line({"commit", "done"}) +
                                   Line({"progress", "4", "3f800000", "", "", ""}),
         Info::STATE_SUCCEEDED, "", ""},
        {"InItsCleanUp", working + Line({"commit", "begun"}) + Line({"commit", "done"}) +
                             Line({"progress", "2", "3f800000", "Cleaning up", "", ""}),
         Info::STATE_SUCCEEDED, "", ""},
        {"AfterItsFailure", working + Line({"progress", "5", "3f800000", "", "The disk is full.", ""}),
         Info::STATE_FAILED, "The disk is full.", "ended by a signal"},
        {"InItsCommit", working + Line({"commit", "begun"}), Info::STATE_FAILED,
         "ended by a signal (SIGKILL) before its work was done. Each file is whole, but some may be new",
         ""},
        {"BeforeItsCommit", working, Info::STATE_FAILED, "ended by a signal (SIGKILL)", "new files in place"},
        // An uninstall's: killed once its folder was gone (root's note of it, its menu entry or its
        // log still to go), in its removal, and before it.
        {"AfterItsRemoval", removing + Line({"removal", "begun"}) + Line({"removal", "done"}), Info::STATE_SUCCEEDED,
         "", ""},
        {"InItsRemoval", removing + Line({"removal", "begun"}), Info::STATE_FAILED,
         "ended by a signal (SIGKILL) before its work was done. Part of the product may be removed already: the "
         "same road, run again, finishes the removal.",
         "some may be new"},
        {"BeforeItsRemoval", removing, Info::STATE_FAILED, "ended by a signal (SIGKILL) before its work was done.",
         "removed already"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto task = Make(row.said + "kill -KILL $$");
        task->StartTask();
        for (int i = 0; i < 2000 && !task->HasEnded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(task->HasEnded());
        Info info;
        task->GetTaskProgress(info);
        EXPECT_EQ(info.state, row.state) << S(info.error);
        EXPECT_EQ(task->LeftTargetPartlyChanged(), std::string(row.name) == "InItsCommit");
        const std::string error = S(info.error);
        EXPECT_NE(error.find(row.says), std::string::npos) << error;
        if (*row.saysNot) {
            EXPECT_EQ(error.find(row.saysNot), std::string::npos) << error;
        }
    }
    // A commit or removal line that is not the protocol's ends the mirror.
    for (const char* verb : {"commit", "removal"}) {
        auto bad = Make(Line({verb, "half"}) + "sleep 5");
        bad->StartTask();
        EXPECT_NE(S(WaitFor(*bad, Info::STATE_FAILED).error).find("said something it should not have"), std::string::npos)
            << verb;
    }
}

// pkexec runs what it is given once the administrator's password is typed: a copy of the program
// unpacked in the user's home would have it run the user's own replacement as root. The wizard asks
// for rights only for a worker nobody but the administrator could change, which the installed action
// names; otherwise it says so and starts nothing.
TEST_F(OrvaneTaskWorkerTest, PkexecIsAskedOnlyForARootsWorkerTheInstalledActionNames)
{
    // A pkexec that leaves a trace if it is ever started.
    const std::string bin = m_folder / "bin", trace = m_folder / "pkexec-ran";
    mkdir(bin.c_str(), 0755);
    ASSERT_TRUE(OrvaneTestWriteFile(bin + "/pkexec", "#!/bin/sh\ntouch '" + trace + "'\nexit 127\n"));
    ASSERT_EQ(chmod((bin + "/pkexec").c_str(), 0755), 0);
    OrvaneTask_Worker::SetSearchPathForTesting(CXString(bin.c_str()));
    // The user's unpacked copy: a worker anyone may write, and one in a folder others may change.
    const std::string home = m_folder / "home";
    mkdir(home.c_str(), 0755);
    ASSERT_TRUE(OrvaneTestWriteFile(home + "/orvane-patcher-worker", "#!/bin/sh\n"));
    ASSERT_EQ(chmod((home + "/orvane-patcher-worker").c_str(), 0777), 0);
    const std::string shared = m_folder / "shared";
    mkdir(shared.c_str(), 0755);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(shared + "/orvane-patcher-worker", "#!/bin/sh\n"));
    ASSERT_EQ(chmod((shared + "/orvane-patcher-worker").c_str(), 0755), 0);
    const bool trusted = TrustBuiltWorker();
    struct Row {
        const char* name;
        std::string worker;
        std::string says;
    };
    std::vector<Row> rows = {
        {"AnyoneMayWriteIt", home + "/orvane-patcher-worker",
         "could be changed by someone other than the administrator (it is not the administrator's alone)"},
        {"NotThere", home + "/none", "is not a program file there"},
    };
    // The folder is judged only for a worker of the administrator's: one made by anyone else is
    // refused for its owner first.
    if (geteuid() == 0)
        rows.push_back({"InAFolderOthersMayChange", shared + "/orvane-patcher-worker",
                        "could be changed by someone other than the administrator ('" + shared + "' is not"});
    if (trusted) {
        // Root's alone, but not the program the action names: a second copy of the administrator's.
        const std::string other = std::string(ORVANE_WORKER_PATH).substr(0, std::string(ORVANE_WORKER_PATH).rfind('/')) +
                                  "/orvane-patcher";
        rows.push_back({"NotTheInstalledOne", other, "does not name its worker"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTask_Worker task({"pkexec", row.worker.c_str(), "--target", "/opt/x", "--escalationstage", "1"}, {});
        task.StartTask();
        const Info info = WaitFor(task, Info::STATE_FAILED);
        ASSERT_EQ(info.state, Info::STATE_FAILED);
        EXPECT_NE(S(info.error).find("This copy of the program cannot ask for administrator rights"), std::string::npos)
            << S(info.error);
        EXPECT_NE(S(info.error).find(row.says), std::string::npos) << S(info.error);
        EXPECT_FALSE(OrvaneTestFileExists(trace)) << "pkexec was started";
    }
    if (trusted) {
        // The installed worker itself: pkexec is asked.
        OrvaneTask_Worker task({"pkexec", ORVANE_WORKER_PATH, "--target", "/opt/x", "--escalationstage", "1"}, {});
        task.StartTask();
        const Info info = WaitFor(task, Info::STATE_FAILED);
        EXPECT_NE(S(info.error).find("were not granted"), std::string::npos) << S(info.error);
        EXPECT_TRUE(OrvaneTestFileExists(trace));
    }
    OrvaneElevation::SetPolkitActionsFolderForTesting(CXFilePath());
}

} // namespace
