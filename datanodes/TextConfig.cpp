#include "datanodes/TextConfig.h"

#include "datanodes/DNMemory.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"
#include "streams/CXStream.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"

#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsEOL(char c) { return c == '\n' || c == '\r'; }
bool IsNameEnd(char c) { return IsBlank(c) || IsEOL(c); }
// The bytes a literal is trimmed of at both ends.
bool IsTrimmed(char c) { return IsBlank(c) || IsEOL(c); }

// The cursor and the count always move together.
inline void Advance(const char*& cursor, unsigned long& remaining, unsigned long count)
{
    cursor += count;
    remaining -= count;
}

// A conversion asked for quietly: the literal typing reports nothing.
bool CoerceQuietly(const DNRawData& source, uint32_t typeID, DNRawData& destination)
{
    return DNRawData::Coerce(source, typeID, destination, true) == CXResultCode::OK;
}

const char kSpaces[] = "                                                                ";

// A node's text as AsString gives it; a string's own bytes are taken without a conversion.
CXString NodeText(const DNValueRef& node, uint32_t type)
{
    if (type == kDNTypeString)
        return node->AsRawData().GetDataString();
    return node->AsString(CXString());
}

// How many children ahead the writer asks for the nodes it will read, and the asking: both cache
// lines of the key and the value node (a hint only; nothing is read).
constexpr unsigned long kPrefetchAhead = 4;

void PrefetchNode(const DNValue* node)
{
    if (!node)
        return;
    __builtin_prefetch(node);
    __builtin_prefetch(reinterpret_cast<const char*>(node) + sizeof(DNMemoryDataValue) - 1);
}

void PrefetchNodes(const DNMemoryValue::ElemRec& element)
{
    PrefetchNode(element.key.Get());
    PrefetchNode(element.value.Get());
}

// The data of an in-memory leaf, read in place; null for any other node.
const DNRawData* LeafData(const DNValueRef& node)
{
    DNValue* leaf = node.Get();
    if (!leaf || typeid(*leaf) != typeid(DNMemoryDataValue))
        return nullptr;
    return &static_cast<DNMemoryDataValue*>(leaf)->m_data;
}

// The text of a leaf's data, as DNValue::AsString gives it (the same conversion, with its report
// when there is no text form, and the empty text then).
CXString LeafText(const DNRawData& data)
{
    DNRawData converted;
    if (DNRawData::Coerce(data, kDNTypeString, converted, false) != CXResultCode::OK)
        return CXString();
    return converted.GetDataString();
}

// In-memory containers that nobody watches are filled directly: the same key, leaf and container
// nodes that AddLast, SetKey and SetValue would make, without the iterator and the change notices
// that nobody would receive. Other node classes, observed containers and containers with
// iterators on them are filled through the node interface.
DNMemoryValue* DirectTarget(const DNValueRef& container)
{
    DNValue* node = container.Get();
    if (!node || typeid(*node) != typeid(DNMemoryValue))
        return nullptr;
    if (node->HasObservers() || node->CountAttachedIterators() != 0)
        return nullptr;
    return static_cast<DNMemoryValue*>(node);
}

// The leaves an in-memory container makes for a key (CreateDNValueForKey) and for a value
// (CreateDNValueForRawData), built in place: the bytes are shared or moved in, not copied through
// temporaries, since every copy of a handle takes the handle lock and a count lock.
DNMemoryDataValue* NewKeyLeaf(const CXString& name)
{
    auto* leaf = new DNMemoryDataValue();
    leaf->m_data.m_dataString = name;
    leaf->m_data.m_typeID = kDNTypeString;
    return leaf;
}

DNMemoryDataValue* NewValueLeaf(DNRawData&& data)
{
    auto* leaf = new DNMemoryDataValue();
    leaf->m_data = std::move(data);
    return leaf;
}

constexpr unsigned long kFirstRoom = 16;

