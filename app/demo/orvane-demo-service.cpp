// orvane-demo-service: a loopback stand-in for the publisher's web service, for the demo, the
// screenshots and the end-to-end tests. It speaks HTTPS on 127.0.0.1 with a "localhost" certificate
// from a throw-away authority made at start, and answers what the program asks:
//
//   orvane-demo-service <service folder> --authority FILE [--port N] [--behaviour normal|stall|lie|slow]
//
// The service folder is what the build writes with "orvane-make-demo --service": "service.txt" (the
// account, the streams, the default stream, the patch's description, and the build the patch starts
// from and the build it makes) and the patch's control and data files.
//
//  - The stream check ("/streams/velmarstreamcheck.php") answers "login_details_not_received" for an
//    empty user name or password, "invalid-divovera-details" for any but the demo account, else the
//    streams and the default stream.
//  - The patch lookup ("/streams/getstreamfile.php") checks the account the same way, answers
//    "no-patch-streams" for a stream it does not offer, the patch for the build it starts from (every
//    stream offers it), and "no-patches-available" for every other build (the newest one included).
//  - "/patches/<name>" hands out the patch's control and data file, by name, and nothing else.
//
// The authority's certificate (PEM) goes to FILE, for the program's data folder as "openssl.crt": the
// name is replaced by a new file (mode 0644), never written through, so a link there is replaced and
// what it led to (the system's certificate bundle) stays as it was.
// When it listens, one line goes to standard output: "orvane-demo-service: listening on
// localhost:PORT". It serves until SIGTERM or SIGINT, or until its standard input ends (so a parent
// that goes takes it along; standard input must be a pipe the parent holds open), then exits 0. One
// line per request goes to standard error, without the query (it holds the password).
//
// Behaviours for the failure roads: "stall" accepts connections and never answers (not even the TLS
// handshake), so the client's time-outs must act; "lie" answers everything as "normal" does but hands
// out patch data with one byte changed, so it no longer matches the checksum the control file gives;
// "slow" answers as "normal" does, but holds the patch data back for a few seconds first, so that a
// picture can be taken of a patch at work (the demo's patch is small: it is done at once otherwise).
//
// Not for production: the keys are made per run and never stored, and the account guards nothing.
#include "app/demo/OrvaneDemoFiles.h"
#include "app/OrvaneWebService.h"
#include "concurrency/CXThread.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "streams/CXHTTPServer.h"
#include "streams/CXSSLContext.h"
#include "streams/CXStreamSSL.h"
#include "streams/CXStreamTCP.h"
#include "streams/CXTestLoopbackServer.h"
#include "system/CXApplicationFolders.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

enum class Behaviour { kNormal, kStall, kLie, kSlow };

// How long "slow" holds the patch data back before it answers.
constexpr unsigned kSlowDataSeconds = 6;

// Replies of the connection threads are read from this record only; it is filled before the first
// connection is accepted and never changed after.
struct ServiceData {
    DNValueRef service;
    CXString username;
    CXString password;
    CXString defaultStream;
    std::vector<CXString> streamIds;
    CXString fromBuild;
    CXString description;
    // By the locale code the program sends ("DE"); others get the description above.
    std::map<std::string, CXString> localDescriptions;
    CXString controlName;
    CXString dataName;
    CXString controlBytes;
    CXString dataBytes;
    CXString host; // "localhost:PORT", for the patch's addresses
    Behaviour behaviour = Behaviour::kNormal;
};

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    // One write per line, so that the lines of connection threads never interleave.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof(line) - 1, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    if (length > static_cast<int>(sizeof(line)) - 2)
        length = static_cast<int>(sizeof(line)) - 2;
    line[length] = '\n';
    (void)!write(STDERR_FILENO, line, static_cast<size_t>(length) + 1);
}

// The framework's debug lines go to standard error with the request lines: standard output carries
// the ready line alone.
void PrintDebugLine(const char* line) { Log("%s", line); }

