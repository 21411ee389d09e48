/*
 * Moves bytes through zlib from one stream to another, either in one call or behind an object that
 * reads and writes like a stream. A round feeds the input buffer from the source, runs
 * ProcessFrame once and drains the output buffer; the draining matters because zlib makes no
 * progress with a full one. The z_stream counters are the only record of how full both buffers
 * are. Eof from a frame can mean a real end or a lack of input, so the reading loops ask
 * IsComplete which it was.
 */
#include "streams/CXStreamProcessorWrapper.h"

#include "foundation/CXDebug.h"
#include "streams/CXStreamStaticBuffer.h"

#include <cmath>
#include <cstring>

namespace {

// The version text and record size that zlib's init macros pass; zlib checks them against itself.
const char kZLibVersion[] = "1.2.8";

// For use after a short read or write. A stream can fall short without having recorded a failure,
// and passing on its OK would make the caller count bytes that never moved.
CXResultCode FailureOf(const CXStream* stream)
{
    CXResultCode recorded = stream->GetLastResult();
    return recorded.IsFailure() ? recorded : CXResultCode(CXResultCode::InternalFailure);
}

} // namespace

// --- StreamProcessor ---

unsigned long StreamProcessor::GetInputBufferSpace() { return 0; }

unsigned long StreamProcessor::GetInputBufferData() { return 0; }

// Moving zero bytes succeeds even without a buffer, because ProcessStream and the wrapper call the
// transfer methods with computed counts that can be 0.
CXResultCode StreamProcessor::WriteStreamToInputBuffer(CXStream*, unsigned long n)
{
    return n ? CXResultCode(CXResultCode::NotImplemented) : CXResultCode(CXResultCode::OK);
}

unsigned long StreamProcessor::GetOutputBufferData() { return 0; }

CXResultCode StreamProcessor::ReadStreamFromOutputBuffer(CXStream*, unsigned long n)
{
    return n ? CXResultCode(CXResultCode::NotImplemented) : CXResultCode(CXResultCode::OK);
}

CXResultCode StreamProcessor::ReadStreamFromOutputBuffer(void*, unsigned long n)
{
    return n ? CXResultCode(CXResultCode::NotImplemented) : CXResultCode(CXResultCode::OK);
}

// VirtualRead answers NotImplemented by running ProcessFrame on the same input, so an override may
// return it only when it has consumed and written nothing.
CXResultCode StreamProcessor::ProcessFrameInto(void*, unsigned long, unsigned long& produced)
{
    produced = 0;
    return CXResultCode::NotImplemented;
}

// A pass feeds, drains what the pass before produced, then runs a frame. With a length of 150000
// and a 64 KiB input buffer the feeds are 65536, 65536 and 18928 bytes, with feeds of 0 in between
// while zlib works through pending input.
CXResultCode StreamProcessor::ProcessStream(CXStream* destination, CXStream* source, unsigned long long length)
{
    if (!destination || !source)
        return CXResultCode::ParamErr;
    CXResultCode result = CXResultCode::OK;
    for (;;) {
        // Fed only when the pending input is used up: one large read, no moving of pending bytes.
        unsigned long long space = GetInputBufferData() == 0 ? GetInputBufferSpace() : 0;
        unsigned long b = static_cast<unsigned long>(length < space ? length : space);
        result = WriteStreamToInputBuffer(source, b);
        if (result.IsFailure())
            return result;
        // Drained before the frame, so the frame starts with an empty output buffer. A full one
        // would make inflate report Z_BUF_ERROR, which ProcessFrame turns into Eof and which would
        // end this loop too soon.
        result = ReadStreamFromOutputBuffer(destination, GetOutputBufferData());
        if (result.IsFailure())
            return result;
        length -= b;
        // Once length is 0 and the input is used up, passes feed nothing. The compressor needs
        // such a pass to write its trailer, and the decompressor answers Eof when it has nothing
        // more to give.
        result = ProcessFrame();
        if (result != CXResultCode::OK)
            break;
    }
    if (result != CXResultCode::Eof)
        return result;
    // Out of input with no progress possible is only an end when the transformation says so;
    // otherwise the input was cut short.
    if (!IsComplete())
        return CXResultCode::DataLost;
    // The last frame's bytes are delivered also when the end came before the input was all fed.
    CXResultCode drained = ReadStreamFromOutputBuffer(destination, GetOutputBufferData());
    if (drained.IsFailure())
        return drained;
    // Input fed but never consumed was not part of the transformation either.
    return length == 0 && GetInputBufferData() == 0 ? CXResultCode(CXResultCode::OK) : CXResultCode(CXResultCode::Eof);
}