// Appends {key, value} to an in-memory container directly, taking over the reference the caller
// holds on each (either may be null); answers the new child's index.
unsigned long AppendDirect(DNMemoryValue* container, DNValue* key, DNValue* value)
{
    CXArray<DNMemoryValue::ElemRec>& elements = container->m_elements;
    const unsigned long count = elements.GetCount();
    if (count == elements.GetCapacity()) {
        // The array grows by a fixed step and copies every child at each step, which makes a large
        // block quadratic to read; doubling keeps it linear. Every growth copies each child's two
        // handles (a lock each), so the first room is enough for a typical block of a dozen entries.
        elements.Resize(count < kFirstRoom ? kFirstRoom : 2 * count);
    }
    elements.Append(DNMemoryValue::ElemRec());
    if (elements.GetCount() >= DNMemoryValue::kLargeFrom)
        elements.SetBlockSize(DNMemoryValue::kLargeGrowStep);
    DNMemoryValue::ElemRec& slot = elements[count];
    if (key)
        slot.key.Swallow(key);
    if (value)
        slot.value.Swallow(value);
    return count;
}

// One open block of the reader. The reader keeps its own stack rather than recursing, so the depth
// of the text never reaches the machine stack.
struct ParseFrame {
    // Where the entries go, and the same container when it is filled directly.
    DNValueRef container;
    DNMemoryValue* direct = nullptr;
    // The child whose value the block fills gets its key once the block ends: through this
    // iterator, or, when the parent is filled directly, at this index of the parent.
    DNIteratorRef iterator;
    DNMemoryValue* keyOwner = nullptr;
    unsigned long keyIndex = 0;
    CXString name;
    bool setKeyAtEnd = false;
};

ParseFrame ContainerFrame(const DNValueRef& container)
{
    ParseFrame frame;
    frame.container = container;
    frame.direct = DirectTarget(container);
    return frame;
}

void CloseFrame(ParseFrame& frame)
{
    // The key follows the block, so observers see the child's key arrive after its contents.
    if (!frame.setKeyAtEnd)
        return;
    if (frame.keyOwner)
        frame.keyOwner->m_elements[frame.keyIndex].key.Swallow(NewKeyLeaf(frame.name));
    else
        frame.iterator->SetKey(DNRawData(frame.name));
}

// Opens the block of a named child in the frame's container: the new child's value, or, in a
// container that adds no children, the value of its existing entry with that name.
ParseFrame OpenBlock(const ParseFrame& parent, const CXString& name)
{
    if (DNMemoryValue* direct = parent.direct) {
        DNValueRef child = direct->CreateDNValueForContainer();
        ParseFrame frame = ContainerFrame(child);
        frame.keyOwner = direct;
        frame.keyIndex = AppendDirect(direct, nullptr, DNValueRef(child).Release());
        frame.name = name;
        frame.setKeyAtEnd = true;
        return frame;
    }
    DNIteratorRef it = parent.container->AddLast();
    const bool added = !it->IsNULL();
    if (!added)
        it = parent.container->GetByKey(DNRawData(name));
    ParseFrame frame = ContainerFrame(it->GetValueAdd());
    frame.iterator = it;
    frame.name = name;
    frame.setKeyAtEnd = added; // an existing entry keeps its key
    return frame;
}

DNRawData ValueData(const CXString& value, int kind)
{
    switch (kind) {
    case TextConfig::kValueHex:
        return DNRawData(value, kDNTypeRaw);
    case TextConfig::kValueLiteral:
        return TextConfig::GetRawDataForLiteral(value);
    default:
        return DNRawData(value, kDNTypeString);
    }
}

// Adds a named leaf to the frame's container (an empty value leaves the child without one). The
// value's bytes may be taken over: the caller reads the next value into an empty string.
void AddValueEntry(const ParseFrame& frame, const CXString& name, CXString& value, int kind)
{
    if (DNMemoryValue* direct = frame.direct) {
        DNMemoryDataValue* leaf = nullptr;
        if (!value.IsEmpty()) {
            if (kind == TextConfig::kValueLiteral) {
                leaf = NewValueLeaf(TextConfig::GetRawDataForLiteral(value));
            } else {
                leaf = new DNMemoryDataValue();
                leaf->m_data.m_typeID = kind == TextConfig::kValueHex ? kDNTypeRaw : kDNTypeString;
                leaf->m_data.m_dataString = std::move(value);
            }
        }
        (void)AppendDirect(direct, NewKeyLeaf(name), leaf);
        return;
    }
    const DNValueRef& container = frame.container;
    DNIteratorRef it = container->AddLast();
    if (!it->IsNULL())
        it->SetKey(DNRawData(name));
    else
        it = container->GetByKey(DNRawData(name)); // containers with a fixed set of keys
    if (!value.IsEmpty())
        it->SetValue(ValueData(value, kind));
}

