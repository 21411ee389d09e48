/*
 * Implements the three kinds of pasteboard behind one interface. The general one keeps no data and
 * goes to the clipboard on every call, a named one holds its own bytes, and a drop's one reads
 * from Qt's data. The general and drop kinds share the two reading helpers, while the named kind
 * repeats the same plain-text fallback on its own list. Open() chooses between the first two by
 * name; the free functions at the end convert from and to Qt's data for drag and drop.
 */
#include "platform/qt/CagePasteboard.h"

#include "foundation/CXDebug.h"
#include "platform/qt/CagePasteboard_qt.h"
#include "platform/qt/CageQString_qt.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <map>
#include <utility>

namespace {

const char kPlainText[] = "text/plain";
const char kPlainTextUTF8[] = "text/plain;charset=utf-8";

// Names are listed as the owner gave them, so "text/plain" may be readable through the fallback in
// DataOf() without appearing here.
std::vector<CXString> TypesOf(const QMimeData* data)
{
    std::vector<CXString> types;
    if (data)
        for (const QString& format : data->formats())
            types.push_back(FromQString(format));
    return types;
}

// True with an empty out means the type is there but holds no bytes; false means it is absent. The
// fallback works one way only: asking for the charset-qualified name does not find plain
// "text/plain".
bool DataOf(const QMimeData* data, const CXString& type, std::vector<char>& out)
{
    out.clear();
    if (!data)
        return false;
    QString format = ToQString(type);
    if (!data->hasFormat(format)) {
        // Some owners offer UTF-8 text only under the charset-qualified name.
        if (type == kPlainText && data->hasFormat(QLatin1String(kPlainTextUTF8)))
            format = QLatin1String(kPlainTextUTF8);
        else
            return false;
    }
    QByteArray bytes = data->data(format);
    out.assign(bytes.constData(), bytes.constData() + bytes.size());
    return true;
}

// A pasteboard of this process: typed byte lists in the order they were first written.
class LocalPasteboard : public CagePasteboard {
public:
    std::vector<CXString> GetTypes() const override
    {
        std::vector<CXString> types;
        for (const auto& entry : m_entries)
            types.push_back(entry.first);
        return types;
    }
    bool GetData(const CXString& type, std::vector<char>& out) const override
    {
        out.clear();
        const std::vector<char>* found = Find(type);
        if (!found && type == kPlainText)
            found = Find(kPlainTextUTF8);
        if (!found)
            return false;
        out = *found;
        return true;
    }
    void SetData(const CXString& type, const char* bytes, unsigned long length) override
    {
        // A null pointer stores an empty entry whatever the length says. The bytes are copied
        // before any entry changes, so they may even point into the entry being replaced.
        std::vector<char> data(bytes, bytes + (bytes ? length : 0));
        for (auto& entry : m_entries)
            if (entry.first == type) {
                // Replaced in place, so a rewritten type keeps its position in the order.
                entry.second = std::move(data);
                return;
            }
        m_entries.emplace_back(type, std::move(data));
    }
    void Clear() override { m_entries.clear(); }

private:
    // The pointer leads into m_entries and holds only until the next SetData() or Clear().
    const std::vector<char>* Find(const CXString& type) const
    {
        for (const auto& entry : m_entries)
            if (entry.first == type)
                return &entry.second;
        return nullptr;
    }

    std::vector<std::pair<CXString, std::vector<char>>> m_entries;
};

// The system clipboard.
class GeneralPasteboard : public CagePasteboard {
public:
    std::vector<CXString> GetTypes() const override { return TypesOf(Current()); }
    bool GetData(const CXString& type, std::vector<char>& out) const override
    {
        return DataOf(Current(), type, out);
    }
    void SetData(const CXString& type, const char* bytes, unsigned long length) override
    {
        QClipboard* clipboard = Clipboard();
        if (!clipboard)
            return;
        // QClipboard replaces its whole content at once: carry the other types over into the new data.
        auto* next = new QMimeData;
        QString format = ToQString(type);
        // Everything is copied before setMimeData(), which replaces the current data. Writing
        // "text/plain" and then "image/png" thus leaves both, while the type being written is
        // skipped here and set once below.
        if (const QMimeData* current = clipboard->mimeData())
            for (const QString& other : current->formats())
                if (other != format)
                    next->setData(other, current->data(other));
        next->setData(format, QByteArray(bytes, bytes ? static_cast<qsizetype>(length) : 0));
        clipboard->setMimeData(next);  // the clipboard owns it now
    }
    void Clear() override
    {
        if (QClipboard* clipboard = Clipboard())
            clipboard->clear();
    }

private:
    static QClipboard* Clipboard()
    {
        // The cast also turns away a plain QCoreApplication, which has no clipboard.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            CXDebugBreakOnce("CagePasteboard> no application object: the clipboard is out of reach");
            return nullptr;
        }
        return QGuiApplication::clipboard();
    }
    static const QMimeData* Current()
    {
        QClipboard* clipboard = Clipboard();
        return clipboard ? clipboard->mimeData() : nullptr;
    }
};

// The data of a drop, read while Qt keeps it alive.
class DropPasteboard : public CagePasteboard {
public:
    explicit DropPasteboard(const QMimeData* data) : m_data(data) {}
    std::vector<CXString> GetTypes() const override { return TypesOf(m_data.data()); }
    bool GetData(const CXString& type, std::vector<char>& out) const override
    {
        return DataOf(m_data.data(), type, out);
    }
    void SetData(const CXString& type, const char*, unsigned long) override
    {
        CXDebugBreak("CagePasteboard::SetData> the data of a drop is read-only ('%s' not stored)", type.GetCString());
    }
    void Clear() override { CXDebugBreak("CagePasteboard::Clear> the data of a drop is read-only"); }

private:
    // Becomes null when Qt destroys the drop's data, so a pasteboard kept longer reads as empty
    // instead of following a dangling pointer.
    QPointer<const QMimeData> m_data;
};

}  // namespace

CXAutoReference<CagePasteboard> CagePasteboard::Open(const CXString& name)
{
    CXAutoReference<CagePasteboard> result;
    if (name == kGeneralName) {
        // A new object each time is enough, since it has no state and all of them reach the same
        // clipboard.
        result.Swallow(new GeneralPasteboard);
        return result;
    }
    // Named pasteboards live as long as the process, like the platform's own. The map is never
    // destroyed, so no pasteboard dies during static destruction while a soup still holds it.
    static auto* named = new std::map<CXString, CXAutoReference<CagePasteboard>>;
    // Indexing makes an empty slot for a new name, which is filled just below. The map keeps its
    // own reference, so opening "drag" again gives the same object even after every caller has let
    // go.
    CXAutoReference<CagePasteboard>& slot = (*named)[name];
    if (!slot.Get())
        slot.Swallow(new LocalPasteboard);
    return slot;
}

CXAutoReference<CagePasteboard> CagePasteboardWrapMimeData(const QMimeData* data)
{
    CXAutoReference<CagePasteboard> result;
    result.Swallow(new DropPasteboard(data));
    return result;
}

// Takes a snapshot: later writes to the pasteboard do not reach the result. The new object has no
// parent, so the caller must delete it or hand it to an owner.
QMimeData* CagePasteboardCopyToMimeData(const CagePasteboard& pasteboard)
{
    auto* data = new QMimeData;
    std::vector<char> bytes;
    for (const CXString& type : pasteboard.GetTypes())
        if (pasteboard.GetData(type, bytes))
            data->setData(ToQString(type), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return data;
}