// --- StreamProcessorZLib ---

StreamProcessorZLib::StreamProcessorZLib() : m_finished(false), m_initialised(false), m_complete(false)
{
    // The derived constructors run after this one and hand m_zstream to zlib's init call, which
    // expects the input pointer and the allocator fields to be set. Z_NULL allocators select
    // zlib's own default ones.
    memset(&m_zstream, 0, sizeof(m_zstream));
    m_zstream.next_in = m_input;
    m_zstream.avail_in = 0;
    m_zstream.next_out = m_output;
    m_zstream.avail_out = kOutputBufferSize;
    m_zstream.zalloc = Z_NULL;
    m_zstream.zfree = Z_NULL;
    m_zstream.opaque = Z_NULL;
}

unsigned long StreamProcessorZLib::GetInputBufferSpace() { return kInputBufferSize - m_zstream.avail_in; }

unsigned long StreamProcessorZLib::GetInputBufferData() { return m_zstream.avail_in; }

unsigned long StreamProcessorZLib::GetOutputBufferData() { return kOutputBufferSize - m_zstream.avail_out; }

CXResultCode StreamProcessorZLib::WriteStreamToInputBuffer(CXStream* source, unsigned long n)
{
    if (n == 0)
        return CXResultCode::OK;
    if (m_finished)
        CXDebugBreak("StreamProcessorZLib::WriteStreamToInputBuffer> stream already finished");
    // zlib moves next_in forward as it consumes, but the free space is computed from avail_in
    // alone. With 100 bytes pending at offset 60000 it comes to 65436, of which just 5436 lie
    // behind them, so the pending bytes must go to the front before the read.
    if (m_zstream.next_in != m_input) {
        if (m_zstream.avail_in)
            memmove(m_input, m_zstream.next_in, m_zstream.avail_in);
        m_zstream.next_in = m_input;
    }
    if (n > GetInputBufferSpace())
        return CXResultCode::ParamErr;
    if (!source)
        return CXResultCode::ParamErr;
    unsigned long long got = source->Read(m_input + m_zstream.avail_in, n);
    if (got < n)
        return FailureOf(source);
    m_zstream.avail_in += static_cast<uInt>(n);
    return CXResultCode::OK;
}

// n must not exceed the produced count; both callers check that first. If 4096 bytes wait and 1000
// are taken, the other 3096 move to the front, avail_out rises from 0 to 1000 and next_out points
// at offset 3096.
void StreamProcessorZLib::ConsumeOutput(unsigned long n)
{
    unsigned long produced = GetOutputBufferData();
    if (n < produced)
        memmove(m_output, m_output + n, produced - n);
    m_zstream.avail_out += static_cast<uInt>(n);
    m_zstream.next_out = m_output + (produced - n);
}

CXResultCode StreamProcessorZLib::ReadStreamFromOutputBuffer(CXStream* destination, unsigned long n)
{
    if (n == 0)
        return CXResultCode::OK;
    if (n > GetOutputBufferData() || !destination)
        return CXResultCode::ParamErr;
    if (destination->Write(m_output, n) < n)
        return FailureOf(destination);
    ConsumeOutput(n);
    return CXResultCode::OK;
}

CXResultCode StreamProcessorZLib::ReadStreamFromOutputBuffer(void* destination, unsigned long n)
{
    if (n == 0)
        return CXResultCode::OK;
    if (n > GetOutputBufferData() || !destination)
        return CXResultCode::ParamErr;
    memcpy(destination, m_output, n);
    ConsumeOutput(n);
    return CXResultCode::OK;
}

