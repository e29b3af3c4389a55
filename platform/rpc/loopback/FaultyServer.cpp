#include "platform/rpc/loopback/FaultyServer.h"

#include "platform/rpc/Rpc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// State shared by the acceptor thread, the connection threads and the public getters; Calls,
// Handshakes, CutCalls and Connections are only touched under Lock.
struct TRpcFaultyServer::TPrivate {
    TMode Mode = DropAfterBody;
    int Listener = -1;
    int Port = 0;
    int Wake[2] = {-1, -1};  // written to when the server stops
    std::atomic<bool> Stopping{false};
    std::thread Acceptor;
    std::vector<std::thread> Connections;
    mutable std::mutex Lock;
    // Each entry is a call's request line, a newline, then its body.
    QList<QByteArray> Calls;
    int Handshakes = 0;
    int CutCalls = 0;

    // Waits until the socket can be read (or written); false when the server stops or the peer
    // has gone.
    bool Wait(int socket, short events) const
    {
        // Polls the socket together with the wake pipe, with no timeout, and retries when a signal
        // interrupts it.
        pollfd fds[2] = {{socket, events, 0}, {Wake[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            // The stop check comes before the socket check, so a stopping server wins even over a
            // ready socket.
            if (n <= 0 || (fds[1].revents & POLLIN) || Stopping)
                return false;
            // A hang-up or error without the awaited event gives false.
            if (fds[0].revents & (events | POLLHUP | POLLERR))
                return (fds[0].revents & events) != 0;
        }
    }

    bool SendAll(int socket, const QByteArray& bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (!Wait(socket, POLLOUT))
                return false;
            // MSG_NOSIGNAL makes sending to a closed peer return an error instead of raising
            // SIGPIPE in the test process.
            const ssize_t n = ::send(socket, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // One request: its head (up to the blank line) and its body (Content-Length bytes); false
    // when the peer closes or the server stops first. With ACut, a call (a POST) is left once
    // part of its body is in: true, with the body empty.
    bool ReadRequest(int socket, QByteArray& buffer, QByteArray& head, QByteArray& body, bool ACut = false) const
    {
        auto fill = [&] {
            char chunk[65536];
            if (!Wait(socket, POLLIN))
                return false;
            const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, qsizetype(n));
            return true;
        };
        qsizetype end;
        // Bytes read past the blank line stay in the buffer as the start of the body, and any
        // bytes after the body stay there for the next request on the same connection.
        while ((end = buffer.indexOf("\r\n\r\n")) < 0)
            if (!fill())
                return false;
        head = buffer.left(end);
        buffer.remove(0, end + 4);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (ACut && head.startsWith("POST ")) {
            // Waits until at least one body byte has arrived, so the cut happens after the client
            // began sending the body.
            if (buffer.isEmpty() && !fill())
                return false;
            body.clear();
            return true;
        }
        while (buffer.size() < length)
            if (!fill())
                return false;
        body = buffer.left(length);
        buffer.remove(0, length);
        return true;
    }

    void Serve(int socket)
    {
        QByteArray buffer, head, body;
        // A loop, so the handshake GET and a later POST can share one kept-alive connection.
        while (ReadRequest(socket, buffer, head, body, Mode == DropDuringBody)) {
            const QByteArray requestLine = head.left(head.indexOf("\r\n"));
            if (requestLine.startsWith("GET ") && requestLine.contains("/DSAdmin/GetPlatformName")) {
                {
                    std::lock_guard<std::mutex> guard(Lock);
                    ++Handshakes;
                }
                const QByteArray answer = "{\"result\":[\"Linux\"]}";
                // A Content-Length lets the client read the handshake answer without the
                // connection closing, so the loop goes on to the next request.
                if (!SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                         QByteArray::number(answer.size()) + "\r\n\r\n" + answer))
                    break;
                continue;
            }
            if (Mode == DropDuringBody) {
                {
                    std::lock_guard<std::mutex> guard(Lock);
                    ++CutCalls;
                }
                // Closed with the rest of the body unread: the peer is reset while it sends.
                break;
            }
            {
                std::lock_guard<std::mutex> guard(Lock);
                Calls.append(requestLine + "\n" + body);
            }
            if (Mode == NeverAnswer) {
                // Reads and discards until the client gives up or the server stops, so the
                // client's communication timeout is what ends the call.
                while (Wait(socket, POLLIN)) {
                    char chunk[4096];
                    if (::recv(socket, chunk, sizeof chunk, 0) <= 0)
                        break;
                }
            } else if (Mode == EndlessAnswer) {
                // No Content-Length and an unterminated string, followed by 64 KiB blocks until a
                // send fails, so only the client's answer cap can end the read.
                if (SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"result\":[\"")) {
                    const QByteArray block(1 << 16, 'x');
                    while (SendAll(socket, block)) {
                    }
                }
            } else if (Mode == GarbageAnswer) {
                // A 200 whose body is HTML, not the JSON answer object.
                const QByteArray page = "<html><body><h1>Bienvenido</h1></body></html>";
                SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                    QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
            } else if (Mode == GatewayTimeout) {
                // An HTTP failure status with an HTML body.
                const QByteArray page = "<html><body><h1>504 Gateway Time-out</h1></body></html>";
                SendAll(socket, "HTTP/1.1 504 Gateway Time-out\r\nContent-Type: text/html\r\nContent-Length: " +
                                    QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
            } else if (Mode == HugeAnswer) {
                // Announces 10737418240 bytes (10 × 2^30), past kRpcMaxAnswerBytes (2^30), so the
                // size can be refused from the header alone; only the start of the body follows.
                SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10737418240\r\n\r\n"
                                "{\"result\":[\"");
            }
            break;  // DropAfterBody and every other mode: the connection ends here
        }
        ::close(socket);
    }

    void Accept()
    {
        for (;;) {
            if (!Wait(Listener, POLLIN))
                return;
            const int socket = ::accept(Listener, nullptr, nullptr);
            // A failed accept is skipped and the loop waits again.
            if (socket < 0)
                continue;
            std::lock_guard<std::mutex> guard(Lock);
            // Connections are added under Lock because the destructor swaps the vector out under
            // the same lock.
            Connections.emplace_back([this, socket] { Serve(socket); });
        }
    }
};

TRpcFaultyServer::TRpcFaultyServer(TMode AMode) : d(std::make_unique<TPrivate>())
{
    d->Mode = AMode;
    if (::pipe(d->Wake) != 0)
        throw ERpcError(QStringLiteral("The faulty server cannot make its pipe"));
    d->Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address has port 0, so bind takes a free port and getsockname reads it back; on
    // any failure the descriptors made so far are closed before throwing.
    if (d->Listener < 0 || ::bind(d->Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d->Listener, 16) != 0 || ::getsockname(d->Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (d->Listener >= 0)
            ::close(d->Listener);
        ::close(d->Wake[0]);
        ::close(d->Wake[1]);
        throw ERpcError(QStringLiteral("The faulty server cannot listen on 127.0.0.1"));
    }
    d->Port = ntohs(address.sin_port);
    // The acceptor starts last, once Port is known and every descriptor it needs exists.
    d->Acceptor = std::thread([this] { d->Accept(); });
}

TRpcFaultyServer::~TRpcFaultyServer()
{
    d->Stopping = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(d->Wake[1], &byte, 1);
    // The acceptor is joined before the swap, so no connection thread can be added after the
    // vector is taken.
    d->Acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> guard(d->Lock);
        connections.swap(d->Connections);
    }
    for (std::thread& t : connections)
        t.join();
    ::close(d->Listener);
    ::close(d->Wake[0]);
    ::close(d->Wake[1]);
}

int TRpcFaultyServer::Port() const
{
    return d->Port;
}

QList<QByteArray> TRpcFaultyServer::Calls() const
{
    // Returns a copy made under the lock, so the caller never shares the list with the connection
    // threads.
    std::lock_guard<std::mutex> guard(d->Lock);
    return d->Calls;
}

int TRpcFaultyServer::CutCalls() const
{
    std::lock_guard<std::mutex> guard(d->Lock);
    return d->CutCalls;
}

int TRpcFaultyServer::Handshakes() const
{
    std::lock_guard<std::mutex> guard(d->Lock);
    return d->Handshakes;
}