// A block opened too deep: counted, not read. Reported once per text.
void SkipBlock(unsigned long& skippedDepth, bool& reported)
{
    if (!reported) {
        reported = true;
        CXDebugPrint("TextConfig::Parse> blocks nested deeper than %u levels are skipped", TextConfig::kMaxDepth);
    }
    ++skippedDepth;
}

// Names repeat from entry to entry ("command", "source-checksum", ...): within one text, the keys of
// one name share one string.
class NameCache {
public:
    CXString Get(const char* bytes, unsigned long length)
    {
        if (length > kLongestName)
            return CXString(bytes, length);
        uint32_t hash = 2166136261u;
        for (unsigned long i = 0; i < length; ++i)
            hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
        CXString& slot = m_slots[hash % kSlots];
        if (slot.GetLength() != length || memcmp(slot.GetCString(), bytes, length) != 0)
            slot.SetChars(bytes, length);
        return slot;
    }

private:
    static constexpr unsigned long kLongestName = 64;
    static constexpr unsigned long kSlots = 251;
    CXString m_slots[kSlots];
};

} // namespace

// ---- Members ----

void TextConfig::Open(const char* data, unsigned long length)
{
    m_root = DNValueRef::SwallowNew(new DNMemoryValue());
    Parse(data, length, m_root);
}

void TextConfig::Close() { m_root.Clear(); }

DNValueRef TextConfig::GetRoot() const
{
    if (!m_root)
        return DNValue::GetNULLRef();
    return m_root;
}

// ---- Reading ----

void TextConfig::Read(const DNValueRef& root, const char* data, unsigned long length)
{
    Parse(data, length, root);
}

DNValueRef TextConfig::Read(CXStream& stream, bool* endedCleanly)
{
    DNValueRef root = DNValueRef::SwallowNew(new DNMemoryValue());
    if (endedCleanly)
        *endedCleanly = false;

    unsigned long long size = 0;
    if (stream.HasCaps(CXStream::CAPS_SIZE | CXStream::CAPS_SIZE_REMAINING)) {
        size = stream.GetSize();
    } else if (stream.HasCaps(CXStream::CAPS_SIZE | CXStream::CAPS_TELL)) {
        unsigned long long total = stream.GetSize();
        unsigned long long position = stream.Tell();
        size = total > position ? total - position : 0;
    } else {
        stream.SetLastResult(CXResultCode::NotImplemented);
        return root;
    }
    if (size == 0) {
        if (endedCleanly)
            *endedCleanly = true;
        return root;
    }

    // The size is what the stream itself says it still holds; an amount the machine cannot give is
    // a read failure, not a crash.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
        stream.SetLastResult(CXResultCode::DataLost);
        return root;
    }
    unsigned long long got = 0;
    while (got < size) {
        unsigned long long n = stream.Read(buffer.get() + got, size - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got < size)
        return root;
    Parse(buffer.get(), size, root, endedCleanly);
    return root;
}

DNValueRef TextConfig::FromString(const CXString& text)
{
    CXStreamStaticBuffer stream;
    if (!stream.Open(CXStringArgument(text)))
        return DNValueRef::SwallowNew(new DNMemoryValue());
    return Read(stream);
}

void TextConfig::Parse(const char* data, unsigned long length, const DNValueRef& root, bool* endedCleanly)
{
    if (endedCleanly)
        *endedCleanly = false;
    if (!root) {
        CXDebugBreak("TextConfig::Parse> no container to read into");
        return;
    }
    if (!data && length) {
        CXDebugBreak("TextConfig::Parse> null data with length %lu", length);
        return;
    }
    const char* cursor = data;
    unsigned long remaining = length;
    bool clean = true;
    SubParse(cursor, remaining, root, &clean);
    if (remaining > 0) {
        CXDebugPrint("TextConfig::Parse> error in data");
        clean = false;
    }
    if (endedCleanly)
        *endedCleanly = clean;
}

