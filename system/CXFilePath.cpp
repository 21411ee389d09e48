/*
 * Handles '/'-separated paths purely as text, for two storages, CXString and CXStringEdit. Members
 * tied to how a storage changes its text, such as SetBytes, Truncate and AddPath, are specialised;
 * the others are written once on top of them. LastElementStart and ExtensionDot decide where the
 * last element and the extension begin, so the members that read these parts and those that cut
 * them off agree. Resolve and the relative-path functions are built from the stripping and joining
 * members.
 */
#include "system/CXFilePath.h"

#include <cstring>

const CXString kCXFilePathSelfDirectoryStr(".");
const CXString kCXFilePathParentDirectoryStr("..");
const CXString kCXFilePathSlashStr("/");

namespace {

// Cannot be mistaken for a position, since an index is always below the length.
constexpr unsigned long kNone = ~0ul;

// Changes only the ASCII letters, whatever the locale: 'A' is 65 and becomes 97, and bytes of 0x80
// and above stay as they are.
inline char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The index of the last '/' among bytes [1, length), or kNone. Index 0 is left to each caller's rule.
unsigned long LastSlashAfterFirst(const char* bytes, unsigned long length)
{
    // i stands one past the byte being looked at, so the unsigned counter stops at 1 and never
    // wraps. In "a/b" i = 3 looks at 'b', i = 2 finds the '/' and the answer is 1.
    for (unsigned long i = length; i > 1; --i)
        if (bytes[i - 1] == '/')
            return i - 1;
    return kNone;
}

// Where the last element starts.
unsigned long LastElementStart(const char* bytes, unsigned long length)
{
    if (length == 0)
        return 0;
    // A trailing '/' makes the last element empty: "a/b/" has its last slash at 3, so the element
    // starts at 4, the end of the text.
    unsigned long slash = LastSlashAfterFirst(bytes, length);
    if (slash != kNone)
        return slash + 1;
    // A single leading '/' belongs to the root and not to the name, so "/usr" starts at 1 and
    // "usr" at 0.
    return bytes[0] == '/' ? 1 : 0;
}

// The index of the '.' that starts the extension, or kNone: scanning back, a '.' met before any '/'.
// The leading '.' of a hidden file inside a folder starts none (a/.profile has no extension), while a
// path that is just such a name does (.profile has the extension profile).
unsigned long ExtensionDot(const char* bytes, unsigned long length)
{
    if (length == 0)
        return kNone;
    // The byte before i is tested for '/' ahead of the '.' at i; this order is what rejects
    // "a/.profile", where the '.' at 2 follows the '/' at 1. "a.tar.gz" answers 5, the last dot.
    for (unsigned long i = length - 1; i >= 1; --i) {
        if (bytes[i - 1] == '/')
            return kNone;
        if (bytes[i] == '.')
            return i;
    }
    return bytes[0] == '.' ? 0 : kNone;
}

bool IsElement(const CXStringArgument& element, const char* text)
{
    unsigned long n = strlen(text);
    // The lengths are compared first, so memcmp reads no further than the element reaches.
    return element.length == n && memcmp(element.text, text, n) == 0;
}

} // namespace

// Storage access -----------------------------------------------------------------------------------

template <>
void CXFilePathBase<CXString>::SetBytes(const CXStringArgument& bytes)
{
    m_path = bytes; // a new block is made before the old one goes, so a view of the path is fine
}

template <>
void CXFilePathBase<CXStringEdit>::SetBytes(const CXStringArgument& bytes)
{
    m_path.Set(bytes); // moves a view of its own buffer in place
}

template <>
void CXFilePathBase<CXString>::Truncate(unsigned long length)
{
    // Only ever shortens; a length at or beyond the end leaves the path alone.
    if (length < m_path.GetLength())
        m_path = m_path.Left(static_cast<long>(length));
}

template <>
void CXFilePathBase<CXStringEdit>::Truncate(unsigned long length)
{
    if (length < m_path.GetLength())
        m_path.SetLength(length);
}

