#include "datanodes/TextConfigReader.h"

#include "datanodes/DNMemory.h"
#include "datanodes/DNNodeArena.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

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

// The leaf an in-memory container makes for a key (CreateDNValueForKey) or a value
// (CreateDNValueForRawData), built in place around a string block whose reference it takes over
// (null for no bytes). The leaf is new, so its handle is set without the handle lock.
DNMemoryDataValue* NewLeaf(DNNodeArena& arena, CXStringData* bytes, uint32_t typeID)
{
    auto* leaf = new (arena) DNMemoryDataValue();
    leaf->m_data.m_typeID = typeID;
    leaf->m_data.m_dataString.node.SwallowUnshared(bytes);
    return leaf;
}

DNMemoryDataValue* NewLeaf(DNNodeArena& arena, DNRawData&& data)
{
    auto* leaf = new (arena) DNMemoryDataValue();
    leaf->m_data = std::move(data);
    return leaf;
}

// The reference a string holds, handed to the caller; the string is left empty. Only for a string
// that no other thread can see.
CXStringData* TakeBlock(CXString& text)
{
    CXStringData* block = text.node.reference;
    text.node.reference = nullptr;
    return block;
}

CXString StringOfBlock(CXStringData* block)
{
    CXString text;
    text.node.SwallowUnshared(block);
    return text;
}

// A string block that the reader owns (one reference) until it hands it on.
class OwnedBlock {
public:
    OwnedBlock() = default;
    explicit OwnedBlock(CXStringData* block) : m_block(block) {}
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    ~OwnedBlock() { Reset(nullptr); }

    void Reset(CXStringData* block)
    {
        if (m_block)
            m_block->RemoveReference();
        m_block = block;
    }
    CXStringData* Take()
    {
        CXStringData* block = m_block;
        m_block = nullptr;
        return block;
    }
    CXStringData* Get() const { return m_block; }

private:
    CXStringData* m_block = nullptr;
};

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

// ---- Scanning ----

enum : uint8_t {
    kClassBlank = 1,
    kClassEOL = 2,
    kClassNameEnd = kClassBlank | kClassEOL,
};

struct CharClasses {
    uint8_t bits[256] = {};
    constexpr CharClasses()
    {
        bits[static_cast<unsigned char>(' ')] = kClassBlank;
        bits[static_cast<unsigned char>('\t')] = kClassBlank;
        bits[static_cast<unsigned char>('\n')] = kClassEOL;
        bits[static_cast<unsigned char>('\r')] = kClassEOL;
    }
};
constexpr CharClasses kClasses;

inline uint8_t ClassOf(char c) { return kClasses.bits[static_cast<unsigned char>(c)]; }

// Eight bytes at a time: a word whose bytes equal b, and the flags of the zero bytes of a word (the
// lowest flag is exact; those above it may be false, which the callers never look at).
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
inline uint64_t ZeroBytes(uint64_t word) { return (word - kOnes) & ~word & kHighs; }
inline uint64_t Load8(const char* p)
{
    uint64_t word;
    memcpy(&word, p, 8);
    return word;
}
inline const char* FirstFlagged(const char* p, uint64_t flags) { return p + (__builtin_ctzll(flags) >> 3); }

// The first LF or CR at or after p, else end.
const char* FindLineEnd(const char* p, const char* end)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; end - p >= 8; p += 8) {
        const uint64_t word = Load8(p);
        const uint64_t flags = ZeroBytes(word ^ (kOnes * '\n')) | ZeroBytes(word ^ (kOnes * '\r'));
        if (flags)
            return FirstFlagged(p, flags);
    }
#endif
    while (p < end && !(ClassOf(*p) & kClassEOL))
        ++p;
    return p;
}

// The first blank or line end at or after p, else end: where a bare name stops.
const char* FindNameEnd(const char* p, const char* end)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; end - p >= 8; p += 8) {
        const uint64_t word = Load8(p);
        const uint64_t flags = ZeroBytes(word ^ (kOnes * '\n')) | ZeroBytes(word ^ (kOnes * '\r')) |
                               ZeroBytes(word ^ (kOnes * ' ')) | ZeroBytes(word ^ (kOnes * '\t'));
        if (flags)
            return FirstFlagged(p, flags);
    }
#endif
    while (p < end && !(ClassOf(*p) & kClassNameEnd))
        ++p;
    return p;
}

