#pragma once
// A loopback TCP proxy in front of a real server, for tests of a flaky network: it passes bytes
// both ways until told to stall (nothing more is passed, every socket stays open), to drop every
// connection at once (as a server restart does to its clients), or to cut a connection right
// after the server has answered a request holding given bytes (the answer never reaches the
// client). It also notes what clients sent, so a test can wait until a statement is on its way.
#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TTcpProxy {
public:
    // Listens on a free loopback port and forwards to 127.0.0.1:targetPort. Port() is 0 when the
    // listening socket could not be made.
    explicit TTcpProxy(int targetPort) : FTarget(targetPort)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 64) != 0
            || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(FListen);
            FListen = -1;
            return;
        }
        FPort = ntohs(a.sin_port);
        FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        FThread = std::thread([this] { Loop(); });
    }
    ~TTcpProxy()
    {
        if (FThread.joinable()) {
            FStop = true;
            Wake();
            FThread.join();
        }
        for (TPair& p : FPairs)
            p.Close();
        if (FListen >= 0)
            ::close(FListen);
        if (FWake >= 0)
            ::close(FWake);
    }
    TTcpProxy(const TTcpProxy&) = delete;
    TTcpProxy& operator=(const TTcpProxy&) = delete;

    int Port() const { return FPort; }

    // Stops passing bytes (both ways, old and new connections) while on; the sockets stay open.
    void Stall(bool on)
    {
        FStalled = on;
        Wake();
    }
    // Closes every connection at once, both sides; new connections are passed again.
    void DropAll()
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            ++FDropRequests;
        }
        Wake();
        WaitUntil([this] { return FDropsDone == FDropRequests; }, 5000);
    }
    // The next request from a client that holds these bytes goes to the server; once the server's
    // answer starts to arrive, that connection is closed on both sides and the answer dropped.
    void CutAfterAnswerTo(const QByteArray& bytes)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FCutTrigger = bytes.toStdString();
    }
    // Whether a connection was cut that way.
    bool Cut() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FCutDone;
    }
    // Waits until clients have sent these bytes (counted from the start), at most timeoutMs.
    bool WaitForClientBytes(const QByteArray& bytes, int timeoutMs)
    {
        const std::string wanted = bytes.toStdString();
        return WaitUntil([&] { return FSeen.find(wanted) != std::string::npos; }, timeoutMs);
    }
    // Open client connections.
    int Connections() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FOpen;
    }

private:
    struct TPair {
        int Client = -1;
        int Server = -1;
        bool Cutting = false;
        void Close()
        {
            if (Client >= 0)
                ::close(Client);
            if (Server >= 0)
                ::close(Server);
            Client = Server = -1;
        }
    };

    template <class F>
    bool WaitUntil(F done, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }

    void Wake()
    {
        const uint64_t one = 1;
        if (FWake >= 0 && ::write(FWake, &one, sizeof one) < 0) {
        }
    }

    static bool SendAll(int fd, const char* data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    int ConnectTarget() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(FTarget));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    void Loop()
    {
        char buffer[65536];
        while (!FStop) {
            {
                std::lock_guard<std::mutex> lock(FMutex);
                if (FDropsDone != FDropRequests) {
                    for (TPair& p : FPairs)
                        p.Close();
                    FPairs.clear();
                    FOpen = 0;
                    FDropsDone = FDropRequests;
                    FChanged.notify_all();
                }
            }
            std::vector<pollfd> fds;
            std::vector<TPair*> owners;
            fds.push_back({FWake, POLLIN, 0});
            fds.push_back({FListen, POLLIN, 0});
            owners.push_back(nullptr);
            owners.push_back(nullptr);
            if (!FStalled) {
                for (TPair& p : FPairs) {
                    fds.push_back({p.Client, POLLIN, 0});
                    owners.push_back(&p);
                    fds.push_back({p.Server, POLLIN, 0});
                    owners.push_back(&p);
                }
            }
            if (::poll(fds.data(), nfds_t(fds.size()), 200) <= 0)
                continue;
            if (fds[0].revents) {
                uint64_t n;
                while (::read(FWake, &n, sizeof n) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    const int server = ConnectTarget();
                    if (server < 0) {
                        ::close(client);
                    } else {
                        std::lock_guard<std::mutex> lock(FMutex);
                        FPairs.push_back({client, server, false});
                        ++FOpen;
                        FChanged.notify_all();
                    }
                }
                continue;  // the pair list changed: poll again
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                TPair* p = owners[i];
                if (!fds[i].revents || p->Client < 0)
                    continue;
                const bool fromClient = fds[i].fd == p->Client;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    Remove(p);
                    continue;
                }
                if (fromClient) {
                    std::lock_guard<std::mutex> lock(FMutex);
                    FSeen.append(buffer, size_t(n));
                    if (!FCutTrigger.empty() && std::string(buffer, size_t(n)).find(FCutTrigger) != std::string::npos) {
                        p->Cutting = true;
                        FCutTrigger.clear();
                    }
                    FChanged.notify_all();
                } else if (p->Cutting) {
                    // The server has answered: the client never hears it.
                    std::lock_guard<std::mutex> lock(FMutex);
                    FCutDone = true;
                    Remove(p, false);
                    continue;
                }
                if (!SendAll(fromClient ? p->Server : p->Client, buffer, n))
                    Remove(p);
            }
            std::lock_guard<std::mutex> lock(FMutex);
            FPairs.remove_if([](const TPair& p) { return p.Client < 0; });
        }
    }

    void Remove(TPair* p, bool lock = true)
    {
        if (p->Client < 0)
            return;
        // Closed at once: a test's client sees the end, the server sees its client gone.
        ::shutdown(p->Client, SHUT_RDWR);
        p->Close();
        if (lock) {
            std::lock_guard<std::mutex> guard(FMutex);
            --FOpen;
            FChanged.notify_all();
        } else {
            --FOpen;
            FChanged.notify_all();
        }
    }

    int FTarget = 0;
    int FPort = 0;
    int FListen = -1;
    int FWake = -1;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FStalled{false};
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::list<TPair> FPairs;
    int FOpen = 0;
    int FDropRequests = 0;
    int FDropsDone = 0;
    std::string FCutTrigger;
    bool FCutDone = false;
    std::string FSeen;
    std::thread FThread;
};