// --- StreamProcessorZLibDecompress ---

StreamProcessorZLibDecompress::StreamProcessorZLibDecompress()
{
    // A failed init leaves m_initialised false, which makes ProcessFrame answer InternalFailure
    // and keeps the destructor from ending a stream that never began.
    m_initialised = inflateInit_(&m_zstream, kZLibVersion, static_cast<int>(sizeof(z_stream))) == Z_OK;
}

StreamProcessorZLibDecompress::~StreamProcessorZLibDecompress()
{
    if (m_initialised)
        inflateEnd(&m_zstream);
}

CXResultCode StreamProcessorZLibDecompress::ProcessFrame()
{
    if (!m_initialised)
        return CXResultCode::InternalFailure;
    switch (inflate(&m_zstream, Z_NO_FLUSH)) {
    case Z_OK:
        return CXResultCode::OK;
    case Z_STREAM_END:
        m_complete = true;
        return CXResultCode::Eof;
    // zlib could make no progress. m_complete is left alone, so IsComplete still tells a cut-off
    // stream from a finished one.
    case Z_BUF_ERROR:
        return CXResultCode::Eof;
    default:
        return CXResultCode::WrongFormat;
    }
}

CXResultCode StreamProcessorZLibDecompress::ProcessFrameInto(void* destination, unsigned long capacity,
                                                             unsigned long& produced)
{
    produced = 0;
    // Waiting bytes are a reason to refuse, because the restore below marks the output buffer as
    // empty and would lose them.
    if (!destination || GetOutputBufferData() != 0)
        return CXResultCode::ParamErr;
    // zlib counts output in uInt; a larger request simply takes more steps.
    const unsigned long room = capacity < (1ul << 30) ? capacity : (1ul << 30);
    m_zstream.next_out = static_cast<unsigned char*>(destination);
    m_zstream.avail_out = static_cast<uInt>(room);
    CXResultCode result = ProcessFrame();
    // Measured before avail_out is restored, and also when the frame failed, since zlib may have
    // written bytes before it met the error.
    produced = room - m_zstream.avail_out;
    m_zstream.next_out = m_output;
    m_zstream.avail_out = kOutputBufferSize;
    return result;
}

bool StreamProcessorZLibDecompress::SkipChecksumCheck()
{
    return m_initialised && inflateValidate(&m_zstream, 0) == Z_OK;
}

// --- StreamProcessorZLibCompress ---

int StreamProcessorZLibCompress::MapLevel(float level)
{
    // NaN needs its own test: it fails each comparison here and would reach the cast to int, which
    // is undefined for it.
    if (std::isnan(level) || level < 0)
        return Z_DEFAULT_COMPRESSION;
    if (level >= 1.0f)
        return 9;
    if (level == 0)
        return 1;
    // The cast truncates: 0.5 gives 1 + 4 = 5 and 0.99 gives 1 + 7 = 8. A level of 0.1 gives 1 and
    // is raised to 2, which keeps 1 for a level of exactly 0.
    int mapped = 1 + static_cast<int>(8 * level);
    return mapped < 2 ? 2 : mapped;
}

StreamProcessorZLibCompress::StreamProcessorZLibCompress(float level) : m_level(MapLevel(level))
{
    m_initialised = deflateInit_(&m_zstream, m_level, kZLibVersion, static_cast<int>(sizeof(z_stream))) == Z_OK;
}

StreamProcessorZLibCompress::~StreamProcessorZLibCompress()
{
    if (m_initialised)
        deflateEnd(&m_zstream);
}

CXResultCode StreamProcessorZLibCompress::ProcessFrame()
{
    if (!m_initialised)
        return CXResultCode::InternalFailure;
    // With nothing pending the stream is finished: a compressor that is processed with no input
    // left writes its trailer.
    if (m_zstream.avail_in == 0)
        m_finished = true;
    // m_finished stays set, so later frames keep passing Z_FINISH, as deflate requires until it
    // answers Z_STREAM_END. Z_OK while finishing means the output buffer filled up, and the caller
    // must drain it and call again.
    switch (deflate(&m_zstream, m_finished ? Z_FINISH : Z_NO_FLUSH)) {
    case Z_OK:
        return CXResultCode::OK;
    case Z_STREAM_END:
        m_complete = true;
        return CXResultCode::Eof;
    default:
        return CXResultCode::WrongFormat;
    }
}

