// The pre-flight check of OrvaneTask_ApplyFilePatches (DetermineIfPatchIsViable): before anything is
// fetched or touched, the target's volumes must have room and every operation must find the target in
// the state it expects. It changes nothing on disk; it reads files, computes MD5s and publishes
// progress. Where an operation asks for a mode, it sets the mode the folder the work writes in
// already has, to learn whether the disk keeps modes at all (OrvaneKeptModes).
//
// The free-space demand is twice the sum of the estimated efforts plus 100,000,000 bytes that are to
// stay free (the refusal names the two apart), tested on the file system that holds the target
// folder, asked through the folder's own descriptor (a volume mounted above the target, or the root
// volume below it, has nothing to do with its room). The
// efforts are the control file's estimate; once the data file is there, RecordsFitTheRoom holds
// what the records themselves will write against the same room before any is written. An effort below
// zero counts as zero, here and in the progress total: a negative figure in a control file must
// neither lower the demand nor move the progress backwards. Existence is judged without following
// links, as when the operations are applied.
//
// A create-file, edit-file or move-file whose destination already holds the destination checksum (for
// a move-file without one, the source checksum: it copies its source) is done, whatever its source
// holds now (an earlier run of the same patch was killed after committing it, or finished): the
// operation is marked in m_foundInNewForm and its source is not looked at. An edit in place reads its
// file once for both checksums.

#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "patch/OrvaneDigestPrefetch.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "patch/OrvaneKeptModes.h"
#include "patch/OrvanePatchData.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <utility>
#include <vector>

namespace {

constexpr unsigned long long kFreeSpaceReserve = 100000000ull;
constexpr unsigned long long kProgressStepPerOperation = 4096;
// The most a deflate stream inflates to per byte (a run of 258-byte matches, each in a bit or two),
// with room to spare.
constexpr unsigned long long kMaxInflateRatio = 1040;
// The largest data file whose records are read over before the apply. Reading them over inflates the
// whole file, which takes about as long as the apply's own inflating (which sets its pace): for a
// larger file it would nearly double the time of every large patch. A larger one is read over beside
// the apply instead, on an idle core (OrvaneRecordMeasure), and its records are also held to the room
// as they are written (the apply's record limit, which counts every record written so far), so
// nothing past the room is written whichever comes first. A small one is still read over before:
// that costs little, and its refusal comes before a single file is made.
constexpr unsigned long long kMeasuredDataLimit = 64ull << 20;
std::atomic<const unsigned long long*> s_measuredDataLimitForTesting{nullptr};
std::atomic<bool> s_measureBesideForTesting{true};

unsigned long long Effort(const PatchOperation& operation)
{
    return operation.estimatedEffort > 0 ? static_cast<unsigned long long>(operation.estimatedEffort) : 0;
}

CXFilePath Join(const CXFilePath& target, const CXFilePath& relative)
{
    CXFilePath path = target;
    path.AddPath(relative);
    return path;
}

}  // namespace

bool OrvaneTask_ApplyFilePatches::HoldsOnlyTheInstallationsOwn(CXString& foreign)
{
    foreign.Clear();
    if (!TargetFolder().IsOpen())
        return true;  // missing: made by the run
    foreign = OrvaneInstallationOwnFiles::FindForeignEntry(TargetFolder().GetDescriptor(), m_operations);
    return foreign.IsEmpty();
}

namespace {
std::atomic<const unsigned long long*> s_freeBytesForTesting{nullptr};
}  // namespace

void OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(const unsigned long long* freeBytes)
{
    s_freeBytesForTesting.store(freeBytes);
}

unsigned long long OrvaneTask_ApplyFilePatches::FreeBytesWhereWritten()
{
    if (const unsigned long long* freeBytes = s_freeBytesForTesting.load())
        return *freeBytes;
    // The folder itself, not a list of mounts matched by path: a small volume mounted above a large
    // one that holds the target has nothing to do with the target's room, and neither has the root
    // volume below either.
    const int fd = TargetFolder().IsOpen() ? TargetFolder().GetDescriptor()
                                           : (TargetAbove().IsOpen() ? TargetAbove().GetDescriptor() : -1);
    struct statvfs fs;
    if (fd < 0 || fstatvfs(fd, &fs) != 0)
        return ~0ull;
    const unsigned long long blocks = static_cast<unsigned long long>(fs.f_bavail);
    const unsigned long long size = static_cast<unsigned long long>(fs.f_frsize);
    return size != 0 && blocks > ~0ull / size ? ~0ull : blocks * size;
}