template <typename T>
CXFilePathBase<T>::CXFilePathBase(const char* text)
{
    SetBytes(CXStringArgument(text));
}

template <>
CXFilePathBase<CXString>::CXFilePathBase(const CXString& text) : m_path(text)
{
}

template <>
CXFilePathBase<CXStringEdit>::CXFilePathBase(const CXString& text)
{
    SetBytes(CXStringArgument(text));
}

template <typename T>
CXFilePathBase<T>::CXFilePathBase(const CXStringEdit& text)
{
    SetBytes(CXStringArgument(text));
}

template <typename T>
CXFilePathBase<T>::CXFilePathBase(const CXStringArgument& text)
{
    SetBytes(text);
}

template <typename T>
void CXFilePathBase<T>::ToLower()
{
    m_path.ToLower();
}

// Tests --------------------------------------------------------------------------------------------

template <typename T>
bool CXFilePathBase<T>::IsFilenameOnly() const
{
    return memchr(Bytes(), '/', Length()) == nullptr;
}

// Compares the tail of the path without regard to ASCII case, and ext may come with or without its
// dot. For "photo.JPG" and "jpg" n is 3, the tail starts at 6 and the '.' must stand at 5. An
// empty or null ext matches a path that ends in '.'.
template <typename T>
bool CXFilePathBase<T>::IsExt(const char* ext) const
{
    if (!ext)
        ext = "";
    if (*ext == '.')
        ++ext;
    unsigned long n = strlen(ext);
    unsigned long length = Length();
    // Ensures a byte in front of the tail, which the read of tail[-1] needs.
    if (length < n + 1)
        return false;
    const char* tail = Bytes() + length - n;
    if (tail[-1] != '.')
        return false;
    for (unsigned long i = 0; i < n; ++i)
        if (AsciiLower(tail[i]) != AsciiLower(ext[i]))
            return false;
    return true;
}

// Equality is byte for byte, case included. The empty case is settled before memcmp, which must
// not be given a null pointer even for zero bytes.
template <typename T>
bool CXFilePathBase<T>::Equals(const CXStringArgument& other) const
{
    return Length() == other.length && (other.length == 0 || memcmp(Bytes(), other.text, other.length) == 0);
}

template <>
bool CXFilePathBase<CXString>::operator<(const CXFilePathBase& other) const
{
    return m_path < other.m_path;
}

template <>
bool CXFilePathBase<CXStringEdit>::operator<(const CXFilePathBase& other) const
{
    // Shorter paths come first, so "b" sorts before "aa"; this is an order for lookup and not an
    // alphabetical one.
    if (Length() != other.Length())
        return Length() < other.Length();
    for (unsigned long i = 0; i < Length(); ++i) {
        // Bytes are compared as signed on every platform, so those from 0x80 up sort before ASCII.
        signed char a = static_cast<signed char>(Bytes()[i]);
        signed char b = static_cast<signed char>(other.Bytes()[i]);
        if (a != b)
            return a < b;
    }
    return false;
}

// Building and taking apart ------------------------------------------------------------------------

template <>
void CXFilePathBase<CXString>::AddPath(const CXStringArgument& element)
{
    // Only one leading '/' is dropped from the element; an absolute element is thus appended and
    // does not replace the path.
    CXStringArgument rest = element;
    if (rest.length && rest.text[0] == '/')
        rest = CXStringArgument(rest.text + 1, rest.length - 1);
    CXStringEdit out(m_path);
    // An empty path gets no separator, so "" joined with "b" stays the relative "b". An empty
    // element still leaves the separator: "a" joined with "" gives "a/".
    if (out.GetLength() && out.GetBuffer()[out.GetLength() - 1] != '/')
        out.Add('/');
    out.Add(rest);
    // The path is replaced only once the joined text is complete, so the element may be a view
    // into this same path.
    m_path = out;
}