void TextConfig::SubParse(const char*& cursor, unsigned long& remaining, const DNValueRef& container,
                          bool* endedCleanly)
{
    if (!container) {
        CXDebugBreak("TextConfig::SubParse> no container to read into");
        return;
    }
    std::vector<ParseFrame> stack;
    stack.reserve(16);
    stack.push_back(ContainerFrame(container));
    // Blocks opened beyond kMaxDepth are only counted: their entries are read and dropped.
    unsigned long skippedDepth = 0;
    bool reportedDepth = false;
    NameCache names;
    CXString name;
    CXString value;

    while (remaining > 0) {
        const char c = *cursor;

        if (IsBlank(c)) {
            Advance(cursor, remaining, 1);
            continue;
        }
        if (IsEOL(c)) {
            SkipEOL(cursor, remaining);
            continue;
        }
        if (c == ';') {
            SkipToEndOfLine(cursor, remaining);
            continue;
        }
        if (c == '}') {
            Advance(cursor, remaining, 1);
            if (skippedDepth > 0) {
                --skippedDepth;
                continue;
            }
            if (stack.size() == 1)
                return;
            CloseFrame(stack.back());
            stack.pop_back();
            continue;
        }

        const bool skipping = skippedDepth > 0;
        // Whether a block opened here can still be read into a container.
        const bool roomForBlock = !skipping && stack.size() <= kMaxDepth;

        if (c == '$') {
            // A directive: its name, then a block on this or a later line, or nothing.
            ParseTagName(cursor, remaining, name);
            while (remaining > 0 && (IsBlank(*cursor) || IsEOL(*cursor)))
                Advance(cursor, remaining, 1);
            if (remaining > 0 && *cursor == '{') {
                Advance(cursor, remaining, 1);
                if (!roomForBlock) {
                    SkipBlock(skippedDepth, reportedDepth);
                    continue;
                }
                // In-memory containers have no metadata node: their "$meta" block goes to the NULL
                // value, like every other directive's block, and is dropped there.
                stack.push_back(ContainerFrame(name == "$meta" ? stack.back().container->GetValueMetaData()
                                                               : DNValue::GetNULLRef()));
            }
            // Without a block the directive is dropped and the loop goes on at the byte reached.
            continue;
        }

        // An entry: a name, then a value or a block.
        if (c == '"') {
            if (!ParseTagName(cursor, remaining, name) && endedCleanly)
                *endedCleanly = false;
        } else {
            const char* start = cursor;
            while (remaining > 0 && !IsNameEnd(*cursor))
                Advance(cursor, remaining, 1);
            name = names.Get(start, static_cast<unsigned long>(cursor - start));
        }
        SkipWhitespace(cursor, remaining);
        if (remaining == 0) {
            if (!skipping) {
                CXString none;
                AddValueEntry(stack.back(), name, none, kValueLiteral);
            }
            break;
        }
        if (IsEOL(*cursor)) {
            // A block or hex value may start on a later line; anything else there is a new entry.
            const char* ahead = cursor;
            unsigned long left = remaining;
            while (left > 0 && (IsBlank(*ahead) || IsEOL(*ahead))) {
                ++ahead;
                --left;
            }
            if (left > 0 && (*ahead == '{' || *ahead == '`')) {
                cursor = ahead;
                remaining = left;
            }
        }
        if (*cursor == '{' && (remaining == 1 || cursor[1] != '{')) {
            Advance(cursor, remaining, 1);
            if (!roomForBlock) {
                SkipBlock(skippedDepth, reportedDepth);
                continue;
            }
            ParseFrame frame = OpenBlock(stack.back(), name);
            stack.push_back(std::move(frame));
            continue;
        }
        int kind = kValueLiteral;
        if (!ParseTagValue(cursor, remaining, value, kind) && endedCleanly)
            *endedCleanly = false;
        if (!skipping)
            AddValueEntry(stack.back(), name, value, kind);
    }

    // The data ended inside the open blocks: each still gets its key, innermost first.
    if (endedCleanly && (stack.size() > 1 || skippedDepth > 0))
        *endedCleanly = false;
    while (stack.size() > 1) {
        CloseFrame(stack.back());
        stack.pop_back();
    }
}

