// Test support for the patch task tests (not part of the library): throw-away folders, whole-tree
// snapshots for byte-for-byte comparisons, a thread that answers retry questions as a patch page
// would, and waiting for a task's state without sleeping long.
#pragma once

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXThread.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXTestTemporary.h"
#include "patch/OrvaneTask.h"
#include "system/CXFilePath.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The thread system and the translators, once per test process.
inline void OrvaneTestInitFramework()
{
    static bool s_done = [] {
        if (!CXThread::CXIsInitialised())
            CXThread::CXInit();
        DNTranslatorInit();
        return true;
    }();
    (void)s_done;
}

// Repeatable bytes that look random: the same size and seed always give the same bytes.
inline std::string OrvaneTestBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned value = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(value >> 16);
    }
    return bytes;
}

inline bool OrvaneTestWriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

inline std::string OrvaneTestReadFile(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return std::string("<missing>");
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, n);
    fclose(file);
    return bytes;
}

// Removes a tree without following links.
inline void OrvaneTestRemoveTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    OrvaneTestRemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A fresh folder under /tmp, removed with everything in it when the object goes.
class OrvaneTestFolder {
public:
    OrvaneTestFolder() : m_path(CXTestMakeTemporaryFolder("orvane-test-XXXXXX")) {}
    ~OrvaneTestFolder() { OrvaneTestRemoveTree(m_path); }
    OrvaneTestFolder(const OrvaneTestFolder&) = delete;
    OrvaneTestFolder& operator=(const OrvaneTestFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }
    CXFilePath FilePath(const std::string& relative = std::string()) const
    {
        return CXFilePath(relative.empty() ? m_path.c_str() : (m_path + "/" + relative).c_str());
    }

private:
    std::string m_path;
};

// What the owner of a product folder may lay where a patch keeps its held download
// ("patcher-temp/download-<md5>.part"), none of which the task may resume into, whoever runs it: each
// row lays it at path, leading to (or naming) outside, a file beside the target that must stay as it
// is. The last row's file belongs to kOrvaneTestSomebodyElse, who is neither root nor the user a test
// runs the task as; only root can lay it (needsRoot).
constexpr uid_t kOrvaneTestSomebodyElse = 4244;

struct OrvaneTestUnusableHeldDownload {
    const char* name;
    bool needsRoot;
    std::function<bool(const std::string& path, const std::string& outside)> lay;
};

inline std::vector<OrvaneTestUnusableHeldDownload> OrvaneTestUnusableHeldDownloads()
{
    return {
        {"ALink", false, [](const std::string& path, const std::string& outside) {
             return symlink(outside.c_str(), path.c_str()) == 0;
         }},
        {"AFIFO", false, [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0644) == 0; }},
        {"AFolder", false, [](const std::string& path, const std::string& outside) {
             return mkdir(path.c_str(), 0755) == 0 && OrvaneTestWriteFile(path + "/held", "part of it") &&
                    symlink(outside.c_str(), (path + "/outside").c_str()) == 0;
         }},
        {"ASecondName", false, [](const std::string& path, const std::string& outside) {
             return link(outside.c_str(), path.c_str()) == 0;
         }},
        {"AFileOfSomebodyElse", true, [](const std::string& path, const std::string&) {
             return OrvaneTestWriteFile(path, "part of it") && chmod(path.c_str(), 0666) == 0 &&
                    chown(path.c_str(), kOrvaneTestSomebodyElse, kOrvaneTestSomebodyElse) == 0;
         }},
    };
}

// Every entry below root, by relative path: "dir <mode>", "file <mode> <bytes>" or "link <text>".
typedef std::map<std::string, std::string> OrvaneTestSnapshot;