// A quoted text from the byte after its opening quote: a new block holding it (null for the empty
// text), the cursor after the closing quote or at the end of the data. closed tells whether the
// closing quote was there.
CXStringData* ReadQuoted(DNNodeArena& arena, const char*& cursor, const char* end, bool& closed)
{
    const char* plain;
    unsigned long plainLength;
    CXStringEdit unquoted;
    closed = TextConfigReader::ScanQuoted(cursor, end, plain, plainLength, unquoted);
    return plain ? arena.CopyString(plain, plainLength) : arena.CopyString(unquoted.GetBuffer(), unquoted.GetLength());
}

// Names repeat from entry to entry ("command", "source-checksum", ...): within one text, the entries
// of one name share one key node, as the children of a shallow copy share theirs. A slot reserves
// references on its node in batches, so that handing one out changes no count; the unused ones are
// given back when the slot changes or the cache ends.
class KeyCache {
public:
    explicit KeyCache(DNNodeArena& arena) : m_arena(arena) {}
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;
    ~KeyCache()
    {
        for (Slot& slot : m_slots)
            Drop(slot);
    }

    // The key node of a name, with one reference for the caller. A quoted name comes with its block,
    // which is taken over or released.
    DNValue* Take(const char* bytes, unsigned long length, OwnedBlock& quoted)
    {
        if (length == 0 || length > kLongestName)
            return NewLeaf(m_arena, quoted.Get() ? quoted.Take() : CXStringData::Copy(bytes, length), kDNTypeString);
        Slot& slot = m_slots[Hash(bytes, length) & (kSlots - 1)];
        DNMemoryDataValue* key = slot.key;
        if (!key || !Holds(key, bytes, length)) {
            Drop(slot);
            key = slot.key =
                NewLeaf(m_arena, quoted.Get() ? quoted.Take() : CXStringData::Copy(bytes, length), kDNTypeString);
        }
        if (slot.spare == 0) {
            key->AddReferences(kBatch);
            slot.spare = kBatch;
        }
        --slot.spare;
        return key;
    }

private:
    static constexpr unsigned long kLongestName = 64;
    static constexpr unsigned long kSlots = 256;
    static constexpr int32_t kBatch = 1024;

    struct Slot {
        // Holds one reference of the cache's own and spare ones for callers.
        DNMemoryDataValue* key = nullptr;
        int32_t spare = 0;
    };

    static bool Holds(const DNMemoryDataValue* key, const char* bytes, unsigned long length)
    {
        const CXString& name = key->m_data.m_dataString;
        return name.GetLength() == length && memcmp(name.GetCString(), bytes, length) == 0;
    }

    static void Drop(Slot& slot)
    {
        if (slot.key)
            slot.key->RemoveReferences(slot.spare + 1);
        slot.key = nullptr;
        slot.spare = 0;
    }

    // The length and the first and last eight bytes (all of a shorter name), mixed.
    static uint64_t Hash(const char* bytes, unsigned long length)
    {
        uint64_t a = 0;
        uint64_t b = 0;
        if (length >= 8) {
            a = Load8(bytes);
            b = Load8(bytes + length - 8);
        } else {
            memcpy(&a, bytes, length);
        }
        uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ length;
        return (h ^ (h >> 32) ^ (h >> 47)) * 0xFF51AFD7ED558CCDull >> 56;
    }

    DNNodeArena& m_arena;
    Slot m_slots[kSlots];
};

// A name as the reader found it: a bare name's bytes where they lie, or a quoted name's new block.
struct EntryName {
    const char* bytes = nullptr;
    unsigned long length = 0;
    OwnedBlock quoted;
    bool isQuoted = false;
};

// The child of one entry waiting for its block to end: key and value nodes with one reference each
// (either may be null).
struct PendingChild {
    DNValue* key;
    DNValue* value;
};

// One open block of the reader. The reader keeps its own stack rather than recursing, so the depth
// of the text never reaches the machine stack.
struct ParseFrame {
    // Where the entries go. An in-memory container filled directly gathers its children in the
    // reader's pending list from `first` on and takes them when the block ends; any other container
    // is filled through the node interface.
    DNMemoryValue* direct = nullptr;
    size_t first = 0;
    // The container, when something else does not already hold it (the caller, or the parent's
    // pending child).
    DNValueRef container;
    // A child of a container filled through the node interface gets its key once its block ends,
    // so observers see the key arrive after the contents.
    DNIteratorRef iterator;
    CXString name;
    bool setKeyAtEnd = false;
};

