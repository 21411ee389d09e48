// OrvaneSettingsFile: the per-product settings file "orvane-settings.dat", in the user's settings
// folder named by the product's bundle identifier. It is configuration text with one top-level entry
// per target: the key is the target path resolved ("." and ".." folded) without trailing '/', letter
// case kept (two folders that differ only in case are two products on a case-sensitive file
// system); the value is a record's stored form (OrvaneData).
//
// Guarantees:
// - Every read and every rewrite runs under an exclusive lock on "orvane-settings.dat.lock" beside
//   the file, so two processes that save different targets at once both keep their entries, and a
//   reader never puts a half-replaced file's backup back under a writer's feet.
// - A rewrite keeps every other entry and its order. Any file that was read whole and that the
//   configuration-text reader reads to its end (whatever its line ends, layout or comments) is
//   rewritten whole in this writer's form. A file where the reader stops inside a value or a block
//   (or one far too large to be a settings file) is never deleted: it is renamed, never over anything
//   (RENAME_NOREPLACE), to "orvane-settings.dat.unreadable" (or "...unreadable-2" and so on, the
//   first free name) and a new file is written, so a damaged file neither blocks every later save
//   nor loses what it holds. A file that cannot be read at the moment (its open or a read fails, as
//   with too many open files; it is not a regular file) fails the save with that reason and nothing
//   is moved or written.
// - The new text goes to "orvane-settings.dat.tmp-XXXXXX", a name of its own created exclusively with
//   mode 0600 (never through a link, never over anything), synced, and moved into place with
//   CXFileSystem::AtomicReplace (a crash leaves the old file, the new one, or the old one under its
//   ".abku" name). Whatever else stands beside the file (a folder at a temporary name) never blocks a
//   save. The folder is made owner-only (0700). An
//   elevated instance hands the files to the owner of the folder.
// - What a killed save leaves is put right by one rule, under the lock, on every road that reads,
//   writes or removes the record (PeekEntry, which changes nothing, reads the backup instead): the
//   backup is put back when the file is missing and goes when the file is there, and the temporary
//   files go ("orvane-settings.dat.tmp" and ".tmp-XXXXXX"; a folder at such a name stays whole).
//   A folder that a save reached no further than making it (no lock file, file or backup in it) is
//   read without making anything in it. Removing a target that has no record takes away what a killed
//   save left and the folder with it when nothing else is there, making no lock where there is none.
// - Nothing written to the log names a value: the values hold passwords.
// - A bundle id that does not name one folder (empty, with '/', starting with '.') has no file: it is
//   neither read nor written.
// - Only a lock that another process holds is waited for (sleeping between tries). A lock file that
//   cannot be made or opened (a settings folder of another account's, as an earlier run as the
//   administrator may leave) fails the read or write at once, the first cause in the reason.
//
// Not guaranteed: a lock that another process holds for longer than kLockWaitMs makes a read answer
// nothing and a write be refused. Each call opens, reads and closes the file; nothing is cached.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

class OrvaneSettingsFile {
public:
    OrvaneSettingsFile() = delete;

    static constexpr const char* kFileName = "orvane-settings.dat";
    // How long a read or write waits for another process to let go of the lock.
    static constexpr int kLockWaitMs = 10000;

    // The entry key of a target: resolved, trailing '/' removed, case kept.
    static CXString MakeKey(const CXFilePath& target);
    // The file of the product; empty when the user has no settings folder (why, when given, says so in
    // words for the user: no home, or the way to the folder is barred for a root process).
    static CXFilePath GetFilePath(const CXString& bundleId, CXString* why = nullptr);
    // Where the file of the product goes, as the configuration folder names it: nothing is made,
    // reached or checked (what a message names, and what a reader that changes nothing looks at).
    // Empty for a bundle id that names no one folder, or without a configuration folder.
    static CXFilePath GetNamedFilePath(const CXString& bundleId);

    // The stored value of the target's entry; empty when there is none or the file cannot be read.
    static CXString ReadEntry(const CXString& bundleId, const CXFilePath& target);
    // The same, changing nothing: no folder, lock file or backup is made or moved. The lock is shared
    // when its file exists; a file missing beside its ".abku" backup (a replace cut short) is read
    // from the backup.
    static CXString PeekEntry(const CXString& bundleId, const CXFilePath& target);
    // Sets the target's entry (replacing it in place, or appending it after the others). False when
    // the file was not rewritten; the old file then stays as it was (or kept aside, see above), and
    // failure, when given, says why in words fit for the user (it never holds a value).
    static bool WriteEntry(const CXString& bundleId, const CXFilePath& target, const CXString& value,
                           CXString* failure = nullptr);

    // Removes the target's entry, keeping every other one (the file is rewritten as by WriteEntry);
    // the last one goes with the file, its lock and the folder (unless something else is in it).
    // True when there is no such entry afterwards (also when there was none, or no file).
    static bool RemoveEntry(const CXString& bundleId, const CXFilePath& target, CXString* failure = nullptr);

    // Test seam: runs between reading the old file and writing the new one, with the lock held.
    static void SetBeforeRewriteHookForTesting(void (*hook)());

private:
    // Sets the target's entry to *value, or removes it when value is null.
    static bool Rewrite(const CXString& bundleId, const CXFilePath& target, const CXString* value, CXString* failure);
};