CXString Text(const DNValueRef& root, const char* key)
{
    return root->GetByKey(DNRawData(key))->GetValue()->AsString(CXString());
}

// A reply of the service: configuration text, one "key value" line each, values quoted by the
// framework's writer. Repeated keys (the streams) are kept in order.
class Reply {
public:
    Reply() : m_root(DNValueRef::SwallowNew(new DNMemoryValue())) {}
    Reply& Add(const char* key, const CXString& value)
    {
        DNIteratorRef entry = m_root->AddLast();
        entry->SetKey(DNRawData(key));
        entry->SetValue(DNRawData(value));
        return *this;
    }
    Reply& Add(const char* key, int value)
    {
        DNIteratorRef entry = m_root->AddLast();
        entry->SetKey(DNRawData(key));
        entry->SetValue(DNRawData::FromInt(value));
        return *this;
    }
    CXString ToString() const { return TextConfig::ToString(m_root); }

private:
    DNValueRef m_root;
};

// The account check of both calls: an empty reply when the account is the demo's, else the error.
CXString AccountError(const ServiceData& data, const CXURI& uri)
{
    const CXString username = uri.GetEncodedNamedParameter("u");
    const CXString password = uri.GetEncodedNamedParameter("p");
    if (username.IsEmpty() || password.IsEmpty())
        return "login_details_not_received";
    if (username != data.username || password != data.password)
        return "invalid-divovera-details";
    return CXString();
}

void AnswerStreamCheck(const ServiceData& data, const CXURI& uri, CXHTTPServer::HTTPReply* reply)
{
    Reply answer;
    const CXString error = AccountError(data, uri);
    if (!error.IsEmpty()) {
        answer.Add("error", error);
    } else {
        answer.Add("good", 1);
        DNValueRef streams = data.service->GetByKey(DNRawData("streams"))->GetValue();
        for (DNIteratorRef entry = streams->GetFirst(); entry && !entry->IsNULL(); entry->Inc())
            answer.Add("stream", entry->GetValue()->AsString(CXString()));
        answer.Add("default-stream", data.defaultStream);
    }
    reply->m_status = 200;
    reply->m_textBody.Add(answer.ToString());
}

void AnswerPatchLookup(const ServiceData& data, const CXURI& uri, CXHTTPServer::HTTPReply* reply)
{
    Reply answer;
    const CXString error = AccountError(data, uri);
    const CXString stream = uri.GetEncodedNamedParameter("stream");
    if (!error.IsEmpty()) {
        answer.Add("error", error);
    } else if (std::find(data.streamIds.begin(), data.streamIds.end(), stream) == data.streamIds.end()) {
        answer.Add("error", CXString("no-patch-streams"));
    } else if (uri.GetEncodedNamedParameter("build") != data.fromBuild) {
        answer.Add("error", CXString("no-patches-available"));
    } else {
        answer.Add("good", 1);
        answer.Add("patch-control-file",
                   CXString::Fromf("https://%s/patches/%s", data.host.GetCString(), data.controlName.GetCString()));
        answer.Add("patch-data-file",
                   CXString::Fromf("https://%s/patches/%s", data.host.GetCString(), data.dataName.GetCString()));
        const auto local = data.localDescriptions.find(uri.GetEncodedNamedParameter("loc").GetCString());
        answer.Add("description", local != data.localDescriptions.end() ? local->second : data.description);
    }
    reply->m_status = 200;
    reply->m_textBody.Add(answer.ToString());
}