// --- CXStreamProcessorWrapper ---

CXStreamProcessorWrapper::CXStreamProcessorWrapper(CXStream* source, StreamProcessor* reader, StreamProcessor* writer)
    : CXStream(reader ? (writer ? 0x113u : 0x111u) : 0x112u)
    , m_source(source)
    , m_sourceSize(0)
    , m_reader(reader)
    , m_writer(writer)
{
    if (!source)
        CXDebugBreak("CXStreamProcessorWrapper> null source stream");
    if (reader && source)
        m_sourceSize = source->GetSize();
}

CXStreamProcessorWrapper::~CXStreamProcessorWrapper()
{
    // Inside a destructor this resolves to this class's own Flush. The writer must still exist
    // here, which is why CXStreamWriterZLib detaches its member processor beforehand.
    if (m_writer)
        Flush(FLUSH_NATIVE);
}

// Waiting output is used up before a new frame runs, so buffered bytes and bytes written straight
// to dst stay in order. A short count comes with its reason in the last result.
unsigned long long CXStreamProcessorWrapper::VirtualRead(void* dst, unsigned long long size)
{
    if (!m_reader || !m_source) {
        SetLastResult(CXResultCode::NotImplemented);
        return 0;
    }
    auto* out = static_cast<unsigned char*>(dst);
    unsigned long long delivered = 0;
    while (delivered < size) {
        unsigned long produced = m_reader->GetOutputBufferData();
        if (produced == 0) {
            unsigned long long position = m_source->Tell();
            unsigned long long left = m_sourceSize > position ? m_sourceSize - position : 0;
            // Fed only once the pending input is used up: the whole buffer in one read of the
            // source, which a file stream serves straight from the file.
            unsigned long long space = m_reader->GetInputBufferData() == 0 ? m_reader->GetInputBufferSpace() : 0;
            CXResultCode result =
                m_reader->WriteStreamToInputBuffer(m_source, static_cast<unsigned long>(left < space ? left : space));
            if (result.IsFailure()) {
                SetLastResult(result);
                break;
            }
            // A large read takes the inflated bytes straight into the caller's memory; a small one,
            // or a processor that cannot, goes through the output buffer.
            unsigned long direct = 0;
            const unsigned long long want = size - delivered;
            result = CXResultCode::NotImplemented;
            if (want >= kDirectReadMinimum)
                result = m_reader->ProcessFrameInto(out + delivered,
                                                    static_cast<unsigned long>(want < (1ull << 30) ? want : (1ull << 30)),
                                                    direct);
            if (result == CXResultCode::NotImplemented)
                result = m_reader->ProcessFrame();
            // Counted before the result is examined: a frame that fails on the checksum can
            // already have put bytes in the caller's memory.
            delivered += direct;
            if (result == CXResultCode::Eof) {
                // An end that came with bytes is put off. The next pass takes them if they are
                // buffered, and inflate, asked again after its end, repeats that answer without
                // producing more.
                if (direct || m_reader->GetOutputBufferData())
                    continue;
                if (m_reader->IsComplete()) {
                    m_caps |= STATE_EOF;
                    SetLastResult(CXResultCode::Eof);
                } else {
                    // The source ran out before the zlib stream ended: a cut-off stream, not an end.
                    SetLastResult(CXResultCode::DataLost);
                }
                break;
            }
            if (result.IsFailure()) {
                SetLastResult(result);
                break;
            }
            continue;
        }
        unsigned long long want = size - delivered;
        unsigned long take = static_cast<unsigned long>(want < produced ? want : produced);
        (void)m_reader->ReadStreamFromOutputBuffer(out + delivered, take); // take never exceeds what was produced
        delivered += take;
    }
    m_cacheBufferOffset += delivered;
    return delivered;
}