unsigned long long OrvaneTask_ApplyFilePatches::RoomForRecords()
{
    const unsigned long long free = FreeBytesWhereWritten();
    if (free == ~0ull)
        return OrvanePatchData::kNoRecordLimit;
    return free > kFreeSpaceReserve ? free - kFreeSpaceReserve : 0;
}

void OrvaneTask_ApplyFilePatches::SetMeasuredDataLimitForTesting(const unsigned long long* bytes)
{
    s_measuredDataLimitForTesting.store(bytes);
}

void OrvaneTask_ApplyFilePatches::SetMeasureBesideForTesting(bool measured)
{
    s_measureBesideForTesting.store(measured);
}

CXString OrvaneTask_ApplyFilePatches::RecordsPastRoomText(unsigned long long writes)
{
    // The disk's own figure: the reserve is named as such, not taken off what the user can check.
    auto shown = [](unsigned long long bytes) {
        return static_cast<long long>(bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : bytes);
    };
    return CXLocalisedStringOr("$orvane_task_records_past_room",
                               "The changes write $1 bytes and leave $2 bytes free, but the disk that holds the "
                               "folder has only $3 bytes free.",
                               shown(writes), shown(kFreeSpaceReserve), shown(FreeBytesWhereWritten()));
}

CXString OrvaneTask_ApplyFilePatches::InsufficientSpaceText(unsigned long long needed, unsigned long long free)
{
    // Two figures, never their sum: what the work writes, and what the publisher asks to stay free
    // on top of it (a small product does not "need" the reserve).
    return CXLocalisedStringOr("$orvane_task_insufficient_space_kept",
                               "There is not enough free space on the disk: $1 are needed, and the publisher asks "
                               "that another $2 stay free; only $3 are free.",
                               CXLocalisedByteSize(needed, true), CXLocalisedByteSize(kFreeSpaceReserve, true),
                               CXLocalisedByteSize(free, false));
}

CXString OrvaneTask_ApplyFilePatches::RecordsNeedSpaceText(unsigned long long writes)
{
    return InsufficientSpaceText(writes, FreeBytesWhereWritten());
}