inline void OrvaneTestSnapshotInto(const std::string& root, const std::string& relative, OrvaneTestSnapshot& out,
                                   const std::string& skip)
{
    std::string path = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string child = relative.empty() ? name : relative + "/" + name;
        if (child == skip)
            continue;
        std::string full = root + "/" + child;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        char mode[16];
        snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(st.st_mode & 07777));
        if (S_ISLNK(st.st_mode)) {
            char text[4096];
            ssize_t n = readlink(full.c_str(), text, sizeof(text));
            out[child] = "link " + std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[child] = std::string("dir ") + mode;
            OrvaneTestSnapshotInto(root, child, out, skip);
        } else {
            out[child] = std::string("file ") + mode + " " + OrvaneTestReadFile(full);
        }
    }
    closedir(dir);
}

// skip: one relative path left out with everything below it.
inline OrvaneTestSnapshot OrvaneTestTakeSnapshot(const std::string& root, const std::string& skip = std::string())
{
    OrvaneTestSnapshot snapshot;
    OrvaneTestSnapshotInto(root, std::string(), snapshot, skip);
    return snapshot;
}

// Waits until the task's state satisfies the test (bounded, so a fault shows as a failure, not a
// hang). Answers the last record seen.
inline OrvaneTask::ProgressInfo OrvaneTestWaitFor(const OrvaneTask& task, const std::function<bool(int32_t)>& test,
                                                  int seconds = 20)
{
    OrvaneTask::ProgressInfo record;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        task.GetTaskProgress(record);
        if (test(record.state) || std::chrono::steady_clock::now() > deadline)
            return record;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs the main thread's tick until the task has ended: state 4 or 5 with an empty status (a "no" to
// a retry question shows state 5 at once, with the status of the step that asked). Answers the last
// record seen.
inline OrvaneTask::ProgressInfo OrvaneTestTickUntilEnded(const OrvaneTask& task, int milliseconds = 20000)
{
    OrvaneTask::ProgressInfo record;
    CXMainTickForTesting::TickUntil(
        [&] {
            task.GetTaskProgress(record);
            return (record.state == OrvaneTask::ProgressInfo::STATE_SUCCEEDED ||
                    record.state == OrvaneTask::ProgressInfo::STATE_FAILED) &&
                   record.status.IsEmpty();
        },
        milliseconds);
    return record;
}

inline OrvaneTask::ProgressInfo OrvaneTestWaitForState(const OrvaneTask& task, int32_t state)
{
    return OrvaneTestWaitFor(task, [state](int32_t s) { return s == state; });
}

// Answers every retry question of a task with a fixed answer, as the patch page would, until it
// goes; counts the questions.
class OrvaneTestRetryAnswerer {
public:
    OrvaneTestRetryAnswerer(OrvaneTask& task, bool answer) : m_task(task), m_answer(answer)
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                OrvaneTask::ProgressInfo record;
                m_task.GetTaskProgress(record);
                if (record.state == OrvaneTask::ProgressInfo::STATE_RETRY_QUESTION) {
                    {
                        std::lock_guard<std::mutex> guard(m_textsLock);
                        m_texts.push_back(std::string(record.error.GetCString(), record.error.GetLength()) + "\n" +
                                          std::string(record.detail.GetCString(), record.detail.GetLength()));
                    }
                    m_questions++;
                    m_task.SetRetryResponse(m_answer);
                    // Wait until the task has seen the answer before looking again.
                    do {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        m_task.GetTaskProgress(record);
                    } while (!m_stop.load() && (record.state == OrvaneTask::ProgressInfo::STATE_RETRY_ACCEPTED ||
                                                record.state == OrvaneTask::ProgressInfo::STATE_RETRY_QUESTION));
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    ~OrvaneTestRetryAnswerer()
    {
        m_stop.store(true);
        m_thread.join();
    }
    OrvaneTestRetryAnswerer(const OrvaneTestRetryAnswerer&) = delete;
    OrvaneTestRetryAnswerer& operator=(const OrvaneTestRetryAnswerer&) = delete;

    int Questions() const { return m_questions.load(); }
    // The error and the detail of each question asked, a line break between them.
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> guard(m_textsLock);
        return m_texts;
    }

private:
    OrvaneTask& m_task;
    bool m_answer;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_questions{0};
    mutable std::mutex m_textsLock;
    std::vector<std::string> m_texts;
    std::thread m_thread;
};
