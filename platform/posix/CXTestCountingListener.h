// CXTestCountingListener: for a test that must see whether anything connects to an address, a
// listening socket that counts the connections it is offered and holds each one open, saying nothing,
// until it is destroyed. A socket in the file system (whose file is then given to an owner), or one on
// the loopback address at a port the system chose. Test-only.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

class CXTestCountingListener {
public:
    // A socket in the file system at path, whose file then belongs to owner.
    CXTestCountingListener(const std::string& path, uid_t owner)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
        m_ready = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                  chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), 0777) == 0 && listen(m_fd, 8) == 0;
        Start();
    }
    // A socket on the loopback address, at a port the system chose.
    CXTestCountingListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        m_ready = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(m_fd, 8) == 0 &&
                  getsockname(m_fd, reinterpret_cast<sockaddr*>(&where), &length) == 0;
        m_port = ntohs(where.sin_port);
        Start();
    }
    ~CXTestCountingListener()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
        for (const int client : m_clients)
            close(client);
    }
    bool Ready() const { return m_ready; }
    int Port() const { return m_port; }
    int Connections() const { return m_connections; }

private:
    void Start()
    {
        if (!m_ready)
            return;
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd wait = {m_fd, POLLIN, 0};
                if (poll(&wait, 1, 50) == 1) {
                    const int client = accept(m_fd, nullptr, nullptr);
                    if (client >= 0) {
                        ++m_connections;
                        m_clients.push_back(client); // held open, saying nothing
                    }
                }
            }
        });
    }
    int m_fd = -1;
    int m_port = 0;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::vector<int> m_clients;
    std::thread m_thread;
};
