#include "datanodes/CXApplicationSettings.h"

#include "datanodes/DNMemory.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "streams/CXStream.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamer.h"
#include "system/CXFileSystem.h"

#include <cstdint>

namespace {

DNValueRef NewEmptyTree() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

} // namespace

CXApplicationSettings::CXApplicationSettings() = default;

CXApplicationSettings::~CXApplicationSettings() = default;

CXApplicationSettingsRef CXApplicationSettings::Get()
{
    static CXApplicationSettingsRef s_singleton = CXApplicationSettingsRef::SwallowNew(new CXApplicationSettings());
    return s_singleton;
}

void CXApplicationSettings::Open()
{
    m_filePath.Clear();
    m_tree = NewEmptyTree();
}

void CXApplicationSettings::Open(const CXFilePath& path)
{
    m_filePath = path;
    // A crash in the middle of an earlier rewrite may have left only the backup.
    (void)CXFileSystem::AtomicReplaceCleanup(path); // nothing to put back is the usual answer

    DNValueRef tree;
    CXStreamFile file;
    if (file.Open(path, CXStreamFile::OPEN_READ))
        tree = TextConfig::Read(file);
    file.Close();
    if (!tree || tree->Count() == 0)
        tree = NewEmptyTree();
    m_tree = tree;
}

void CXApplicationSettings::Open(CXStream* stream)
{
    m_filePath.Clear();
    if (!stream) {
        CXDebugBreak("CXApplicationSettings::Open> null stream");
        m_tree = NewEmptyTree();
        return;
    }
    CXStreamer<CXStream, 0> streamer(*stream);
    unsigned int length = 0;
    streamer >> length; // 0 when fewer than four bytes remain

    // The buffer grows as the bytes arrive, so a damaged count allocates no more than the stream holds.
    CXStreamDynamicBuffer text;
    if (length > 0)
        (void)Copy(&text, stream, length); // a short text is parsed as far as it goes

    DNValueRef tree = NewEmptyTree();
    const unsigned long long size = text.GetSize();
    if (size > 0)
        TextConfig::Read(tree, reinterpret_cast<const char*>(text.GetBuffer().data()), static_cast<unsigned long>(size));
    m_tree = tree;
}

void CXApplicationSettings::Close()
{
    m_filePath.Clear();
    m_tree.Clear();
}

void CXApplicationSettings::DetachFromFile() { m_filePath.Clear(); }

void CXApplicationSettings::WriteToStream(CXStream* stream)
{
    if (!stream) {
        CXDebugBreak("CXApplicationSettings::WriteToStream> null stream");
        return;
    }
    DNValueRef tree = m_tree;
    if (!tree) {
        stream->SetLastResult(CXResultCode::WrongState);
        return;
    }
    CXStreamDynamicBuffer text;
    TextConfig::Write(tree, text);
    const unsigned long long size = text.GetSize();
    if (size > UINT32_MAX) {
        // The count field cannot hold it; writing a wrapped count would corrupt the stream.
        CXDebugPrint("CXApplicationSettings::WriteToStream> settings text of %llu bytes is too long", size);
        stream->SetLastResult(CXResultCode::ParamErr);
        return;
    }
    CXStreamer<CXStream, 0> streamer(*stream);
    streamer << static_cast<unsigned int>(size);
    if (size > 0)
        (void)stream->Write(text.GetBuffer().data(), size); // a short write is in the stream's result
}

DNValueRef CXApplicationSettings::GetSettingsByLabel(const CXString& label)
{
    DNValueRef tree = m_tree;
    if (!tree)
        return DNValue::GetNULLRef();
    return tree->GetByKey(DNRawData(label, kDNTypeString))->GetValue();
}

void CXApplicationSettings::SetSettingsByLabel(const CXString& label, const DNValueRef& value)
{
    DNValueRef tree = m_tree;
    if (!tree) {
        CXDebugPrint("CXApplicationSettings::SetSettingsByLabel> can't save settings '%s' while settings are not open",
                     label.GetCString());
        return;
    }
    tree->SetByKey(DNRawData(label, kDNTypeString), value);
    if (m_filePath)
        WriteFile();
}

void CXApplicationSettings::WriteFile()
{
    const CXFilePath target = m_filePath;
    CXFilePath folder = target.GetParentPath();
    if (!folder)
        folder = target.IsAbsolutePath() ? CXFilePath("/") : CXFilePath(".");
    // A folder that is not there cannot take the file; the change stays in memory, as when the file
    // cannot be created.
    if (!CXFileSystem::IsDirectory(folder))
        return;

    // The new text goes beside the file, into a name nobody else has: created exclusively, never
    // through a link.
    CXString wanted = target.GetFilename() + CXString(".tmp");
    CXFilePath temporary = CXFileSystem::CreateUniqueFileName(folder, wanted, true);
    if (!temporary)
        return;

    CXStreamFile file;
    if (!file.Open(temporary, CXStreamFile::OPEN_WRITE)) {
        (void)CXFileSystem::Delete(temporary); // our own empty file; the open failure is the news
        return;
    }
    TextConfig::Write(m_tree, file);
    file.Flush(CXStream::FLUSH_NATIVE);
    file.Close();
    CXResultCode written = file.GetLastResult();
    if (written.IsFailure()) {
        CXDebugPrint("CXApplicationSettings> can't write settings file '%s' (%s)", target.c_str(), written.GetName());
        (void)CXFileSystem::Delete(temporary); // the old file stays as it was
        return;
    }
    CXResultCode replaced = CXFileSystem::AtomicReplace(target, temporary);
    if (replaced.IsFailure())
        CXDebugPrint("CXApplicationSettings> can't replace settings file '%s' (%s)", target.c_str(), replaced.GetName());
}
