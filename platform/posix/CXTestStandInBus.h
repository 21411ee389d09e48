// CXTestStandInBus: for a test of code that asks a message bus for the reader's bus itself, a bus on a
// socket in the file system that answers as the test says: the credentials taken, Hello answered
// (with the bus's signal after it), the session's accessibility status and GetAddress answered with
// the test's address or error; or a bus that goes wrong in one way (never takes the connection,
// falls silent after the credentials, refuses them, sends a message longer than any a reader of it
// takes). It keeps the calls it was asked. One connection at a time, served on a thread of its own
// until the object goes. Test-only.
#pragma once

#include "platform/posix/CXBusMessage.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

class CXTestStandInBus {
public:
    enum class Behaviour {
        Answers,                 // as the answers say
        NeverTakesTheConnection, // the connection waits in the listening queue, never read
        SilentAfterCredentials,  // "OK", then nothing, whatever is asked
        RefusesCredentials,      // "REJECTED EXTERNAL"
        SendsAnOversizedMessage, // a reply whose header claims a body past the reader's limit
        FloodsWithSignals,       // "OK", then signals without end and never an answer
    };
    struct Answers {
        bool readerOn = false;  // ScreenReaderEnabled
        std::string address;    // GetAddress's answer
        std::string errorName;  // when set, GetAddress answers this error instead
        std::string errorText;  // the error's words
    };

    CXTestStandInBus(const std::string& path, Behaviour behaviour, Answers answers)
        : m_behaviour(behaviour), m_answers(std::move(answers))
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
        m_ready = path.size() < sizeof where.sun_path && m_fd >= 0 &&
                  bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(m_fd, 8) == 0;
        if (m_ready && m_behaviour != Behaviour::NeverTakesTheConnection)
            m_thread = std::thread([this] { Serve(); });
    }
    ~CXTestStandInBus()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    CXTestStandInBus(const CXTestStandInBus&) = delete;
    CXTestStandInBus& operator=(const CXTestStandInBus&) = delete;

    bool Ready() const { return m_ready; }
    // The calls asked so far.
    std::vector<CXBusMessage> Calls()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

private:
    // Waits for fd to be readable, looking at the stop flag now and then.
    bool Readable(int fd)
    {
        while (!m_stop) {
            pollfd wait = {fd, POLLIN, 0};
            if (poll(&wait, 1, 50) > 0)
                return true;
        }
        return false;
    }
    void Serve()
    {
        while (Readable(m_fd)) {
            const int connection = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            Talk(connection);
            close(connection);
        }
    }
    static bool Send(int fd, const std::string& bytes)
    {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    static CXBusMessage ReplyTo(const CXBusMessage& call, uint8_t type)
    {
        CXBusMessage reply;
        reply.type = type;
        reply.serial = call.serial + 1000;
        reply.replySerial = call.serial;
        reply.sender = "org.freedesktop.DBus";
        return reply;
    }
    // A signal of the bus's own, naming the connection.
    static std::string BusSignal(const char* member)
    {
        CXBusMessage signal;
        signal.type = CXBusMessage::kSignal;
        signal.serial = 999;
        signal.path = "/org/freedesktop/DBus";
        signal.interface = "org.freedesktop.DBus";
        signal.member = member;
        signal.signature = "s";
        CXBusAppendString(signal.body, ":1.1");
        return CXEncodeBusMessage(signal);
    }
    void Talk(int connection)
    {
        std::string in;
        char bytes[4096];
        const auto more = [&]() {
            if (!Readable(connection))
                return false;
            const ssize_t n = recv(connection, bytes, sizeof bytes, 0);
            if (n > 0)
                in.append(bytes, static_cast<size_t>(n));
            return n > 0;
        };
        size_t end;
        while ((end = in.find("\r\n")) == std::string::npos)
            if (!more())
                return;
        in.erase(0, end + 2);
        if (m_behaviour == Behaviour::RefusesCredentials) {
            (void)Send(connection, "REJECTED EXTERNAL\r\n");
            return;
        }
        (void)Send(connection, "OK 0123456789abcdef0123456789abcdef\r\n");
        if (m_behaviour == Behaviour::FloodsWithSignals) {
            const std::string bytes = BusSignal("NameOwnerChanged");
            while (!m_stop && Send(connection, bytes)) {
            }
            return;
        }
        if (m_behaviour == Behaviour::SilentAfterCredentials) {
            while (more()) {
            }
            return;
        }
        while ((end = in.find("\r\n")) == std::string::npos)
            if (!more())
                return;
        in.erase(0, end + 2); // BEGIN
        for (;;) {
            CXBusMessage call;
            const long used = CXDecodeBusMessage(reinterpret_cast<const unsigned char*>(in.data()), in.size(), call);
            if (used < 0)
                return;
            if (used == 0) {
                if (!more())
                    return;
                continue;
            }
            in.erase(0, static_cast<size_t>(used));
            {
                const std::lock_guard<std::mutex> guard(m_mutex);
                m_calls.push_back(call);
            }
            if (m_behaviour == Behaviour::SendsAnOversizedMessage) {
                CXBusMessage reply = ReplyTo(call, CXBusMessage::kMethodReturn);
                reply.signature = "s";
                std::string wire = CXEncodeBusMessage(reply);
                const uint32_t claimed = static_cast<uint32_t>(kCXBusMessageLimit) * 4;
                for (int i = 0; i < 4; ++i)
                    wire[4 + static_cast<size_t>(i)] = static_cast<char>((claimed >> (8 * i)) & 0xff);
                (void)Send(connection, wire);
                continue;
            }
            CXBusMessage reply = ReplyTo(call, CXBusMessage::kMethodReturn);
            std::string after;
            if (call.member == "Hello") {
                reply.signature = "s";
                CXBusAppendString(reply.body, ":1.1");
                after = BusSignal("NameAcquired");
            } else if (call.member == "Get") {
                // The reader's switch is on as the test says; accessibility as such is not.
                const bool readerSwitch = call.body.find("ScreenReaderEnabled") != std::string::npos;
                reply.signature = "v";
                CXBusAppendVariantBoolean(reply.body, readerSwitch && m_answers.readerOn);
            } else if (call.member == "GetAddress" && !m_answers.errorName.empty()) {
                reply = ReplyTo(call, CXBusMessage::kError);
                reply.errorName = m_answers.errorName;
                reply.signature = "s";
                CXBusAppendString(reply.body, m_answers.errorText);
            } else if (call.member == "GetAddress") {
                reply.signature = "s";
                CXBusAppendString(reply.body, m_answers.address);
            }
            if (!Send(connection, CXEncodeBusMessage(reply) + after))
                return;
        }
    }

    Behaviour m_behaviour;
    Answers m_answers;
    int m_fd = -1;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<CXBusMessage> m_calls;
};
