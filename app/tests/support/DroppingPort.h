#pragma once

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

// A port on 127.0.0.1 that never answers a connection, as a server behind a
// firewall that drops its packets: its listener's queue holds one connection
// that is never accepted, so the kernel drops the opening packet of every
// other, which is sent again and again and never answered.
class DroppingPort
{
public:
    DroppingPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A queue of the least length, filled by the one connection made here.
        if (m_listener < 0 || m_filler < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            closeAll();
            throw std::runtime_error("cannot set up a port that drops connections");
        }
        m_port = ntohs(address.sin_port);
    }

    ~DroppingPort() { closeAll(); }

    DroppingPort(const DroppingPort&) = delete;
    DroppingPort& operator=(const DroppingPort&) = delete;

    // "127.0.0.1:port", for the deployment settings and the proxy preferences.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }

private:
    void closeAll()
    {
        for (const int socket : {m_filler, m_listener}) {
            if (socket >= 0)
                ::close(socket);
        }
    }

    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};