bool TextConfig::ParseTagName(const char*& cursor, unsigned long& remaining, CXString& out)
{
    if (remaining > 0 && *cursor == '"')
        return ParseQuote(cursor, remaining, out); // an unclosed quote takes the rest, as a value would
    const char* start = cursor;
    while (remaining > 0 && !IsNameEnd(*cursor))
        Advance(cursor, remaining, 1);
    out.SetChars(start, static_cast<unsigned long>(cursor - start));
    return true;
}

bool TextConfig::ParseTagValue(const char*& cursor, unsigned long& remaining, CXString& out, int& kind)
{
    if (remaining == 0) {
        out.Clear();
        kind = kValueLiteral;
        return true;
    }
    const char c = *cursor;
    if (c == '"') {
        // The parser does not judge a missing closing quote; it only tells whether the text ran out.
        kind = kValueText;
        return ParseQuote(cursor, remaining, out);
    }
    if (remaining >= 3 && c == '{' && cursor[1] == '{' && cursor[2] == '{') {
        kind = kValueText;
        return ParseBlockQuote(cursor, remaining, out);
    }
    if (c == '`') {
        kind = kValueHex;
        // Hex that stops at a bad pair is malformed, not cut short: the entry loop goes on there.
        // Fewer than two bytes left without the closing backquote means the text ran out inside it.
        return ParseHex(cursor, remaining, out) || remaining >= 2;
    }

    // A literal: the rest of the line, trimmed at both ends.
    const char* start = cursor;
    while (remaining > 0 && !IsEOL(*cursor))
        Advance(cursor, remaining, 1);
    const char* end = cursor;
    while (start < end && IsTrimmed(*start))
        ++start;
    while (end > start && IsTrimmed(end[-1]))
        --end;
    out.SetChars(start, static_cast<unsigned long>(end - start));
    kind = kValueLiteral;
    return true;
}

DNRawData TextConfig::GetRawDataForLiteral(const CXString& text)
{
    const DNRawData asString(text, kDNTypeString);
    const unsigned long length = text.GetLength();
    if (length == 0)
        return asString;
    const char* bytes = text.GetCString();
    // The number readers stop at a zero byte: "1<NUL>x" would come back as the int 1 and lose the
    // rest. Such text stays as it was written.
    if (memchr(bytes, 0, length))
        return asString;

    DNRawData converted;
    if (IsInteger(CXStringArgument(bytes, length), false)) {
        if (CoerceQuietly(asString, kDNTypeInt, converted))
            return converted;
        if (CoerceQuietly(asString, kDNTypeInt64, converted))
            return converted;
        // Beyond the 64-bit range: no number holds it, so the text is kept.
        return asString;
    }
    if (memchr(bytes, '.', length) && IsFloat(CXStringArgument(bytes, length), false)) {
        if (CoerceQuietly(asString, kDNTypeFloat, converted))
            return converted;
    }
    // A list of two or more elements has a comma between them; without one no list can come of it,
    // and ordinary words skip two failed conversions.
    if (memchr(bytes, ',', length)) {
        if (CoerceQuietly(asString, kDNTypeIntList, converted) && converted.GetDataString().GetLength() >= 8)
            return converted;
        if (CoerceQuietly(asString, kDNTypeFloatList, converted) && converted.GetDataString().GetLength() >= 8)
            return converted;
    }
    return asString;
}

bool TextConfig::ParseQuote(const char*& cursor, unsigned long& remaining, CXString& out)
{
    out.Clear();
    if (remaining == 0 || *cursor != '"')
        return false;
    Advance(cursor, remaining, 1);

    // Usually the text holds no doubled quote and is taken in one piece.
    const char* start = cursor;
    const void* quote = memchr(cursor, '"', remaining);
    if (!quote) {
        out.SetChars(start, remaining);
        Advance(cursor, remaining, remaining);
        return false;
    }
    unsigned long span = static_cast<unsigned long>(static_cast<const char*>(quote) - cursor);
    if (span + 1 >= remaining || cursor[span + 1] != '"') {
        out.SetChars(start, span);
        Advance(cursor, remaining, span + 1);
        return true;
    }

    CXStringEdit text;
    for (;;) {
        quote = memchr(cursor, '"', remaining);
        if (!quote) {
            text.Add(CXStringArgument(cursor, remaining));
            Advance(cursor, remaining, remaining);
            out = CXString(text);
            return false;
        }
        span = static_cast<unsigned long>(static_cast<const char*>(quote) - cursor);
        text.Add(CXStringArgument(cursor, span));
        if (span + 1 < remaining && cursor[span + 1] == '"') {
            // Two quotes stand for one, and the text goes on.
            text.Add('"');
            Advance(cursor, remaining, span + 2);
            continue;
        }
        Advance(cursor, remaining, span + 1);
        out = CXString(text);
        return true;
    }
}

