// CXShell: a program run as a child process that is itself a stream. Writes go to the child's
// standard input, reads come from its standard output (and, by default, its standard error on the
// same pipe).
//
// The program is started from an argument vector, never through a shell: AddArgumentList splits a
// command line by blanks, double quotes and backslashes, and nothing in it is expanded. The program
// starts in the working directory (by default the executable's own folder); a relative executable
// path is taken from the caller's working folder, and no search path is consulted. The child gets
// only its three standard descriptors; without interleaving its standard error goes to /dev/null.
// An environment given with AddEnvironmentVariable replaces the caller's entirely.
//
// Reads: with SetBlocking(false) (the default) a read returns at once with what the child has
// written so far, possibly nothing, as long as the child runs; once it has ended, reads deliver the
// rest and then the end (STATE_EOF, Eof). With SetBlocking(true) a read waits for output. Writing to
// a child that no longer reads records the failure (it never raises SIGPIPE in this process).
//
// The child: IsExecuting polls it, WaitForProcessExit and GetExitCode wait for it, Kill ends it with
// SIGKILL and reaps it. An exit code is the child's exit status, or 128 plus the signal number when
// a signal ended it. The destructor closes the pipes but neither waits for nor kills the child.
//
// Threads: one thread uses a CXShell at a time (GetSize reads from the pipe too).
#pragma once

#include "foundation/CXArray.h"
#include "foundation/CXString.h"
#include "streams/CXStream.h"
#include "system/CXFilePath.h"

#include <cstdint>

class CXShell : public CXStream {
public:
    static constexpr unsigned int kReadBufferSize = 4096;

    CXShell();
    ~CXShell() override;

    void SetExecutablePath(const CXFilePath& path) { m_executablePath = path; }
    void SetWorkingDirectory(const CXFilePath& path) { m_workingDirectory = path; }
    void AddArgument(const CXString& argument) { m_arguments.Append(argument); }
    // An entry "NAME=value".
    void AddEnvironmentVariable(const CXString& entry) { m_environment.Append(entry); }
    // Splits a command line into arguments and appends them (CXSpawn::SplitArgumentList).
    void AddArgumentList(const CXString& line);
    const CXArray<CXString>& GetArguments() const { return m_arguments; }

    // Each setting counts from the next Execute; a change while the child runs is reported.
    void SetInterleavedStdErr(bool interleaved);
    void SetBlocking(bool blocking);
    void SetUsePipes(bool usePipes);

    // Starts the child. WrongState (after a print) while a child runs; a failure to make the pipes
    // starts nothing. When the program itself cannot start, the child has ended with the errno as
    // its exit status, and that errno is answered too.
    CXResultCode Execute();
    // Whether the child still runs; an ended child is forgotten (its status kept).
    bool IsExecuting();
    // Waits until the child ends.
    void WaitForProcessExit();
    // The child's exit code, waiting for it when it still runs; with no child, the code of the last
    // status (0 after Kill).
    int GetExitCode();
    // SIGKILL to the child, which is forgotten (status 0) and reaped.
    void Kill();
    // Closes the child's standard input: it sees the end of its input.
    void CloseWriting();
    // Closes both pipes; the child runs on.
    void Close() override;
    // The child's process id; -1 when none is known to run.
    int32_t GetProcessID() const { return m_pid; }

    // The bytes that can be read now without waiting.
    unsigned long long GetSize() const override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;

private:
    // Polls the child without waiting: true while it runs; an ended or lost child is forgotten.
    bool PollChild();
    void ReportIfExecuting(const char* message);
    void ClosePipes();
    // Delivers buffered bytes; answers how many.
    unsigned long long DeliverBuffered(unsigned char* dst, unsigned long long size);

    CXFilePath m_executablePath;
    CXFilePath m_workingDirectory;
    CXArray<CXString> m_environment;
    CXArray<CXString> m_arguments;
    // Filled by GetSize too, hence mutable.
    mutable unsigned char m_readBuffer[kReadBufferSize];
    mutable int32_t m_readBufferCount;
    mutable uint32_t m_readBufferPos;
    bool m_interleavedStdErr;
    bool m_blocking;
    bool m_usePipes;
    int32_t m_pid;
    int32_t m_readFd;
    int32_t m_writeFd;
    int32_t m_waitStatus;
};