// The entry loop of SubParse over [cursor, end).
class Reader {
public:
    Reader(const char* data, unsigned long length, bool* endedCleanly)
        : m_p(data), m_end(data + length), m_endedCleanly(endedCleanly),
          m_builtinInts(DNBuiltinTranslatorRunsFirst(kDNTypeString, kDNTypeInt)),
          m_builtinFloats(DNBuiltinTranslatorRunsFirst(kDNTypeString, kDNTypeFloat))
    {
    }

    void Run(const DNValueRef& container);
    const char* Cursor() const { return m_p; }

private:
    void NotClean()
    {
        if (m_endedCleanly)
            *m_endedCleanly = false;
    }

    void PushContainer(const DNValueRef& container);
    DNValueRef FrameContainer(const ParseFrame& frame) const;
    void CloseTop();
    void Directive(bool roomForBlock);
    void Entry(bool skipping, bool roomForBlock);
    void ReadName(EntryName& name);
    DNValue* KeyNode(EntryName& name);
    CXString NameString(EntryName& name);
    void OpenBlock(EntryName& name);
    void AddValue(EntryName& name, int kind, const char* literal, unsigned long literalLength, OwnedBlock& text);
    DNMemoryDataValue* LiteralLeaf(const char* bytes, unsigned long length);
    void SkipBlock();

    const char* m_p;
    const char* const m_end;
    bool* const m_endedCleanly;
    const bool m_builtinInts;
    const bool m_builtinFloats;
    // The nodes and value strings the reader makes.
    DNNodeArena m_arena;
    std::vector<ParseFrame> m_stack;
    std::vector<PendingChild> m_pending;
    KeyCache m_keys{m_arena};
    // Blocks opened beyond kMaxDepth are only counted: their entries are read and dropped.
    unsigned long m_skippedDepth = 0;
    bool m_reportedDepth = false;
};

void Reader::PushContainer(const DNValueRef& container)
{
    ParseFrame frame;
    frame.container = container;
    frame.direct = DirectTarget(container);
    frame.first = m_pending.size();
    m_stack.push_back(std::move(frame));
}

DNValueRef Reader::FrameContainer(const ParseFrame& frame) const
{
    if (frame.container)
        return frame.container;
    DNValueRef container;
    container.Reference(frame.direct);
    return container;
}

// Ends the innermost block: a directly filled container takes its gathered children (in one piece,
// so the array is sized once), a child filled through the node interface gets its key.
void Reader::CloseTop()
{
    ParseFrame& frame = m_stack.back();
    if (DNMemoryValue* direct = frame.direct) {
        const size_t added = m_pending.size() - frame.first;
        if (added > 0) {
            CXArray<DNMemoryValue::ElemRec>& elements = direct->m_elements;
            const unsigned long count = elements.GetCount();
            if (elements.GetCapacity() < count + added)
                elements.Resize(count + added);
            elements.SetCount(count + added);
            DNMemoryValue::ElemRec* slots = elements.GetData() + count;
            const PendingChild* children = m_pending.data() + frame.first;
            // The container has been seen by nobody but this reader since the reading began.
            for (size_t i = 0; i < added; ++i) {
                slots[i].key.SwallowUnshared(children[i].key);
                slots[i].value.SwallowUnshared(children[i].value);
            }
            if (elements.GetCount() >= DNMemoryValue::kLargeFrom)
                elements.SetBlockSize(DNMemoryValue::kLargeGrowStep);
            m_pending.resize(frame.first);
        }
    }
    if (frame.setKeyAtEnd)
        frame.iterator->SetKey(DNRawData(frame.name));
    m_stack.pop_back();
}

// A block opened too deep: counted, not read. Reported once per text.
void Reader::SkipBlock()
{
    if (!m_reportedDepth) {
        m_reportedDepth = true;
        CXDebugPrint("TextConfig::Parse> blocks nested deeper than %u levels are skipped", TextConfig::kMaxDepth);
    }
    ++m_skippedDepth;
}