bool OrvaneTask_ApplyFilePatches::RecordsFitTheRoom(CXString& message, bool& measureBeside, unsigned long long* pastRoom)
{
    message.Clear();
    measureBeside = false;
    const unsigned long long room = RoomForRecords();
    if (room == OrvanePatchData::kNoRecordLimit || !m_dataFile)
        return true;
    auto add = [](unsigned long long& sum, unsigned long long value) {
        sum = value > ~0ull - sum ? ~0ull : sum + value;
    };
    // Without reading: a zlib stream inflates to at most kMaxInflateRatio times its size, so no
    // create-file can write more than that, and an edit-file writes its old file's bytes (read
    // strictly forward, each at most once) and given bytes from the same inflated data.
    unsigned long long bound = 0;
    const unsigned long long dataSize = m_dataFile->GetSize();
    add(bound, dataSize > ~0ull / kMaxInflateRatio ? ~0ull : dataSize * kMaxInflateRatio);
    add(bound, kMaxInflateRatio);
    for (unsigned long i = 0; i < m_operations.GetCount() && bound <= room; ++i) {
        const PatchOperation& operation = m_operations[i];
        if (operation.command != PatchOperation::COMMAND_EDIT_FILE || !operation.sourceFilepath)
            continue;
        struct stat st;
        const CXFilePath source = Join(m_targetPath, operation.sourceFilepath);
        if (!TargetFolder().IsOpen() || TargetFolder().Stat(source.c_str(), st).IsFailure())
            add(bound, ~0ull);  // not known: the records are read
        else
            add(bound, static_cast<unsigned long long>(st.st_size));
    }
    if (bound <= room)
        return true;
    const unsigned long long* limitForTesting = s_measuredDataLimitForTesting.load();
    if (dataSize > (limitForTesting ? *limitForTesting : kMeasuredDataLimit)) {
        measureBeside = s_measureBesideForTesting.load();
        PatchLogf("OrvaneTask_ApplyFilePatches::Proc> the records of %llu bytes of data are held to the %llu bytes "
                  "free for them as they are written%s",
                  dataSize, room, measureBeside ? ", and read over beside the apply" : "");
        return true;
    }

    // Read over once with an inflater of its own, from the data file's start, writing nothing.
    const long long start = m_dataFile->Tell();
    (void)m_dataFile->Seek(0);
    m_dataFile->ResetLastResult();
    unsigned long long writes = 0;
    bool measured = true;
    {
        StreamProcessorZLibDecompress decompressor;
        (void)decompressor.SkipChecksumCheck();
        CXStreamProcessorWrapper stream(m_dataFile.get(), &decompressor, nullptr);
        // Stopped once past the room: that is the answer.
        for (unsigned long i = 0; i < m_operations.GetCount() && measured && writes <= room; ++i) {
            const PatchOperation& operation = m_operations[i];
            if (operation.command != PatchOperation::COMMAND_CREATE_FILE &&
                operation.command != PatchOperation::COMMAND_EDIT_FILE)
                continue;
            if (IsCancelled())
                return true;  // the apply stops at its first look
            OrvanePatchData reader(&stream, [this](const CXString& line) { PatchLog(line); });
            unsigned long long recordWrites = 0;
            measured = reader.MeasureRecord(operation.command == PatchOperation::COMMAND_EDIT_FILE, recordWrites);
            // One the pre-flight found done is passed over, not written.
            if (measured && !(i < m_foundInNewForm.size() && m_foundInNewForm[i]))
                add(writes, recordWrites);
        }
    }
    (void)m_dataFile->Seek(start < 0 ? 0 : start);
    m_dataFile->ResetLastResult();
    if (!measured || writes <= room)
        return true;
    PatchLogf("OrvaneTask_ApplyFilePatches::Proc> the records write %llu bytes; %llu are free for them", writes, room);
    message = RecordsPastRoomText(writes);
    if (pastRoom)
        *pastRoom = writes;
    return false;
}

bool OrvaneTask_ApplyFilePatches::ModesCanBeServed(CXString& message)
{
    // Only where an operation asks for a mode is the disk asked whether it keeps one.
    std::vector<std::pair<unsigned long, mode_t>> asked;
    for (unsigned long i = 0; i < m_operations.GetCount(); ++i) {
        unsigned int mode = 0;
        bool given = false;
        if (CXFileSystem::ParseFilePermissions(m_operations[i].destinationPermissions, mode, given).IsOK() && given)
            asked.emplace_back(i, static_cast<mode_t>(mode & 0777)); // root sets none of the other bits
    }
    const int fd = TargetFolder().IsOpen() ? TargetFolder().GetDescriptor()
                                           : (TargetAbove().IsOpen() ? TargetAbove().GetDescriptor() : -1);
    struct stat shown;
    if (asked.empty() || fd < 0 || fstat(fd, &shown) != 0 || !OrvaneKeptModes::KeepsNoModes(fd))
        return true;
    PatchLogf("OrvaneTask_ApplyFilePatches::DetermineIfPatchIsViable> the disk of '%s' keeps no modes: it shows %04o",
              m_targetPath.c_str(), static_cast<unsigned>(shown.st_mode & 07777));
    for (const auto& [index, mode] : asked) {
        if (OrvaneKeptModes::Serves(shown, mode))
            continue;
        message = OrvaneKeptModes::RefusalText(m_targetPath, Join(m_targetPath, m_operations[index].destinationFilepath),
                                               shown, mode);
        return false;
    }
    return true;
}

