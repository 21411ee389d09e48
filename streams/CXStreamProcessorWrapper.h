// Stream processors and the stream that wraps them.
//
// A StreamProcessor turns bytes into other bytes in frames: it is fed from a stream into its input
// buffer, runs one step of its transformation (ProcessFrame), and is drained from its output buffer
// into a stream or into memory. StreamProcessorZLibDecompress and StreamProcessorZLibCompress inflate
// and deflate the zlib format (RFC 1950) through zlib, each with one 64 KiB input and one 4096-byte
// output buffer and nothing else. The input is fed only when the pending input is used up, so zlib
// gets 64 KiB a call and a file source is read 64 KiB at a time, past its own cache (a read that
// large goes straight to the file), with no copy between the two and no moving of pending bytes.
//
// CXStreamProcessorWrapper makes processors look like a stream: reads come out of its reader processor
// fed from the source stream, writes go through its writer processor into the source stream. So the
// binary streamer, sub-ranges and Copy read inflated data as if it were a file. A read that asks for
// at least kDirectReadMinimum bytes while nothing produced is waiting lets the reader processor write
// straight into the caller's memory (ProcessFrameInto), so large reads cost no copy through the
// 4096-byte output buffer; smaller reads go through the buffer as before.
//
// Guarantees:
// - The wrapper never reads its source past the size the source had when the wrapper was made, and
//   allocates nothing per read or write.
// - A zlib stream that ends early (its source runs out before the stream's end) is a failure
//   (DataLost), never a plain end of data: a truncated download cannot pass for a complete one.
//   Corrupt data is WrongFormat.
// - A writing wrapper finishes its zlib stream when it is flushed, detached or destroyed.
//
// Not guaranteed: processors are used once (nothing resets them); the wrapper does not own its
// source or its processors (CXStreamReaderZLib and CXStreamWriterZLib own theirs), and they must
// outlive it. One thread at a time.
#pragma once

#include "foundation/CXResultCode.h"
#include "streams/CXStream.h"

#include <zlib.h>

class StreamProcessor {
public:
    StreamProcessor() = default;
    virtual ~StreamProcessor() = default;
    StreamProcessor(const StreamProcessor&) = delete;
    StreamProcessor& operator=(const StreamProcessor&) = delete;

    // Free bytes in the input buffer.
    virtual unsigned long GetInputBufferSpace();
    // Bytes fed and not yet consumed. The wrapper and ProcessStream feed again only once this is 0.
    virtual unsigned long GetInputBufferData();
    // Reads n bytes from source behind the pending input.
    virtual CXResultCode WriteStreamToInputBuffer(CXStream* source, unsigned long n);
    // Bytes produced and not yet taken.
    virtual unsigned long GetOutputBufferData();
    // Hands the first n produced bytes to destination, or copies them to memory.
    virtual CXResultCode ReadStreamFromOutputBuffer(CXStream* destination, unsigned long n);
    virtual CXResultCode ReadStreamFromOutputBuffer(void* destination, unsigned long n);
    // One step: OK to go on, Eof at the end of the transformation (or when it can make no progress
    // without more input), any other code for a failure.
    virtual CXResultCode ProcessFrame() = 0;
    // One step that writes what it produces straight to destination (capacity bytes) instead of the
    // output buffer, which must be empty; produced answers the count. The same results as
    // ProcessFrame; NotImplemented (nothing done) from a processor that can only use its buffer.
    virtual CXResultCode ProcessFrameInto(void* destination, unsigned long capacity, unsigned long& produced);
    // True once the transformation has reached its real end: a zlib stream's end was seen, a
    // compressor wrote its trailer. An Eof from ProcessFrame before that means the input ran out.
    virtual bool IsComplete() const { return true; }

    // Pumps length input bytes of source through the processor into destination, feeding a buffer
    // at a time whenever the pending input is used up. OK when the input is all consumed and the
    // transformation ended; Eof when it ended while input was still to be fed or left unconsumed;
    // DataLost when the input ran out before it ended; else the failure that stopped it.
    CXResultCode ProcessStream(CXStream* destination, CXStream* source, unsigned long long length);
};

class StreamProcessorZLib : public StreamProcessor {
public:
    // zlib is fed up to 64 KiB a call: fewer calls, and a file source read in large pieces.
    static constexpr unsigned long kInputBufferSize = 64 * 1024;
    static constexpr unsigned long kOutputBufferSize = 4096;

    StreamProcessorZLib();