void Reader::Run(const DNValueRef& container)
{
    m_stack.reserve(16);
    PushContainer(container);

    while (m_p < m_end) {
        const char c = *m_p;
        if (ClassOf(c) & kClassNameEnd) {
            ++m_p;
            continue;
        }
        if (c == ';') {
            m_p = FindLineEnd(m_p, m_end);
            continue;
        }
        if (c == '}') {
            ++m_p;
            if (m_skippedDepth > 0) {
                --m_skippedDepth;
                continue;
            }
            if (m_stack.size() == 1)
                break;
            CloseTop();
            continue;
        }

        const bool skipping = m_skippedDepth > 0;
        // Whether a block opened here can still be read into a container.
        const bool roomForBlock = !skipping && m_stack.size() <= TextConfig::kMaxDepth;
        if (c == '$')
            Directive(roomForBlock);
        else
            Entry(skipping, roomForBlock);
    }

    // The data ended inside the open blocks: each still gets its key, innermost first.
    if (m_stack.size() > 1 || m_skippedDepth > 0)
        NotClean();
    while (!m_stack.empty())
        CloseTop();
}

// A directive: its name, then a block on this or a later line, or nothing.
void Reader::Directive(bool roomForBlock)
{
    const char* start = m_p;
    m_p = FindNameEnd(m_p, m_end);
    // Compared as C strings: the name up to a zero byte in it.
    const bool meta = m_p - start >= 5 && memcmp(start, "$meta", 5) == 0 && (m_p - start == 5 || start[5] == 0);
    while (m_p < m_end && (ClassOf(*m_p) & kClassNameEnd))
        ++m_p;
    if (m_p == m_end || *m_p != '{')
        return; // dropped; the loop goes on at the byte reached
    ++m_p;
    if (!roomForBlock) {
        SkipBlock();
        return;
    }
    // In-memory containers have no metadata node: their "$meta" block goes to the NULL value, like
    // every other directive's block, and is dropped there.
    PushContainer(meta ? FrameContainer(m_stack.back())->GetValueMetaData() : DNValue::GetNULLRef());
}

void Reader::ReadName(EntryName& name)
{
    if (*m_p == '"') {
        ++m_p;
        bool closed;
        name.quoted.Reset(ReadQuoted(m_arena, m_p, m_end, closed));
        name.isQuoted = true;
        if (!closed)
            NotClean();
        name.bytes = name.quoted.Get() ? name.quoted.Get()->Bytes() : CXString::kEmptyCString;
        name.length = name.quoted.Get() ? name.quoted.Get()->m_length : 0;
        return;
    }
    name.bytes = m_p;
    m_p = FindNameEnd(m_p, m_end);
    name.length = static_cast<unsigned long>(m_p - name.bytes);
}

// A block holding the name, with one reference for the caller.
DNValue* Reader::KeyNode(EntryName& name) { return m_keys.Take(name.bytes, name.length, name.quoted); }

CXString Reader::NameString(EntryName& name)
{
    if (name.isQuoted)
        return StringOfBlock(name.quoted.Take());
    return CXString(name.bytes, name.length);
}

// An entry: a name, then a value or a block.
void Reader::Entry(bool skipping, bool roomForBlock)
{
    EntryName name;
    ReadName(name);
    while (m_p < m_end && (ClassOf(*m_p) & kClassBlank))
        ++m_p;
    if (m_p == m_end) {
        if (!skipping) {
            OwnedBlock none;
            AddValue(name, TextConfig::kValueLiteral, nullptr, 0, none);
        }
        return;
    }
    if (ClassOf(*m_p) & kClassEOL) {
        // A block or hex value may start on a later line; anything else there is a new entry.
        const char* ahead = m_p;
        while (ahead < m_end && (ClassOf(*ahead) & kClassNameEnd))
            ++ahead;
        if (ahead < m_end && (*ahead == '{' || *ahead == '`'))
            m_p = ahead;
    }
    const char c = *m_p;
    if (c == '{' && (m_end - m_p == 1 || m_p[1] != '{')) {
        ++m_p;
        if (!roomForBlock)
            SkipBlock();
        else
            OpenBlock(name);
        return;
    }

    int kind = TextConfig::kValueText;
    OwnedBlock text;
    const char* literal = nullptr;
    unsigned long literalLength = 0;
    if (c == '"') {
        ++m_p;
        bool closed;
        text.Reset(ReadQuoted(m_arena, m_p, m_end, closed));
        if (!closed)
            NotClean();
    } else if (c == '{' && m_end - m_p >= 3 && m_p[1] == '{' && m_p[2] == '{') {
        m_p += 3;
        const void* close = memmem(m_p, static_cast<size_t>(m_end - m_p), "}}}", 3);
        const char* stop = close ? static_cast<const char*>(close) : m_end;
        text.Reset(m_arena.CopyString(m_p, static_cast<unsigned long>(stop - m_p)));
        m_p = close ? stop + 3 : m_end;
        if (!close)
            NotClean();
    } else if (c == '`') {
        kind = TextConfig::kValueHex;
        unsigned long remaining = static_cast<unsigned long>(m_end - m_p);
        CXString bytes;
        // Hex that stops at a bad pair is malformed, not cut short: the entry loop goes on there.
        // Fewer than two bytes left without the closing backquote means the text ran out inside it.
        if (!TextConfig::ParseHex(m_p, remaining, bytes) && remaining < 2)
            NotClean();
        text.Reset(TakeBlock(bytes));
    } else {
        // A literal: the rest of the line, trimmed at both ends.
        kind = TextConfig::kValueLiteral;
        literal = m_p;
        m_p = FindLineEnd(m_p, m_end);
        const char* stop = m_p;
        while (stop > literal && (ClassOf(stop[-1]) & kClassNameEnd))
            --stop;
        literalLength = static_cast<unsigned long>(stop - literal);
    }
    if (!skipping)
        AddValue(name, kind, literal, literalLength, text);
}