template <>
void CXFilePathBase<CXStringEdit>::AddPath(const CXStringArgument& element)
{
    CXStringArgument rest = element;
    if (rest.length && rest.text[0] == '/')
        rest = CXStringArgument(rest.text + 1, rest.length - 1);
    // The separator may move the buffer that an element taken from this path points into.
    CXStringEdit copy;
    // Tests against the whole capacity, so a view anywhere in the buffer is copied out before the
    // buffer can move or change.
    if (rest.text >= m_path.GetBuffer() && rest.text < m_path.GetBuffer() + m_path.GetCapacity()) {
        copy.Set(rest);
        rest = CXStringArgument(copy);
    }
    if (m_path.GetLength() && m_path.GetBuffer()[m_path.GetLength() - 1] != '/')
        m_path.Add('/');
    m_path.Add(rest);
}

template <typename T>
CXFilePathBase<T> CXFilePathBase<T>::GetAddPath(const char* element) const
{
    CXFilePathBase copy(*this);
    copy.AddPath(CXStringArgument(element));
    return copy;
}

// Appends raw text with no separator, unlike AddPath: "a" and "b" give "ab".
template <>
void CXFilePathBase<CXString>::Add(const char* text)
{
    if (!text || !*text)
        return;
    CXStringEdit out(m_path);
    out.Add(CXStringArgument(text));
    m_path = out;
}

template <>
void CXFilePathBase<CXStringEdit>::Add(const char* text)
{
    if (text)
        m_path.Add(CXStringArgument(text));
}

template <typename T>
void CXFilePathBase<T>::AddTrailingSlash()
{
    if (!HasTrailingSlash())
        Add("/");
}

// Removes the whole run of slashes, so "a//" becomes "a"; the root "/" is not spared and becomes
// empty.
template <typename T>
void CXFilePathBase<T>::RemoveTrailingSlash()
{
    unsigned long length = Length();
    while (length > 0 && Bytes()[length - 1] == '/')
        --length;
    Truncate(length);
}

// Empty for a path that ends in '/', the root included.
template <typename T>
CXString CXFilePathBase<T>::GetFilename() const
{
    unsigned long start = LastElementStart(Bytes(), Length());
    return CXString(CXStringArgument(Bytes() + start, Length() - start));
}

// Cuts at the last slash: "a/b" gives "a", and "a/b/" gives "a/b" because its last element is
// empty. "/usr" gives "/", while a bare name, the root and an empty path give an empty path.
template <typename T>
CXFilePathBase<T> CXFilePathBase<T>::GetParentPath() const
{
    const char* bytes = Bytes();
    unsigned long length = Length();
    if (length == 0 || IsRoot())
        return CXFilePathBase();
    unsigned long slash = LastSlashAfterFirst(bytes, length);
    if (slash != kNone)
        return CXFilePathBase(CXStringArgument(bytes, slash));
    return bytes[0] == '/' ? CXFilePathBase("/") : CXFilePathBase();
}

// The extension comes without its dot and in lower case, so "A.TXT" gives "txt".
template <typename T>
CXString CXFilePathBase<T>::GetExtension() const
{
    unsigned long dot = ExtensionDot(Bytes(), Length());
    if (dot == kNone)
        return CXString();
    CXString extension(CXStringArgument(Bytes() + dot + 1, Length() - dot - 1));
    extension.ToLower();
    return extension;
}

// Replaces the last extension or adds one: "a.tar.gz" with "zip" becomes "a.tar.zip". A null or
// empty ext, or a lone ".", just removes it.
template <typename T>
void CXFilePathBase<T>::SetExt(const char* ext)
{
    if (!ext)
        ext = "";
    if (*ext == '.')
        ++ext;
    // An empty path stays empty; otherwise setting an extension would turn it into a name such as
    // ".zip".
    if (Length() == 0)
        return;
    unsigned long dot = ExtensionDot(Bytes(), Length());
    if (dot != kNone)
        Truncate(dot);
    if (*ext) {
        CXStringEdit suffix(".");
        suffix.Add(CXStringArgument(ext));
        Add(suffix.GetCString());
    }
}