bool TextConfig::ParseBlockQuote(const char*& cursor, unsigned long& remaining, CXString& out)
{
    out.Clear();
    if (remaining < 3 || cursor[0] != '{' || cursor[1] != '{' || cursor[2] != '{')
        return false;
    Advance(cursor, remaining, 3);
    const void* close = memmem(cursor, remaining, "}}}", 3);
    if (!close) {
        out.SetChars(cursor, remaining);
        Advance(cursor, remaining, remaining);
        return false;
    }
    unsigned long span = static_cast<unsigned long>(static_cast<const char*>(close) - cursor);
    out.SetChars(cursor, span);
    Advance(cursor, remaining, span + 3);
    return true;
}

bool TextConfig::ParseHex(const char*& cursor, unsigned long& remaining, CXString& out)
{
    out.Clear();
    if (remaining == 0 || *cursor != '`')
        return false;
    Advance(cursor, remaining, 1);
    CXStringEdit bytes;
    bool closed = false;
    for (;;) {
        while (remaining > 0 && (IsBlank(*cursor) || IsEOL(*cursor)))
            Advance(cursor, remaining, 1);
        if (remaining == 0)
            break;
        if (*cursor == '`') {
            Advance(cursor, remaining, 1);
            closed = true;
            break;
        }
        if (remaining < 2)
            break;
        int high = HexDigitValue(cursor[0]);
        int low = HexDigitValue(cursor[1]);
        if (high < 0 || low < 0)
            break; // the entry loop resumes at this pair
        bytes.Add(static_cast<char>((high << 4) | low));
        Advance(cursor, remaining, 2);
    }
    out = CXString(bytes);
    return closed;
}

void TextConfig::SkipWhitespace(const char*& cursor, unsigned long& remaining)
{
    while (remaining > 0 && IsBlank(*cursor))
        Advance(cursor, remaining, 1);
}

void TextConfig::SkipToEndOfLine(const char*& cursor, unsigned long& remaining)
{
    while (remaining > 0 && !IsEOL(*cursor))
        Advance(cursor, remaining, 1);
}

void TextConfig::SkipEOL(const char*& cursor, unsigned long& remaining)
{
    while (remaining > 0 && IsEOL(*cursor))
        Advance(cursor, remaining, 1);
}

// ---- Writing ----

namespace {

// Appends a string as the writer spells it (bare, or quoted when it must be); false when it does not
// fit, or holds a quote that would need doubling, and the caller takes the general road.
bool AppendString(char*& at, const char* end, const CXString& text, bool strict)
{
    const unsigned long length = text.GetLength();
    if (!TextConfig::RequiresQuoting(text, strict)) {
        if (length > static_cast<unsigned long>(end - at))
            return false;
        memcpy(at, text.GetCString(), length);
        at += length;
        return true;
    }
    if (length + 2 > static_cast<unsigned long>(end - at) || (length && memchr(text.GetCString(), '"', length)))
        return false;
    *at++ = '"';
    if (length)
        memcpy(at, text.GetCString(), length);
    at += length;
    *at++ = '"';
    return true;
}

} // namespace

bool TextConfig::WriteLine(CXStream& stream, uint32_t level, const CXString& name, const CXString& text, bool strict)
{
    // A '$' name is always quoted (WriteName); the general road does that.
    if (name.GetLength() == 0 || name.GetCString()[0] == '$')
        return false;
    char line[512];
    const char* end = line + sizeof line;
    if (level + 2 > sizeof line)
        return false;
    memset(line, ' ', level);
    char* at = line + level;
    if (!AppendString(at, end - 2, name, true))
        return false;
    *at++ = ' ';
    if (!AppendString(at, end - 1, text, strict))
        return false;
    *at++ = '\r';
    stream.Write(line, static_cast<unsigned long long>(at - line));
    return true;
}

