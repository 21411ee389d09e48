// CXFilePath: a file or folder path as text, a POSIX path with '/' separators.
//
// CXFilePathBase is instantiated twice: CXFilePath (CXFilePathBase<CXString>) holds the path in one
// shared, immutable string, so passing and copying a path shares one block; CXFilePathBase<CXStringEdit>
// holds it in an edit buffer with 512 bytes inside, for work in place (resolving, lower-casing,
// trimming) without the heap. Both offer the same operations with the same results.
//
// A path does text work only: it never asks the file system whether anything exists, never follows
// links and never adds the working directory. It does not normalise what it is given: it may be empty,
// relative or absolute, end in '/' or not, and hold repeated slashes, "." and ".." until Resolve folds
// them. AddPath joins one element to a folder written with or without a trailing '/'; operations that
// answer a folder (GetParentPath, StripRightElement) answer it without one, the root staying "/".
// Comparisons are byte-wise and case-sensitive; only the extension tests fold ASCII letters. Every
// rule works on bytes. A path object belongs to one thread; copies of CXFilePath may be read anywhere.
#pragma once

#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"

// ".", ".." and "/", for callers that want them as strings.
extern const CXString kCXFilePathSelfDirectoryStr;
extern const CXString kCXFilePathParentDirectoryStr;
extern const CXString kCXFilePathSlashStr;

template <typename T>
class CXFilePathBase {
public:
    CXFilePathBase() = default;
    // Copies the text; null gives the empty path.
    CXFilePathBase(const char* text);
    // The shared form shares the string's block; the edit form copies its bytes.
    CXFilePathBase(const CXString& text);
    CXFilePathBase(const CXStringEdit& text);
    CXFilePathBase(const CXStringArgument& text);

    explicit operator bool() const { return Length() != 0; }
    bool operator!() const { return Length() == 0; }
    // The NUL-terminated text; "" for the empty path.
    const char* c_str() const { return m_path.GetCString(); }
    operator const char*() const { return c_str(); }
    operator CXStringArgument() const { return CXStringArgument(c_str(), Length()); }
    const T& AsString() const { return m_path; }
    unsigned long Length() const { return m_path.GetLength(); }
    void Clear() { m_path.Clear(); }
    char GetFirstChar() const { return Length() ? c_str()[0] : 0; }
    // The byte at index; the length itself reads the terminating NUL; beyond it is reported and reads 0.
    char operator[](unsigned long index) const { return m_path[index]; }
    char operator[](long long index) const { return m_path[index]; }
    char operator[](long index) const { return m_path[static_cast<long long>(index)]; }
    char operator[](int index) const { return m_path[index]; }
    // A-Z become a-z.
    void ToLower();

    bool IsRoot() const { return Length() == 1 && c_str()[0] == '/'; }
    bool IsAbsolutePath() const { return Length() != 0 && c_str()[0] == '/'; }
    bool IsFilenameOnly() const;
    bool HasTrailingSlash() const { return Length() != 0 && c_str()[Length() - 1] == '/'; }
    // Whether the path ends in '.' and ext (one leading '.' of ext dropped), ignoring ASCII case. A
    // suffix test: ".app/Contents/MacOS" matches /X.app/Contents/MacOS.
    bool IsExt(const char* ext) const;

    bool operator==(const CXFilePathBase& other) const { return Equals(other); }
    bool operator!=(const CXFilePathBase& other) const { return !Equals(other); }
    bool operator==(const CXString& other) const { return Equals(CXStringArgument(other)); }
    bool operator!=(const CXString& other) const { return !Equals(CXStringArgument(other)); }
    bool operator==(const char* other) const { return Equals(CXStringArgument(other)); }
    bool operator!=(const char* other) const { return !Equals(CXStringArgument(other)); }
    // Shared form: byte order as strcmp. Edit form: the shorter first, then the first differing byte as
    // a signed value.
    bool operator<(const CXFilePathBase& other) const;

    // Joins one element: one leading '/' of the element is dropped, and a '/' is put between unless the
    // path is empty or already ends in '/' ("a" with "" gives "a/").
    void AddPath(const CXStringArgument& element);
    CXFilePathBase GetAddPath(const char* element) const;
    // Appends text unchanged, without a separator (suffixes such as ".tmp").
    void Add(const char* text);
    void AddTrailingSlash();
    // Removes every trailing '/'; "/" becomes empty.
    void RemoveTrailingSlash();

    // The last element: the text after the last '/'.
    CXString GetFilename() const;
    // The folder part: a/b -> a, /a -> /, a -> empty, / -> empty, a/b/ -> a/b.
    CXFilePathBase GetParentPath() const;
    // The text after the last '.' of the last element, lower-cased; "" when there is none.
    CXString GetExtension() const;
    // Replaces, adds or (with "" or null) removes the extension; the empty path stays empty.
    void SetExt(const char* ext);
    // Removes the last element and answers it; the path keeps no trailing '/' except the root.
    CXFilePathBase StripRightElement();
    // Removes the first element (with the slashes behind it) and answers it; the root element is "/".
    // A path without '/' is taken whole when wholeIfLast, else left alone (answering empty).
    CXFilePathBase StripLeftElement(bool wholeIfLast);
    // Removes a leading '/' and answers "/"; otherwise answers empty and changes nothing.
    CXFilePathBase StripRootElement();
    // Folds ".", ".." and repeated slashes. False when a ".." climbs above the start of the path (it is
    // then kept: a/../.. gives ..). A trailing '/' does not survive.
    bool Resolve();

    // An absolute path unchanged; otherwise base joined with path, resolved.
    static CXFilePathBase ResolvePathRelativeTo(const CXFilePathBase& path, const CXFilePathBase& base);
    // The rest of path below base (compared byte-wise, base taken with a trailing '/'); empty when path
    // does not start with base.
    static CXFilePathBase GetPathRelativeTo(const CXFilePathBase& path, CXFilePathBase base);
    // Whether path lies strictly inside the folder base.
    static bool IsPathRelativeTo(const CXFilePathBase& path, const CXFilePathBase& base);
    // A text safe as one file name: control bytes, '/', ':', '\', DEL, bytes from 0x80 and a leading
    // '.' become '_'; an empty name gives "Untitled".
    static CXString GetSafeFilename(const char* name);

    // "file://" and the percent-encoded path ('/' kept); "" for an empty or relative path.
    CXString AsFileURIString() const;

private:
    bool Equals(const CXStringArgument& other) const;
    const char* Bytes() const { return c_str(); }
    void SetBytes(const CXStringArgument& bytes);
    void Truncate(unsigned long length);

    T m_path;
};

typedef CXFilePathBase<CXString> CXFilePath;

// The path's text, for paths as parameters of texts.
void CXStringify(CXString& out, const CXFilePath& path);