template <typename T>
CXFilePathBase<T> CXFilePathBase<T>::StripRightElement()
{
    unsigned long start = LastElementStart(Bytes(), Length());
    // Copied out before Truncate cuts these bytes off the path.
    CXFilePathBase element(CXStringArgument(Bytes() + start, Length() - start));
    Truncate(start);
    // After the cut "a/b/c" reads "a/b/" and loses its slash to become "a/b". "/usr" leaves "/",
    // which must stay, or the path would turn relative.
    if (Length() != 0 && !IsRoot())
        Truncate(Length() - 1); // the '/' in front of the element
    return element;
}

// Takes the first element off the front and returns it: "a//b" gives "a" and leaves "b", and
// "/usr/lib" gives "/" and leaves "usr/lib". For a last name without a slash, wholeIfLast decides:
// true returns it and empties the path, false returns an empty path and changes nothing.
template <typename T>
CXFilePathBase<T> CXFilePathBase<T>::StripLeftElement(bool wholeIfLast)
{
    const char* bytes = Bytes();
    unsigned long length = Length();
    if (length == 0)
        return CXFilePathBase();
    unsigned long end; // the element is [0, end) and a '/' stands at end
    if (bytes[0] == '/') {
        end = 0;
    } else {
        const void* slash = memchr(bytes, '/', length);
        if (!slash) {
            if (!wholeIfLast)
                return CXFilePathBase();
            CXFilePathBase whole(*this);
            Clear();
            return whole;
        }
        end = static_cast<unsigned long>(static_cast<const char*>(slash) - bytes);
    }
    // The element must be copied before SetBytes below, which overwrites the bytes it is read
    // from.
    CXFilePathBase element = end == 0 ? CXFilePathBase("/") : CXFilePathBase(CXStringArgument(bytes, end));
    unsigned long next = end;
    // Skips the whole run of slashes, so what is left never starts with '/'.
    while (next < length && bytes[next] == '/')
        ++next;
    SetBytes(CXStringArgument(Bytes() + next, length - next));
    return element;
}

// Takes off just one '/', so "//a" leaves "/a". A relative path is left unchanged and the answer
// is empty.
template <typename T>
CXFilePathBase<T> CXFilePathBase<T>::StripRootElement()
{
    if (Length() == 0 || Bytes()[0] != '/')
        return CXFilePathBase();
    SetBytes(CXStringArgument(Bytes() + 1, Length() - 1));
    return CXFilePathBase("/");
}

// Removes "." and ".." by text alone, without asking the file system about links. "a/./b/../c"
// builds "a", then "a/b", falls back to "a" and ends as "a/c". False means that the path climbs
// above its start; apart from a bare "..", which is cleared, such a path keeps its climbing:
// "a/../../b" becomes "../b". A trailing slash is dropped when there are elements to rebuild.
template <typename T>
bool CXFilePathBase<T>::Resolve()
{
    // A view of this path's own bytes, usable only until the path is changed; the loop therefore
    // works on separate copies.
    CXStringArgument whole(*this);
    if (IsElement(whole, ".")) {
        Clear();
        return true;
    }
    if (IsElement(whole, "..")) {
        Clear();
        return false;
    }
    // An empty path leaves here too, so reading the first byte below is in range.
    if (IsFilenameOnly())
        return true;

    bool ok = true;
    CXFilePathBase<CXStringEdit> output;
    CXFilePathBase<CXStringEdit> rest;
    if (whole.text[0] == '/') {
        output.Add("/");
        rest = CXFilePathBase<CXStringEdit>(CXStringArgument(whole.text + 1, whole.length - 1));
    } else {
        rest = CXFilePathBase<CXStringEdit>(whole);
    }
    while (rest.Length() != 0) {
        // Must be true: with false the last name would never be taken off and the loop would not
        // end.
        CXFilePathBase<CXStringEdit> element = rest.StripLeftElement(true);
        CXStringArgument name(element);
        if (IsElement(name, "."))
            continue;
        if (IsElement(name, "..")) {
            // Nothing is left to go back over, so the ".." itself is kept: "../a" stays "../a" and
            // answers false.
            if (output.Length() == 0 || output.IsRoot()) {
                output.AddPath("..");
                ok = false;
            } else {
                CXFilePathBase<CXStringEdit> removed = output.StripRightElement();
                // Climbing out of a leading run of ".." makes the run longer.
                if (IsElement(CXStringArgument(removed), ".."))
                    output.AddPath("../..");
            }
            continue;
        }
        output.AddPath(name);
    }
    SetBytes(CXStringArgument(output));
    return ok;
}