unsigned long long CXStreamProcessorWrapper::VirtualWrite(const void* src, unsigned long long size)
{
    if (!m_writer || !m_source) {
        SetLastResult(CXResultCode::NotImplemented);
        return 0;
    }
    CXStreamStaticBuffer data;
    data.Open(CXStringArgument(static_cast<const char*>(src), static_cast<unsigned long>(size)));
    unsigned long long left = size;
    for (;;) {
        unsigned long long space = m_writer->GetInputBufferSpace();
        unsigned long fed = static_cast<unsigned long>(left < space ? left : space);
        if (fed) {
            CXResultCode result = m_writer->WriteStreamToInputBuffer(&data, fed);
            if (result.IsFailure()) {
                SetLastResult(result);
                break;
            }
            left -= fed;
        }
        // A compressor takes a frame with no pending input as the order to finish, so a frame runs
        // only when bytes were just fed or the input buffer is full. Otherwise a write could close
        // the zlib stream while more writes are to come.
        if (fed || space == 0) {
            CXResultCode result = m_writer->ProcessFrame();
            if (result != CXResultCode::OK) {
                SetLastResult(result);
                break;
            }
        }
        // Input may still be pending in the processor when the loop ends here; the next write or
        // Flush goes on with it.
        unsigned long produced = m_writer->GetOutputBufferData();
        if (produced == 0 && left == 0)
            break;
        CXResultCode result = m_writer->ReadStreamFromOutputBuffer(m_source, produced);
        if (result.IsFailure()) {
            SetLastResult(result);
            break;
        }
    }
    // Counts the bytes accepted into the processor, which may be ahead of what has been compressed
    // and written to m_source.
    m_cacheBufferOffset += size - left;
    return size - left;
}

void CXStreamProcessorWrapper::Flush(Flags<unsigned int> flags)
{
    if (!m_writer || !m_source)
        return;
    for (;;) {
        CXResultCode frame = m_writer->ProcessFrame();
        CXResultCode written = m_writer->ReadStreamFromOutputBuffer(m_source, m_writer->GetOutputBufferData());
        if (written.IsFailure()) {
            SetLastResult(frame.IsFailure() && frame != CXResultCode::Eof ? frame : written);
            break;
        }
        if (frame == CXResultCode::Eof)
            break;
        if (frame.IsFailure()) {
            SetLastResult(frame);
            break;
        }
    }
    m_source->Flush(flags);
}

void CXStreamProcessorWrapper::DetachStreamProcessor()
{
    Flush(FLUSH_NATIVE);
    m_writer = nullptr;
}

// --- CXStreamReaderZLib, CXStreamWriterZLib ---

CXStreamReaderZLib::CXStreamReaderZLib(CXStream* source) : CXStreamProcessorWrapper(source, &m_processor, nullptr) {}

// The processor is a member and so is destroyed before the base class, which is therefore left
// without a pointer to it.
CXStreamReaderZLib::~CXStreamReaderZLib() { m_reader = nullptr; }

CXStreamWriterZLib::CXStreamWriterZLib(CXStream* destination)
    : CXStreamProcessorWrapper(destination, nullptr, &m_processor), m_processor(-1.0f)
{
}

CXStreamWriterZLib::~CXStreamWriterZLib()
{
    // Finish while the compressor still exists: it is destroyed before the wrapper's destructor runs.
    if (m_writer)
        DetachStreamProcessor();
}

unsigned long long CXStreamWriterZLib::GetSize() const { return m_source ? m_source->GetSize() : 0; }

// --- One-call helpers ---

CXResultCode DecompressStream(CXStream* destination, CXStream* source, unsigned long long length)
{
    StreamProcessorZLibDecompress processor;
    return processor.ProcessStream(destination, source, length);
}

CXResultCode CompressStream(CXStream* destination, CXStream* source, unsigned long long length, float level)
{
    StreamProcessorZLibCompress processor(level);
    return processor.ProcessStream(destination, source, length);
}