void TextConfig::Write(const DNValueRef& root, CXStream& stream)
{
    if (!root)
        return;
    CXStreamer<CXStream, 0> streamer(stream);
    InnerWrite(root, streamer, 0);
}

CXString TextConfig::ToString(const DNValueRef& root)
{
    if (!root)
        return CXString();
    CXStreamDynamicBuffer buffer;
    Write(root, buffer);
    const unsigned long long size = buffer.GetSize();
    if (size == 0 || size > 0x80000000ull)
        return CXString();
    return CXString(reinterpret_cast<const char*>(buffer.GetBuffer().data()), static_cast<unsigned long>(size));
}

void TextConfig::InnerWrite(const DNValueRef& node, CXStreamer<CXStream, 0>& streamer, uint32_t level)
{
    CXStream& stream = streamer.GetStream();

    DNValueRef meta = node->GetValueMetaData();
    if (meta && meta->GetType() == kDNTypeFolder) {
        WriteIndent(streamer, level);
        stream.Write("$meta\r", 6);
        WriteIndent(streamer, level);
        stream.Write("{\r", 2);
        InnerWrite(meta, streamer, level + 2);
        WriteIndent(streamer, level);
        stream.Write("}\r\r", 3);
    }

    // An in-memory container is walked over its own array: no iterator, and no reference taken and
    // dropped on every key and value, which is most of the cost of writing a large tree that way.
    if (DNValue* container = node.Get(); container && typeid(*container) == typeid(DNMemoryValue)) {
        const CXArray<DNMemoryValue::ElemRec>& elements = static_cast<DNMemoryValue*>(container)->m_elements;
        const unsigned long count = elements.GetCount();
        for (unsigned long i = 0; i < count; ++i) {
            // Most of the time of writing a large tree is waiting for each node to arrive from memory:
            // the nodes a few children ahead are asked for while this one is written.
            if (i + kPrefetchAhead < count)
                PrefetchNodes(elements[i + kPrefetchAhead]);
            // A child without a key or value yet stands for the NULL value, as the iterator gives it.
            const DNMemoryValue::ElemRec& element = elements[i];
            if (element.key && element.value)
                WriteEntry(streamer, level, element.key, element.value);
            else
                WriteEntry(streamer, level, element.key ? element.key : DNValue::GetNULLRef(),
                           element.value ? element.value : DNValue::GetNULLRef());
        }
        return;
    }
    for (DNIteratorRef it = node->GetFirst(); !it->IsNULL(); it->Inc())
        WriteEntry(streamer, level, it->GetKey(), it->GetValue());
}

void TextConfig::WriteEntry(CXStreamer<CXStream, 0>& streamer, uint32_t level, const DNValueRef& key,
                            const DNValueRef& value)
{
    CXStream& stream = streamer.GetStream();
    const char cr = '\r';
    // In-memory leaves are read in place: a string's own bytes, other types converted from the data
    // itself, as AsString would, without copying the data or calling through the node first.
    CXString keyOwned;
    const CXString* keyText = &keyOwned;
    const DNRawData* keyData = LeafData(key);
    if (keyData && keyData->GetTypeID() == kDNTypeString)
        keyText = &keyData->GetDataString();
    else
        keyOwned = keyData ? LeafText(*keyData) : NodeText(key, key->GetType());

    const DNRawData* valueData = LeafData(value);
    const uint32_t type = valueData ? valueData->GetTypeID() : value->GetType();
    if (type == kDNTypeFolder) {
        WriteIndent(streamer, level);
        WriteName(streamer, *keyText);
        stream.Write(&cr, 1);
        WriteIndent(streamer, level);
        stream.Write("{\r", 2);
        InnerWrite(value, streamer, level + 2);
        WriteIndent(streamer, level);
        stream.Write("}\r\r", 3);
        return;
    }
    if (type == kDNTypeRaw) {
        WriteIndent(streamer, level);
        WriteName(streamer, *keyText);
        DNRawData raw = value->AsRawData();
        if (raw.GetDataString().GetLength() >= 9) {
            stream.Write(&cr, 1);
            WriteIndent(streamer, level);
        } else {
            stream.Write(" ", 1);
        }
        stream.Write("`", 1);
        WriteHex(streamer, level + 1, raw);
        stream.Write("`\r", 2);
        return;
    }
    CXString valueOwned;
    const CXString* valueText = &valueOwned;
    if (valueData && type == kDNTypeString)
        valueText = &valueData->GetDataString();
    else
        valueOwned = valueData ? LeafText(*valueData) : NodeText(value, type);
    // The common line goes out in one write: five or more small writes per line are a good part of
    // the cost of writing a large tree.
    if (WriteLine(stream, level, *keyText, *valueText, type == kDNTypeString))
        return;
    WriteIndent(streamer, level);
    WriteName(streamer, *keyText);
    stream.Write(" ", 1);
    WriteString(streamer, *valueText, type == kDNTypeString);
    stream.Write(&cr, 1);
}

