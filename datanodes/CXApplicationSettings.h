// CXApplicationSettings: an application's persistent user-interface settings as one data-node tree
// of labelled entries. Each label (a window's or a view's settings name) holds a subtree that its
// owner reads and replaces as a whole.
//
// The tree can be bound to a settings file in configuration text. Every SetSettingsByLabel while
// bound rewrites the file whole: the text goes to a new file beside it, created exclusively, which
// then replaces the old one through CXFileSystem::AtomicReplace, so a crash leaves the old file or
// the new one (or the old one under its backup name, which the next Open puts back), never a half
// written file. The rename does not sync: a power loss may still lose the latest change. Open,
// Close and DetachFromFile never write.
//
// The stream form is a 32-bit big-endian byte count followed by that many bytes of configuration
// text. Reading it never allocates more than the stream actually delivers, whatever the count says.
//
// A file or stream that cannot be read gives an empty tree; a damaged text gives whatever entries the
// lenient reader finds in it. A file that cannot be written leaves the change in memory only.
//
// No locks of its own: the tree is used from one thread at a time (the main thread). Get answers the
// process-wide instance, made on first use (thread-safely) and released at exit.
#pragma once

#include "datanodes/DNBase.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"

class CXStream;
class CXApplicationSettings;

typedef CXAutoReference<CXApplicationSettings, CXApplicationSettings> CXApplicationSettingsRef;

class CXApplicationSettings : public DynamicReferenceCount {
public:
    CXApplicationSettings();
    ~CXApplicationSettings() override;

    // The process-wide instance, not open until someone opens it.
    static CXApplicationSettingsRef Get();

    // Unbinds from any file and starts a new empty tree.
    void Open();
    // Binds to the file and loads it; a missing, unreadable or empty file gives an empty tree, still
    // bound (the first SetSettingsByLabel creates the file).
    void Open(const CXFilePath& path);
    // Unbinds from any file and loads the stream form from the stream's position.
    void Open(CXStream* stream);
    // Unbinds and drops the tree; nothing is written.
    void Close();
    // Unbinds and keeps the tree in memory.
    void DetachFromFile();
    // Writes the stream form; with no tree the stream's last result becomes WrongState and nothing is
    // written.
    void WriteToStream(CXStream* stream);

    // The subtree stored under the label; the NULL value when there is none or nothing is open.
    DNValueRef GetSettingsByLabel(const CXString& label);
    // Stores the subtree under the label (the first entry with it, or a new last entry), then
    // rewrites the bound file. When nothing is open the value is dropped with one debug line.
    void SetSettingsByLabel(const CXString& label, const DNValueRef& value);

    const CXFilePath& GetFilePath() const { return m_filePath; }
    bool IsOpen() const { return static_cast<bool>(m_tree); }

private:
    void WriteFile();

    CXFilePath m_filePath;
    DNValueRef m_tree;
};