void Answer(const ServiceData& data, const CXHTTPServer::HTTPRequest* request, CXHTTPServer::HTTPReply* reply)
{
    const CXURI& uri = request->m_uri;
    const CXString path = CXString::Fromf("/%s", uri.GetPath().GetCString());
    if (request->m_method != "get") {
        reply->m_status = 405;
    } else if (path == OrvaneWebService::kStreamCheckPath) {
        AnswerStreamCheck(data, uri, reply);
    } else if (path == OrvaneWebService::kPatchLookupPath) {
        AnswerPatchLookup(data, uri, reply);
    } else if (path == CXString::Fromf("/patches/%s", data.controlName.GetCString())) {
        reply->m_status = 200;
        reply->m_headers["content-type"] = "text/plain";
        reply->m_textBody.Add(data.controlBytes);
    } else if (path == CXString::Fromf("/patches/%s", data.dataName.GetCString())) {
        if (data.behaviour == Behaviour::kSlow) {
            Log("orvane-demo-service: patch data held back for %u s (slow)", kSlowDataSeconds);
            sleep(kSlowDataSeconds);
        }
        reply->m_status = 200;
        reply->m_headers["content-type"] = "application/octet-stream";
        reply->m_textBody.Add(data.dataBytes);
    } else {
        reply->m_status = 404;
    }
    // The path only: the query of the web calls carries the password.
    std::string method = request->m_method.GetCString();
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(toupper(c)); });
    Log("orvane-demo-service: %s %s -> %d", method.c_str(), path.GetCString(), reply->m_status);
}

// The server's identity, made once and read by every connection's own TLS context.
struct Identity {
    CXTestIdentity authority;
    CXTestIdentity server;
};

// One connection: TLS, then the HTTP requests until the client ends it; in "stall" only a socket that
// swallows what comes until the client gives up.
void ServeConnection(const ServiceData& data, const Identity& identity, CXStreamTCP* tcp)
{
    if (data.behaviour == Behaviour::kStall) {
        Log("orvane-demo-service: connection held without an answer (stall)");
        tcp->SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
        char buffer[4096];
        while (tcp->Read(buffer, sizeof(buffer)) > 0) {
        }
        tcp->Close();
        return;
    }
    // A context per connection: a context belongs to the thread that made it.
    CXSSLContext context(0);
    if (SSL_CTX_use_certificate(context.GetContext(), identity.server.GetCertificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context.GetContext(), identity.server.GetKey()) != 1) {
        CXSSLContext::LogSSLError();
        tcp->Close();
        return;
    }
    CXHTTPServer server;
    // The same bounds the server would set on a plain TCP stream.
    (void)tcp->SetReceiveTimeout(server.GetLimits().m_idleTimeoutMs);
    (void)tcp->SetSendTimeout(server.GetLimits().m_idleTimeoutMs);
    CXStreamSSL tls;
    if (!tls.Open(&context, tcp, CXStreamSSL::kEndpointServer)) {
        Log("orvane-demo-service: TLS handshake failed");
        tcp->Close();
        return;
    }
    CXInetAddress peer;
    (void)tcp->GetRemoteAddress(peer);
    server.Serve(&tls, [&data](const CXHTTPServer::HTTPRequest* request,
                               CXHTTPServer::HTTPReply* reply) { Answer(data, request, reply); },
                 peer);
    tcp->Close();
}

// Accepts connections and serves each on a thread of its own until Stop. The connection threads are
// never joined: the service ends its process right after Stop (see main), which ends them and their
// connections with it.
class Listener {
public:
    static constexpr int kMaxConnections = 64;

    Listener(const ServiceData& data, const Identity& identity) : m_data(data), m_identity(identity) {}

    [[nodiscard]] CXResultCode Listen(unsigned short port) { return m_socket.Listen(port, true); }
    unsigned short GetPort() const
    {
        CXInetAddress address;
        return m_socket.GetLocalAddress(address) == CXResultCode::OK ? address.GetPortNumber() : 0;
    }
    void Start()
    {
        m_accepting = std::thread([this] { Accept(); });
    }
    // Stops accepting; the connections being served go on.
    void Stop()
    {
        m_stopping = true;
        m_socket.Close();
        if (m_accepting.joinable())
            m_accepting.join();
    }

private:
    void Accept()
    {
        while (!m_stopping) {
            std::shared_ptr<CXStreamTCP> accepted(m_socket.AcceptNew());
            if (!accepted) {
                if (m_stopping || !m_socket.IsOpen())
                    return;
                usleep(10000); // a passing failure (out of descriptors): try again shortly
                continue;
            }
            if (m_connections.load() >= kMaxConnections) {
                Log("orvane-demo-service: too many connections, one refused");
                continue; // closed as it goes
            }
            ++m_connections;
            std::thread([this, accepted] {
                ServeConnection(m_data, m_identity, accepted.get());
                --m_connections;
            }).detach();
        }
    }

