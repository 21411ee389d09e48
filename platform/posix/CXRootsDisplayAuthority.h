// CXRootsDisplayAuthority: the X display's authority (the cookie file) that a process with root's
// rights hands the toolkit for its window. Root may read any file, so the file a variable names is
// never read with root's rights: XAUTHORITY could name another user's cookie (whose display root would
// then open for the caller), a FIFO (on which the open would wait for ever) or a link.
//
// Whom root acts for (GetUserRootActsFor) decides:
//  - acting for a user, the file XAUTHORITY names, else the user's own ~/.Xauthority (the
//    password database's home), is opened with that user's file identity (CXScopedFileIdentity: the
//    user's ids and groups), never through a link and without waiting (O_NOFOLLOW, O_NONBLOCK), and
//    taken only when it is a regular file with one name and at most kLimitBytes long. A file
//    XAUTHORITY names must be readable so; the default file may be missing (no cookie);
//  - acting for nobody, root's own ~/.Xauthority alone (its password-database home), whatever
//    XAUTHORITY says, under the same checks; missing, no cookie.
// What is read is a copy: the caller hands the toolkit that copy from a place of root's own.
//
// Blocking (a small file); any thread, but it lends the calling thread the user's file identity for
// the open. No Qt here.
#pragma once

#include <string>

class CXRootsDisplayAuthority {
public:
    static constexpr size_t kLimitBytes = 64 * 1024;

    enum class Refusal {
        kNone,          // read (or no cookie at all)
        kCannotOpen,    // the open or the read failed: error says why
        kNotAFile,      // a FIFO, a device, a folder, a socket
        kSeveralNames,  // a regular file with more than one name (a hard link)
        kTooLarge,      // longer than kLimitBytes
        kNoIdentity,    // the user's file identity could not be taken
    };

    struct Outcome {
        Refusal refusal = Refusal::kNone;
        int error = 0;        // the errno value of kCannotOpen
        std::string path;     // the file looked at; empty when there was none to look at
        std::string contents; // the cookie file's bytes (empty: no cookie)
    };

    CXRootsDisplayAuthority() = delete;

    // For a process with root's rights; any other answers kNone with no path (its own XAUTHORITY is
    // its own business).
    static Outcome Read();
};