bool OrvaneTask_ApplyFilePatches::DetermineIfPatchIsViable(CXString& message)
{
    m_foundInNewForm.assign(m_operations.GetCount(), false);
    // 0. An installation goes only where nothing but its own files stand: a folder it made itself,
    // perhaps cut short, never one that holds something else (which a later uninstall would remove
    // with the whole folder).
    if (m_isInstallation) {
        CXString foreign;
        if (!HoldsOnlyTheInstallationsOwn(foreign)) {
            message = OrvaneInstallationOwnFiles::DescribeForeignEntry(m_targetPath, foreign);
            return false;
        }
    }
    // 1. The sums. Saturating: efforts from a control file must not wrap the demand round to little.
    unsigned long long effortSum = 0;
    unsigned long long progressTotal = 0;
    auto add = [](unsigned long long& sum, unsigned long long value) {
        sum = value > ~0ull - sum ? ~0ull : sum + value;
    };
    for (unsigned long i = 0; i < m_operations.GetCount(); ++i) {
        add(effortSum, Effort(m_operations[i]));
        add(progressTotal, Effort(m_operations[i]));
        add(progressTotal, kProgressStepPerOperation);
    }
    unsigned long long needed = effortSum;
    add(needed, effortSum);
    // A data file fetched from the web is written beside the target first: its declared size counts.
    const bool downloads = !m_dataURI.IsEmpty() && !m_dataURI.GetScheme().EqualsCaseInsensitive(CXStringArgument("file"));
    if (downloads && m_dataFileSize > 0)
        add(needed, static_cast<unsigned long long>(m_dataFileSize));
    unsigned long long demand = needed;
    add(demand, kFreeSpaceReserve);

    // 2. Free space where the run writes.
    const unsigned long long free = FreeBytesWhereWritten();
    if (free < demand) {
        PatchLogf("OrvaneTask_ApplyFilePatches::DetermineIfPatchIsViable> %llu bytes free in '%s', %llu needed and "
                  "%llu to stay free",
                  free, m_targetPath.c_str(), needed, kFreeSpaceReserve);
        message = InsufficientSpaceText(needed, free);
        return false;
    }

    // A disk that keeps no modes shows every entry with the mode its mount gives, the folder the work
    // writes in among them: where that does not serve what an operation asks, the target is refused
    // now, before anything is written, rather than at the first entry made.
    if (!ModesCanBeServed(message))
        return false;

    // 3. Nothing to check.
    if (m_operations.GetCount() == 0) {
        message.Clear();
        return true;
    }

    // The source checksums are independent of each other and of the checks below: they are computed
    // ahead on a few threads, and each operation waits for its own. The checks still happen in
    // operation order, so the first failure and its message are those of the plain order; the
    // prefetch is cancelled (within one read) whenever the check ends early.
    OrvaneDigestPrefetch prefetch;
    // Every file is read through the target folder: never through a link, never a FIFO or a device.
    prefetch.SetOpener(MakeTargetReader());
    std::vector<size_t> sourceJob(m_operations.GetCount(), ~size_t(0));
    for (unsigned long i = 0; i < m_operations.GetCount(); ++i) {
        const PatchOperation& operation = m_operations[i];
        if ((operation.command == PatchOperation::COMMAND_CREATE_FILE ||
             operation.command == PatchOperation::COMMAND_EDIT_FILE ||
             operation.command == PatchOperation::COMMAND_MOVE_FILE) &&
            !operation.sourceChecksum.IsEmpty() && operation.sourceFilepath)
            sourceJob[i] = prefetch.AddFile(Join(m_targetPath, operation.sourceFilepath));
    }
    if (prefetch.GetCount() > 1)
        prefetch.Start(OrvaneDigestPrefetch::GetDefaultThreadCount());

    // 4. Each operation against the target as it is.
    unsigned long long done = 0;
    for (unsigned long i = 0; i < m_operations.GetCount(); ++i) {
        const PatchOperation& operation = m_operations[i];
        if (IsCancelled()) {
            message = CXLocalisedString(CXString("$orvane_task_cancelled"));
            return false;
        }
        if (progressTotal != 0) {
            CXScopeLock<CXSpinLock> guard(m_lock);
            m_progressInfo.state = ProgressInfo::STATE_PROGRESS;
            m_progressInfo.progress = static_cast<float>(static_cast<double>(done) / static_cast<double>(progressTotal));
        }
        add(done, Effort(operation));
        add(done, kProgressStepPerOperation);

        const CXFilePath destination = Join(m_targetPath, operation.destinationFilepath);
        // A name the target folder refused to look at (a link, a second name or a mount on the way)
        // counts as taken; the message then names the refusal instead of what should stand there.
        auto refusalOr = [&](const CXString& text) {
            if (!TargetFolder().WasRefused())
                return text;
            const CXString refusal = GetTargetRefusalText();
            return refusal.IsEmpty() ? text : refusal;
        };
        switch (operation.command) {
        case PatchOperation::COMMAND_CREATE_FOLDER:
        case PatchOperation::COMMAND_DELETE_FOLDER:
            if (EntryExistsInTarget(destination) && !IsFolderInTarget(destination)) {
                message = refusalOr(CXLocalisedString(CXString("$orvane_task_plain_file_unexpected"), destination));
                return false;
            }
            break;
        case PatchOperation::COMMAND_DELETE_FILE:
            if (EntryExistsInTarget(destination) && IsFolderInTarget(destination)) {
                message = refusalOr(CXLocalisedString(CXString("$orvane_task_folder_unexpected"), destination));
                return false;
            }
            break;
        case PatchOperation::COMMAND_CREATE_FILE:
        case PatchOperation::COMMAND_EDIT_FILE:
        case PatchOperation::COMMAND_MOVE_FILE: {
            const bool inPlace = operation.destinationFilepath == operation.sourceFilepath;
            const bool checkSource = !operation.sourceChecksum.IsEmpty() && operation.sourceFilepath;
            const CXFilePath source = checkSource ? Join(m_targetPath, operation.sourceFilepath) : CXFilePath();
            // The source's digest, taken once (from the prefetch when it has it).
            bool haveSourceDigest = false;
            CXResultCode sourceResult;
            CXString sourceDigest;
            auto takeSourceDigest = [&]() {
                if (!haveSourceDigest && !prefetch.Take(sourceJob[i], sourceDigest, sourceResult))
                    sourceDigest = ComputeTargetFileMD5(source, sourceResult);
                haveSourceDigest = true;
            };
            const CXString resultChecksum = operation.GetResultChecksum();
            if (!resultChecksum.IsEmpty() && EntryExistsInTarget(destination)) {
                CXResultCode result;
                CXString digest;
                if (inPlace && checkSource) {
                    takeSourceDigest();
                    digest = sourceDigest;
                    result = sourceResult;
                } else {
                    digest = ComputeTargetFileMD5(destination, result);
                    // A file the target folder refuses to read (a second name, a mount) is named as
                    // such: whatever it holds, it is not "a different version" of the product's file.
                    if (result == CXResultCode::AccessDenied) {
                        const CXString refusal = GetTargetRefusalText();
                        if (!refusal.IsEmpty()) {
                            message = refusal;
                            return false;
                        }
                    }
                }
                if (result.IsOK() && digest == resultChecksum) {
                    m_foundInNewForm[i] = true;
                    break;
                }
            }
            if (checkSource) {
                takeSourceDigest();
                if (sourceResult.IsFailure()) {
                    message = CXLocalisedString(CXString("$orvane_task_failed_checksum"), source);
                    // A file the target folder refuses (a link, a second name, a mount) is named as such:
                    // looked at once more through the task's own folder, which keeps the refusal.
                    if (sourceResult == CXResultCode::AccessDenied) {
                        CXResultCode again;
                        (void)ComputeTargetFileMD5(source, again);
                        const CXString refusal = GetTargetRefusalText();
                        if (!refusal.IsEmpty())
                            message = refusal;
                    }
                    return false;
                }
                if (sourceDigest != operation.sourceChecksum) {
                    message = CXLocalisedString(CXString("$orvane_task_checksum_mismatch"), source,
                                                operation.sourceChecksum, sourceDigest);
                    return false;
                }
            }
            if (inPlace)
                break;  // the destination is the source just checked
            if (EntryExistsInTarget(destination)) {
                // Something else than the new file stands there (compared above when the operation
                // names a destination checksum).
                message = refusalOr(CXLocalisedString(CXString(operation.destinationChecksum.IsEmpty()
                                                                   ? "$orvane_task_filepath_occupied"
                                                                   : "$orvane_task_filepath_occupied_mismatch"),
                                                      destination));
                return false;
            }
            break;
        }
        default:
            break;
        }
    }
    message.Clear();
    return true;
}