void TextConfig::WriteIndent(CXStreamer<CXStream, 0>& streamer, uint32_t count)
{
    CXStream& stream = streamer.GetStream();
    const uint32_t chunk = sizeof(kSpaces) - 1;
    while (count > 0) {
        uint32_t n = count < chunk ? count : chunk;
        stream.Write(kSpaces, n);
        count -= n;
    }
}

void TextConfig::WriteString(CXStreamer<CXStream, 0>& streamer, const CXString& text, bool strict)
{
    if (RequiresQuoting(text, strict))
        WriteQuoted(streamer.GetStream(), text);
    else
        WriteLiteral(streamer, text);
}

void TextConfig::WriteLiteral(CXStreamer<CXStream, 0>& streamer, const CXString& text)
{
    streamer.GetStream().Write(text.GetCString(), text.GetLength());
}

void TextConfig::WriteHex(CXStreamer<CXStream, 0>& streamer, uint32_t continuationIndent, const DNRawData& raw)
{
    static const char hex[] = "0123456789ABCDEF";
    CXStream& stream = streamer.GetStream();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(raw.GetDataString().GetCString());
    const unsigned long length = raw.GetDataString().GetLength();
    for (unsigned long row = 0; row < length; row += 16) {
        if (row > 0) {
            stream.Write("\r", 1);
            WriteIndent(streamer, continuationIndent);
        }
        // One row: at most 16 bytes of three characters each.
        char line[16 * 3];
        unsigned long n = 0;
        unsigned long rowEnd = row + 16 < length ? row + 16 : length;
        for (unsigned long i = row; i < rowEnd; ++i) {
            if (i > row)
                line[n++] = ' ';
            line[n++] = hex[bytes[i] >> 4];
            line[n++] = hex[bytes[i] & 0xF];
        }
        stream.Write(line, n);
    }
}

bool TextConfig::RequiresQuoting(const CXString& text, bool strict)
{
    const unsigned long length = text.GetLength();
    if (length == 0)
        return true;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.GetCString());
    if (strict) {
        for (unsigned long i = 0; i < length; ++i) {
            const unsigned char c = bytes[i];
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '_' || c == '-' || c == '#' || c == '$';
            if (!plain)
                return true;
        }
        // Bare, these would read back as numbers of another text ("007") or not at all.
        if (length >= 2 && bytes[0] == '0')
            return true;
        if (length >= 2 && bytes[0] == '-' && bytes[1] == '0')
            return true;
        return false;
    }
    for (unsigned long i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '`' || c == '{' || c == '}' || c == '$' || c < 0x20 || c >= 0x7F)
            return true;
    }
    return false;
}

void TextConfig::WriteName(CXStreamer<CXStream, 0>& streamer, const CXString& name)
{
    if (name.GetLength() > 0 && name.GetCString()[0] == '$')
        WriteQuoted(streamer.GetStream(), name);
    else
        WriteString(streamer, name, true);
}

void TextConfig::WriteQuoted(CXStream& stream, const CXString& text)
{
    stream.Write("\"", 1);
    const char* bytes = text.GetCString();
    unsigned long remaining = text.GetLength();
    // Runs between quotes go out whole; each quote is doubled.
    while (remaining > 0) {
        const void* quote = memchr(bytes, '"', remaining);
        unsigned long span = quote ? static_cast<unsigned long>(static_cast<const char*>(quote) - bytes) : remaining;
        stream.Write(bytes, span);
        bytes += span;
        remaining -= span;
        if (remaining > 0) {
            stream.Write("\"\"", 2);
            bytes += 1;
            remaining -= 1;
        }
    }
    stream.Write("\"", 1);
}