// Opens the block of a named child in the current container: the new child's value, or, in a
// container that adds no children, the value of its existing entry with that name.
void Reader::OpenBlock(EntryName& name)
{
    ParseFrame& parent = m_stack.back();
    if (parent.direct) {
        auto* child = new (m_arena) DNMemoryValue();
        // Nobody observes the parent: the key may come at once.
        m_pending.push_back(PendingChild{KeyNode(name), child});
        ParseFrame frame;
        frame.direct = child;
        frame.first = m_pending.size();
        m_stack.push_back(std::move(frame));
        return;
    }
    const CXString key = NameString(name);
    const DNValueRef container = FrameContainer(parent);
    DNIteratorRef it = container->AddLast();
    const bool added = !it->IsNULL();
    if (!added)
        it = container->GetByKey(DNRawData(key));
    PushContainer(it->GetValueAdd());
    ParseFrame& frame = m_stack.back();
    frame.iterator = it;
    frame.name = key;
    frame.setKeyAtEnd = added; // an existing entry keeps its key
}

// Adds a named leaf to the current container (an empty value leaves the child without one). The
// value is the literal's bytes for kind literal, else the text's block, which is taken over.
void Reader::AddValue(EntryName& name, int kind, const char* literal, unsigned long literalLength, OwnedBlock& text)
{
    ParseFrame& frame = m_stack.back();
    if (frame.direct) {
        DNMemoryDataValue* value = nullptr;
        if (kind == TextConfig::kValueLiteral)
            value = LiteralLeaf(literal, literalLength);
        else if (text.Get())
            value = NewLeaf(m_arena, text.Take(), kind == TextConfig::kValueHex ? kDNTypeRaw : kDNTypeString);
        m_pending.push_back(PendingChild{KeyNode(name), value});
        return;
    }
    const CXString key = NameString(name);
    const CXString value =
        kind == TextConfig::kValueLiteral ? CXString(literal, literalLength) : StringOfBlock(text.Take());
    const DNValueRef container = FrameContainer(frame);
    DNIteratorRef it = container->AddLast();
    if (!it->IsNULL())
        it->SetKey(DNRawData(key));
    else
        it = container->GetByKey(DNRawData(key)); // containers with a fixed set of keys
    if (!value.IsEmpty())
        it->SetValue(ValueData(value, kind));
}

// A decimal number in the float form of the literal typing whose digits, read as one integer, stay
// below 2^24 and that has at most ten digits after the point: that integer and the power of ten are
// both exact floats, so one float division rounds the quotient once, correctly, which is what strtof
// gives for the text. False for any other number (strtof then reads it).
bool ShortDecimal(const char* bytes, unsigned long length, float& value)
{
#if FLT_EVAL_METHOD == 0
    static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    const bool negative = bytes[0] == '-';
    uint32_t digits = 0;
    int fraction = -1;
    for (unsigned long i = negative ? 1 : 0; i < length; ++i) {
        if (bytes[i] == '.') {
            fraction = 0;
            continue;
        }
        digits = digits * 10 + static_cast<uint32_t>(bytes[i] - '0');
        if (digits >= (1u << 24))
            return false;
        if (fraction >= 0 && ++fraction > 10)
            return false;
    }
    if (fraction < 0)
        return false;
    value = static_cast<float>(digits) / kPowers[fraction];
    if (negative)
        value = -value;
    return true;
#else
    (void)bytes;
    (void)length;
    (void)value;
    return false;
#endif
}

