// OrvanePatchSegments: installation data shipped as numbered segment files "patch-%d.bin" (numbered
// from 1), joined back into one installation data file before a built-in patch is checked and read,
// and the writer that cuts a data file into such segments.
//
// A segment file is a big-endian header followed by its payload:
//   "OrVa", version 0 (32-bit), the data-set id (length-prefixed: one byte 0 to 254, or 0xFF and a
//   32-bit length), the segment index from 0 (32-bit), the segment count (32-bit, the same in every
//   segment), the payload length (64-bit), then the payload.
// The payloads of segments 0, 1, 2 ... joined in order are the installation data file.
//
// The joiner looks for each segment first in a folder (the bundle's top folder, later the folder of
// the last segment the user picked), then at the root of the mounted volumes, then asks the user
// through the prompt function that the application registers (the patch library shows no window:
// the application's function opens its file chooser). The prompt runs on the main thread through the
// worker pool's main-thread queue while the joiner's thread waits.
//
// Guarantees:
//  - A file that is not the expected segment (magic, version, id, index, count) is passed over
//    without touching the output. A payload length is checked against what the segment file really
//    holds before anything is copied; a payload that could still not be copied in full is cut back
//    out of the output before the next location is tried, so the output only ever holds whole
//    payloads in order.
//  - Volume roots are used only when other users cannot have put the file there: the root folder must
//    be a real folder owned by root or by the user, without group or other write permission, on a
//    volume that is not a tmpfs/ramfs scratch file system, and the segment file itself a regular file
//    (not a link) with the same owner and write rules. The first folder is trusted as it is; the
//    user's own pick, and the segments looked for beside it, are opened through the open function
//    the application registers (by default as this process can open them: a process that works for
//    another user registers one that opens them only as that user could).
//  - Nothing is held in memory: payloads are streamed through the copy loop.
//  - The writer refuses a size limit that is not above the real header size (which grows by four bytes
//    for a data-set id of 255 bytes or more) and a data file that would need more than 127 segments.
//
// Not guaranteed: the joined file is not checked here; the caller checks its size and MD5 against the
// control file. Without a registered prompt function a missing segment ends the join as cancelled.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <cstdint>
#include <functional>

class CXFileSystemInfo;
class CXStreamFile;

// The most segments a data file is cut into.
constexpr uint32_t kMaxPatchSegmentCount = 127;

// Told the fraction of segments done (0 to 1) before each segment is looked for.
typedef std::function<void(float fraction)> PatchSegmentProgressFunction;

// Asks the user for a segment file. Called on the main thread with the one-based segment number and
// the localised prompt text ("$please_select_segment"); answers the chosen file's path, or the empty
// path when the user cancelled.
typedef std::function<CXFilePath(unsigned int segmentNumber, const CXString& prompt)> PatchSegmentPromptFunction;

// Registers the prompt (any thread); an empty function removes it.
void SetPatchSegmentPromptFunction(PatchSegmentPromptFunction prompt);
// The registered prompt (an empty function when none is).
PatchSegmentPromptFunction GetPatchSegmentPromptFunction();

// Opens a file the user pointed at (the chosen segment, and the next ones looked for in its folder)
// for reading into file; false when it is not opened. Called on the joiner's thread.
typedef std::function<bool(const CXFilePath& path, CXStreamFile& file)> PatchSegmentOpenFunction;

// Registers the open function (any thread); an empty function restores the plain open.
void SetPatchSegmentOpenFunction(PatchSegmentOpenFunction open);

// Bytes of a segment header whose data-set id has idLength bytes: 25 + n, or 29 + n from 255 bytes on.
unsigned long long GetPatchSegmentHeaderSize(unsigned long long idLength);

// The name of segment index (from 0): "patch-%d.bin" with index + 1.
CXString GetPatchSegmentFileName(uint32_t index);

// Whether segments may be taken from the root of this volume (see the guarantees above).
bool IsTrustedPatchSegmentVolume(const CXFileSystemInfo& volume);

// Joins the segments into the file at output (created or emptied). True when every segment was found,
// checked and appended; false when the output cannot be written or the user cancelled the prompt.
// expectedId is the data-set id every segment must carry; progress may be empty.
// With openOutput, the output (which must exist) is opened through it and emptied.
bool CopyMultipartDataToFilepath(const CXFilePath& output, CXFilePath firstFolder, const CXString& expectedId,
                                 const PatchSegmentProgressFunction& progress,
                                 const std::function<bool(const CXFilePath& path, CXStreamFile& file)>& openOutput =
                                     std::function<bool(const CXFilePath&, CXStreamFile&)>());

// True when the file at segmentPath is segment expectedIndex of the set expectedId and its payload was
// appended to output (open for writing, positioned at its end). Segment 0 sets expectedCount from its
// header; every later one must carry the same count. A refused file leaves the output as it was.
// The segment is opened through open when it is given, else as this process can open it.
bool ProcessNextPatchSegment(CXStreamFile& output, const CXFilePath& segmentPath, const CXString& expectedId,
                             uint32_t expectedIndex, uint32_t& expectedCount,
                             const PatchSegmentOpenFunction& open = PatchSegmentOpenFunction());

// Cuts the data file at source into segment files in destinationFolder, each at most limit bytes,
// header included. True when all were written; false (segments already written stay) otherwise.
bool CreateMultipartDataFromFilepath(const CXFilePath& destinationFolder, const CXFilePath& source,
                                     const CXString& dataSetId, uint64_t limit);
