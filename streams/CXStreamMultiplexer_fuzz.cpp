// libFuzzer target: the multiplexer's frame reader on arbitrary bytes from the other end. The first
// input byte picks this end's flag (bit 0) and whether the underlying stream tells its size (bit 1);
// the rest follows the other end's handshake code. Once the reader has taken everything (or ended),
// the streams the bytes created are opened, read, written and closed, a stream is created, and
// everything is torn down, so that the whole life of a stream meets the hostile input.
//
// Besides the sanitizers' findings it checks what must hold for every input:
//   - no stream ever holds more bytes than the input carried;
//   - no entry exists for an id that the input never named;
//   - every logical stream is detached once the multiplexer is closed.
// Build and run: see cmake/Fuzz.cmake.
#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "streams/CXStreamMultiplexer.h"
#include "streams/CXStreamMultiplexerStream.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

void Quiet(const char*) {}
bool QuietBreak(const char*) { return true; }

void Fail(const char* what)
{
    fprintf(stderr, "CXStreamMultiplexer_fuzz: %s\n", what);
    abort();
}

// The other end: plays the script, then waits (reporting that it does) until Finish or Close.
class ScriptStream : public CXStream {
public:
    ScriptStream(std::string script, bool sized)
        : CXStream(CAPS_READ | CAPS_WRITE | STATE_OPEN | (sized ? CAPS_SIZE | CAPS_TELL : 0)), m_script(std::move(script))
    {
    }
    void Finish()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }
    void Close() override
    {
        Finish();
        __atomic_fetch_and(&m_caps, ~static_cast<uint32_t>(STATE_OPEN), __ATOMIC_RELAXED);
    }
    // Waits until the reader waits for bytes beyond the script, or until stopped() holds.
    template <typename Stopped>
    void WaitUntilDrained(Stopped stopped)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        while (!m_waiting && !stopped())
            m_changed.wait_for(guard, std::chrono::milliseconds(1));
    }
    unsigned long long GetSize() const override { return m_script.size(); }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        while (m_position + size > m_script.size() && !m_finished) {
            m_waiting = true;
            m_changed.notify_all();
            m_changed.wait(guard);
        }
        unsigned long long n = std::min<unsigned long long>(size, m_script.size() - m_position);
        memcpy(dst, m_script.data() + m_position, n);
        m_position += n;
        m_cacheBufferOffset = m_position;
        if (n < size)
            SetLastResult(CXResultCode::Eof);
        return n;
    }
    unsigned long long VirtualWrite(const void*, unsigned long long size) override { return size; }

private:
    std::string m_script;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_position = 0;
    bool m_finished = false;
    bool m_waiting = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_CXDebugConsoleOutputCallback = &Quiet;
    g_CXDebugAssertCallback = &QuietBreak;
    CXThread::CXInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    bool flag = data[0] & 1;
    bool sized = data[0] & 2;
    std::string script(flag ? "SMXC" : "SMXS");
    script.append(reinterpret_cast<const char*>(data + 1), size - 1);
    ScriptStream stream(script, sized);
    CXStreamMultiplexer multiplexer;
    std::unique_ptr<CXStreamMultiplexerStream> zero(multiplexer.Open(&stream, flag));
    if (!zero)
        Fail("the handshake failed");
    stream.WaitUntilDrained([&] { return !multiplexer.IsRunning(); });

    std::vector<std::unique_ptr<CXStream>> opened;
    std::vector<unsigned char> buffer(size + 1);
    for (unsigned int id = 0; id < 64; ++id) {
        if (!multiplexer.IsCurrentStreamID(id))
            continue;
        const unsigned char named[4] = {0, 0, 0, static_cast<unsigned char>(id)};
        if (id != 0 && memmem(data + 1, size - 1, named, sizeof(named)) == nullptr)
            Fail("an entry for an id the input never named");
        if (multiplexer.IsLocalStreamID(id) || id == 0)
            continue;
        CXStream* stream = nullptr;
        if (!multiplexer.OpenStream(id, stream) || !stream)
            continue;
        opened.emplace_back(stream);
    }
    opened.emplace_back(zero.release());
    for (auto& stream : opened) {
        unsigned long long waiting = stream->GetSize();
        if (waiting > size)
            Fail("a stream holds more bytes than the input carried");
        if (waiting > 0 && stream->Read(buffer.data(), waiting) != waiting)
            Fail("queued bytes could not be read");
        (void)stream->Write("reply", 5);
    }
    unsigned int id;
    CXStream* created = nullptr;
    if (multiplexer.CreateStream(id, created))
        opened.emplace_back(created);
    if (!opened.empty())
        opened.front()->Close();
    stream.Finish();
    multiplexer.Close();
    for (auto& stream : opened)
        if (static_cast<CXStreamMultiplexerStream*>(stream.get())->IsAttached())
            Fail("a stream stayed attached after Close");
    return 0;
}