// The leaf of a trimmed bare literal, typed as GetRawDataForLiteral types it; null for the empty
// literal. Numbers that the built-in readers would convert are converted here from the bytes where
// they lie; everything else takes GetRawDataForLiteral itself.
DNMemoryDataValue* Reader::LiteralLeaf(const char* bytes, unsigned long length)
{
    if (length == 0)
        return nullptr;
    const char first = bytes[0];
    // Text with a zero byte stays text (see GetRawDataForLiteral).
    const bool numeric = ((first >= '0' && first <= '9') || first == '-' || first == '.') && !memchr(bytes, 0, length);
    if (numeric) {
        const CXStringArgument text(bytes, length);
        if (IsInteger(text, false)) {
            // At most ten digits fit 32 bits; the sign and digits are checked already.
            const bool negative = first == '-';
            const unsigned long digits = length - (negative ? 1 : 0);
            if (m_builtinInts && digits <= 10) {
                int64_t value = 0;
                for (unsigned long i = negative ? 1 : 0; i < length; ++i)
                    value = value * 10 + (bytes[i] - '0');
                if (negative)
                    value = -value;
                if (value >= INT32_MIN && value <= INT32_MAX) {
                    const int32_t narrow = static_cast<int32_t>(value);
                    return NewLeaf(m_arena, m_arena.CopyString(reinterpret_cast<const char*>(&narrow), 4), kDNTypeInt);
                }
            }
            return NewLeaf(m_arena, TextConfig::GetRawDataForLiteral(CXString(bytes, length)));
        }
        if (memchr(bytes, '.', length) && IsFloat(text, false)) {
            float value;
            if (m_builtinFloats && ShortDecimal(bytes, length, value))
                return NewLeaf(m_arena, m_arena.CopyString(reinterpret_cast<const char*>(&value), 4), kDNTypeFloat);
            char number[64];
            if (m_builtinFloats && length < sizeof number) {
                memcpy(number, bytes, length);
                number[length] = 0;
                const float value = DNReadDecimalFloat(number);
                return NewLeaf(m_arena, m_arena.CopyString(reinterpret_cast<const char*>(&value), 4), kDNTypeFloat);
            }
            return NewLeaf(m_arena, TextConfig::GetRawDataForLiteral(CXString(bytes, length)));
        }
    }
    // Only a comma can make a list of text that is no number.
    if (memchr(bytes, ',', length))
        return NewLeaf(m_arena, TextConfig::GetRawDataForLiteral(CXString(bytes, length)));
    return NewLeaf(m_arena, m_arena.CopyString(bytes, length), kDNTypeString);
}

} // namespace

void TextConfigReader::Read(const char*& cursor, unsigned long& remaining, const DNValueRef& container,
                            bool* endedCleanly)
{
    Reader reader(cursor, remaining, endedCleanly);
    reader.Run(container);
    const unsigned long consumed = static_cast<unsigned long>(reader.Cursor() - cursor);
    cursor += consumed;
    remaining -= consumed;
}

bool TextConfigReader::ScanQuoted(const char*& cursor, const char* end, const char*& plain, unsigned long& plainLength,
                                  CXStringEdit& unquoted)
{
    const char* p = cursor;
    const char* quote = static_cast<const char*>(memchr(p, '"', static_cast<size_t>(end - p)));
    if (!quote || quote + 1 == end || quote[1] != '"') {
        const char* stop = quote ? quote : end;
        plain = p;
        plainLength = static_cast<unsigned long>(stop - p);
        cursor = quote ? quote + 1 : end;
        return quote != nullptr;
    }
    plain = nullptr;
    plainLength = 0;
    for (;;) {
        quote = static_cast<const char*>(memchr(p, '"', static_cast<size_t>(end - p)));
        if (!quote) {
            unquoted.Add(CXStringArgument(p, static_cast<unsigned long>(end - p)));
            cursor = end;
            return false;
        }
        unquoted.Add(CXStringArgument(p, static_cast<unsigned long>(quote - p)));
        if (quote + 1 < end && quote[1] == '"') {
            unquoted.Add('"');
            p = quote + 2;
            continue;
        }
        cursor = quote + 1;
        return true;
    }
}