    const ServiceData& m_data;
    const Identity& m_identity;
    CXStreamTCP m_socket;
    std::thread m_accepting;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
};

// A plain file name: what the service hands out under "/patches/" must stay inside its folder.
bool IsPlainName(const CXString& name)
{
    return !name.IsEmpty() && name != "." && name != ".." && !strchr(name.GetCString(), '/') &&
           strlen(name.GetCString()) == name.GetLength();
}

int Usage()
{
    fprintf(stderr, "usage: orvane-demo-service <service folder> --authority FILE [--port N] "
                    "[--behaviour normal|stall|lie|slow]\n");
    return 2;
}

int Fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "orvane-demo-service: %s%s\n", what, detail.c_str());
    return 1;
}

// Reads the service folder into data; an empty text when it is complete, else what is wrong.
std::string LoadServiceFolder(const std::string& folder, ServiceData& data)
{
    CXString text;
    if (!OrvaneDemoReadWholeFile(folder + "/service.txt", text))
        return "cannot read '" + folder + "/service.txt'";
    data.service = TextConfig::FromString(text);
    DNValueRef account = data.service->GetByKey(DNRawData("account"))->GetValue();
    data.username = Text(account, "username");
    data.password = Text(account, "password");
    data.defaultStream = Text(data.service, "default-stream");
    data.description = Text(data.service, "description");
    for (DNIteratorRef entry = data.service->GetFirst(); entry && !entry->IsNULL(); entry->Inc()) {
        const std::string key = entry->GetKey()->AsString(CXString()).GetCString();
        if (key.rfind("description-", 0) == 0)
            data.localDescriptions[key.substr(strlen("description-"))] = entry->GetValue()->AsString(CXString());
    }
    DNValueRef streams = data.service->GetByKey(DNRawData("streams"))->GetValue();
    for (DNIteratorRef entry = streams->GetFirst(); entry && !entry->IsNULL(); entry->Inc()) {
        const CXString value = entry->GetValue()->AsString(CXString());
        const char* blank = strchr(value.GetCString(), ' ');
        data.streamIds.push_back(blank ? CXString(value.GetCString(), static_cast<unsigned long>(blank - value.GetCString()))
                                       : value);
    }
    DNValueRef patch = data.service->GetByKey(DNRawData("patch"))->GetValue();
    data.fromBuild = Text(patch, "from-build");
    data.controlName = Text(patch, "control-file");
    data.dataName = Text(patch, "data-file");
    if (data.username.IsEmpty() || data.password.IsEmpty() || data.streamIds.empty() || data.fromBuild.IsEmpty() ||
        !IsPlainName(data.controlName) || !IsPlainName(data.dataName))
        return "'" + folder + "/service.txt' lacks the account, the streams or the patch";
    if (!OrvaneDemoReadWholeFile(folder + "/" + data.controlName.GetCString(), data.controlBytes))
        return "cannot read '" + folder + "/" + data.controlName.GetCString() + "'";
    if (!OrvaneDemoReadWholeFile(folder + "/" + data.dataName.GetCString(), data.dataBytes) || data.dataBytes.IsEmpty())
        return "cannot read '" + folder + "/" + data.dataName.GetCString() + "'";
    return std::string();
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder, authorityPath;
    long port = 0;
    ServiceData data;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--authority" && hasValue) {
            authorityPath = argv[++i];
        } else if (argument == "--port" && hasValue) {
            char* end = nullptr;
            errno = 0;
            port = strtol(argv[++i], &end, 10);
            if (errno != 0 || !end || *end != '\0' || end == argv[i] || port < 0 || port > 65535)
                return Usage();
        } else if (argument == "--behaviour" && hasValue) {
            const std::string behaviour = argv[++i];
            if (behaviour == "normal")
                data.behaviour = Behaviour::kNormal;
            else if (behaviour == "stall")
                data.behaviour = Behaviour::kStall;
            else if (behaviour == "lie")
                data.behaviour = Behaviour::kLie;
            else if (behaviour == "slow")
                data.behaviour = Behaviour::kSlow;
            else
                return Usage();
        } else if (folder.empty() && !argument.empty() && argument[0] != '-') {
            folder = argument;
        } else {
            return Usage();
        }
    }
    if (folder.empty() || authorityPath.empty())
        return Usage();

    // The signals that end the service are taken as events on the main thread: blocked here, before
    // any thread exists, so that every thread inherits the mask.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    const int signalDescriptor = signalfd(-1, &endSignals, SFD_CLOEXEC);
    // OpenSSL writes to sockets without MSG_NOSIGNAL: a client that hangs up must not end the service.
    signal(SIGPIPE, SIG_IGN);

    g_CXDebugConsoleOutputCallback = PrintDebugLine;
    CXThread::CXInit();
    DNTranslatorInit();

    const std::string problem = LoadServiceFolder(folder, data);
    if (!problem.empty())
        return Fail(problem.c_str(), "");
    if (data.behaviour == Behaviour::kLie) {
        // Same size, other bytes: the download succeeds and only the checksum can tell.
        std::string bytes(data.dataBytes.GetCString(), data.dataBytes.GetLength());
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
        data.dataBytes = CXString(bytes.data(), static_cast<unsigned long>(bytes.size()));
    }

    Identity identity;
    identity.authority = CXTestIdentity::Make("Velmar Demo Service Authority", {}, nullptr, true);
    identity.server = CXTestIdentity::Make("localhost", {"DNS:localhost"}, &identity.authority, false);
    if (!identity.authority.IsValid() || !identity.server.IsValid())
        return Fail("cannot make the certificates", "");
    // The name is replaced, never written through: a trust store linked to the system's bundle stays
    // a link to nothing of the demo's, and the bundle stays as it was.
    std::string why;
    const std::string pem = identity.authority.GetCertificatePEM();
    if (!OrvaneDemoReplaceFile(authorityPath, pem.data(), pem.size(), why))
        return Fail("cannot write the authority to ", "'" + authorityPath + "': " + why);

    Listener listener(data, identity);
    if (listener.Listen(static_cast<unsigned short>(port)).IsFailure() || listener.GetPort() == 0)
        return Fail("cannot listen on port ", std::to_string(port));
    data.host = CXString::Fromf("localhost:%u", static_cast<unsigned>(listener.GetPort()));
    listener.Start();
    printf("orvane-demo-service: listening on %s\n", data.host.GetCString());
    fflush(stdout);

    // Wait for an end signal or the end of standard input.
    for (;;) {
        pollfd waits[2] = {{signalDescriptor, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (waits[0].revents & POLLIN) {
            signalfd_siginfo information;
            (void)!read(signalDescriptor, &information, sizeof(information));
            Log("orvane-demo-service: signal %u, stopping", information.ssi_signo);
            break;
        }
        if (waits[1].revents & POLLNVAL) {
            Log("orvane-demo-service: no standard input, stopping");
            break;
        }
        if (waits[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Log("orvane-demo-service: standard input ended, stopping");
                break;
            }
        }
    }
    // The connections still open end with the process. Closing their streams from here instead would
    // race the connection threads inside the streams; nothing of theirs needs an orderly end (the
    // replies are read-only, the log lines are written whole).
    listener.Stop();
    fflush(stdout);
    _exit(0);
}