// Joins and resolves: "../x" against "/a/b" gives "/a/x". An absolute path is returned as it
// stands, without being resolved.
template <typename T>
CXFilePathBase<T> CXFilePathBase<T>::ResolvePathRelativeTo(const CXFilePathBase& path, const CXFilePathBase& base)
{
    if (path.IsAbsolutePath())
        return path;
    CXFilePathBase result(base);
    result.AddPath(CXStringArgument(path));
    (void)result.Resolve(); // a path that climbs above the base is still answered, as resolved
    return result;
}

template <typename T>
CXFilePathBase<T> CXFilePathBase<T>::GetPathRelativeTo(const CXFilePathBase& path, CXFilePathBase base)
{
    if (path.Length() == 0)
        return CXFilePathBase();
    // Adding an empty element ends a non-empty base in '/', so "/a" becomes "/a/" and does not
    // match "/ab". From "/a/b" the first 3 bytes are then cut and "b" remains. The base is taken
    // by value because it is changed here.
    base.AddPath(CXStringArgument());
    unsigned long n = base.Length();
    if (path.Length() < n || memcmp(path.Bytes(), base.Bytes(), n) != 0)
        return CXFilePathBase();
    return CXFilePathBase(CXStringArgument(path.Bytes() + n, path.Length() - n));
}

template <typename T>
bool CXFilePathBase<T>::IsPathRelativeTo(const CXFilePathBase& path, const CXFilePathBase& base)
{
    // b is the length of the base without its one trailing slash, so "/a" and "/a/" both give 2.
    unsigned long b = base.Length();
    if (base.HasTrailingSlash())
        --b;
    // The length test comes first to keep the read at b in range, and it demands a byte after the
    // separator: "/a/b" is under "/a", but "/a/" is not.
    return path.Length() > b + 1 && path.Bytes()[b] == '/' && memcmp(path.Bytes(), base.Bytes(), b) == 0;
}

// Turns any text into a single plain ASCII name, one output byte for each input byte: ".a/b"
// becomes "_a_b", and a letter of two UTF-8 bytes becomes "__".
template <typename T>
CXString CXFilePathBase<T>::GetSafeFilename(const char* name)
{
    if (!name || !*name)
        return CXString("Untitled");
    CXStringEdit out;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '/' || c == ':' || c == '\\' || c >= 0x7F)
            out.Add('_');
        else if (c == '.' && out.GetLength() == 0)
            out.Add('_');
        else
            out.Add(static_cast<char>(c));
    }
    return CXString(out);
}

template <typename T>
CXString CXFilePathBase<T>::AsFileURIString() const
{
    if (!IsAbsolutePath())
        return CXString();
    static const char kHex[] = "0123456789abcdef";
    CXStringEdit out("file://");
    // Percent-encoding as for URIs, with '/' kept; the text ends at a NUL byte.
    for (const char* p = Bytes(); *p; ++p) {
        // Unsigned, so that the shift below gives 0 to 15 for bytes from 0x80 up as well: 0xC3 is
        // written as "%c3".
        unsigned char c = static_cast<unsigned char>(*p);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out.Add(static_cast<char>(c));
        } else {
            out.Add('%');
            out.Add(kHex[c >> 4]);
            out.Add(kHex[c & 15]);
        }
    }
    return CXString(out);
}

void CXStringify(CXString& out, const CXFilePath& path)
{
    out = path.AsString();
}

// The member templates are defined in this source file, so both storages are instantiated here for
// the rest of the program to link against; these lines must stay below the definitions.
template class CXFilePathBase<CXString>;
template class CXFilePathBase<CXStringEdit>;