    unsigned long GetInputBufferSpace() override;
    unsigned long GetInputBufferData() override;
    CXResultCode WriteStreamToInputBuffer(CXStream* source, unsigned long n) override;
    unsigned long GetOutputBufferData() override;
    CXResultCode ReadStreamFromOutputBuffer(CXStream* destination, unsigned long n) override;
    CXResultCode ReadStreamFromOutputBuffer(void* destination, unsigned long n) override;
    bool IsComplete() const override { return m_complete; }

    bool IsInitialised() const { return m_initialised; }

protected:
    // Drops the first n produced bytes, keeping the rest at the front of the output buffer.
    void ConsumeOutput(unsigned long n);

    // Pending input always starts at m_input, produced bytes always start at m_output.
    unsigned char m_input[kInputBufferSize];
    unsigned char m_output[kOutputBufferSize];
    z_stream m_zstream;
    bool m_finished;
    bool m_initialised;
    // The zlib stream's end was reached (Z_STREAM_END).
    bool m_complete;
};

class StreamProcessorZLibDecompress : public StreamProcessorZLib {
public:
    StreamProcessorZLibDecompress();
    ~StreamProcessorZLibDecompress() override;

    // OK, Eof at the stream's end or when no progress is possible without more input, WrongFormat
    // for corrupt data, InternalFailure when zlib could not start.
    CXResultCode ProcessFrame() override;
    // zlib inflates into any memory: the output buffer is pointed away for one step. ParamErr (nothing
    // done) while produced bytes wait in the output buffer.
    CXResultCode ProcessFrameInto(void* destination, unsigned long capacity, unsigned long& produced) override;

    // Stops computing the Adler-32 of the inflated bytes and comparing it with the zlib stream's
    // trailer; the trailer is still read, so the stream ends at the same byte and a stream cut short
    // fails as before. For input whose bytes a stronger check (an MD5 of the whole compressed file)
    // has already verified. False when zlib could not do it (the check then stays).
    bool SkipChecksumCheck();
};

class StreamProcessorZLibCompress : public StreamProcessorZLib {
public:
    // level: below 0 zlib's default; 0 fastest (1); up to 1.0 (9), at least 2 above 0.
    explicit StreamProcessorZLibCompress(float level);
    ~StreamProcessorZLibCompress() override;

    // Deflates the pending input; with none pending, finishes the zlib stream. OK, Eof once the
    // stream is finished, WrongFormat or InternalFailure otherwise.
    CXResultCode ProcessFrame() override;

    // The zlib level that the float level was mapped to.
    int GetZLibLevel() const { return m_level; }
    static int MapLevel(float level);

private:
    int m_level;
};

class CXStreamProcessorWrapper : public CXStream {
public:
    // Reads at least this large (with nothing produced waiting) are processed straight into the
    // caller's memory when the reader processor can.
    static constexpr unsigned long long kDirectReadMinimum = 4096;

    // reader and writer may be null; neither, nor source, is owned.
    CXStreamProcessorWrapper(CXStream* source, StreamProcessor* reader, StreamProcessor* writer);
    // With a writer: flushes (finishing the zlib stream) first.
    ~CXStreamProcessorWrapper() override;

    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    // With a writer: processes until the writer's stream is finished and written, then flushes the
    // source. Without a writer: nothing.
    void Flush(Flags<unsigned int> flags) override;
    // Flushes, then forgets the writer.
    void DetachStreamProcessor();

protected:
    CXStream* m_source;
    unsigned long long m_sourceSize;
    StreamProcessor* m_reader;
    StreamProcessor* m_writer;
};

// A wrapper that inflates source with a decompressor of its own.
class CXStreamReaderZLib : public CXStreamProcessorWrapper {
public:
    explicit CXStreamReaderZLib(CXStream* source);
    ~CXStreamReaderZLib() override;

private:
    StreamProcessorZLibDecompress m_processor;
};

// A wrapper that deflates what is written into destination with a compressor of its own, at zlib's
// default level. It finishes the zlib stream when flushed or destroyed.
class CXStreamWriterZLib : public CXStreamProcessorWrapper {
public:
    explicit CXStreamWriterZLib(CXStream* destination);
    ~CXStreamWriterZLib() override;

    unsigned long long GetSize() const override;

private:
    StreamProcessorZLibCompress m_processor;
};

// Inflates length bytes of source into destination (ProcessStream with a decompressor of its own).
CXResultCode DecompressStream(CXStream* destination, CXStream* source, unsigned long long length);
// Deflates length bytes of source into destination as one finished zlib stream.
CXResultCode CompressStream(CXStream* destination, CXStream* source, unsigned long long length, float level);
