/*
 * Answers HTTP requests on a loopback port. One thread accepts connections and gives each to a
 * worker, which reads the request head, counts the path and runs the handler set for it, or sends
 * a 404. The routes, hit counts, open sockets and release flag are shared under m_mutex; handlers
 * run without it, so they may block. The destructor wakes the blocked threads before it joins
 * them.
 */
#include "testhttpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

bool TestHttpServer::Connection::send(const std::string &bytes) const
{
    // A stream socket may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL
    // turns a client that has hung up into a false return instead of a SIGPIPE that would end the
    // test process.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

void TestHttpServer::Connection::waitForRelease() const
{
    // The flag is never lowered again, so once release() has run, later calls return at once.
    std::unique_lock<std::mutex> lock(server->m_mutex);
    server->m_released.wait(lock, [this] { return server->m_releaseFlag || server->m_stopping.load(); });
}

TestHttpServer::TestHttpServer(const std::string &address) : m_address(address)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    // Port 0 lets the system pick a free port; getsockname() below reads back which one it was.
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listen, 64);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    {
        // The flag and the shutdowns share one lock with acceptLoop(): a new connection is either
        // already in m_openFds and gets shut down here, or it sees m_stopping.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_released.notify_all();
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    // The accept thread goes first, since it appends to m_workers. No lock is held, because the
    // workers need m_mutex to finish.
    m_acceptThread.join();
    for (std::thread &t : m_workers)
        t.join();
}

void TestHttpServer::route(const std::string &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[path] = std::move(handler);
}

QString TestHttpServer::url(const std::string &path) const
{
    return QStringLiteral("http://%1:%2%3")
            .arg(QString::fromStdString(m_address))
            .arg(m_port)
            .arg(QString::fromStdString(path));
}

void TestHttpServer::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releaseFlag = true;
    }
    m_released.notify_all();
}

int TestHttpServer::hits(const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A path never asked for gets an entry of 0.
    return m_hits[path];
}

std::string TestHttpServer::response(int status, const std::string &body, const std::string &contentType,
                                     const std::string &extraHeaders)
{
    std::string reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 302 ? "Found" : "Status";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType
            + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n"
            + body;
}

void TestHttpServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_openFds.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void TestHttpServer::serve(int fd)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, std::size_t(n));
    }
    std::string path;
    const std::size_t sp1 = request.find(' ');
    // "GET /a?b HTTP/1.1" gives "/a?b": the query string is part of the route's key.
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    if (sp2 != std::string::npos)
        path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_hits[path];
        auto it = m_routes.find(path);
        // The handler is copied so that it runs unlocked; waitForRelease() takes the same mutex.
        if (it != m_routes.end())
            handler = it->second;
    }
    Connection connection{fd, this, request.substr(0, request.find("\r\n\r\n"))};
    if (handler)
        handler(path, connection);
    else if (!path.empty())
        connection.send(response(404, "<html>not here</html>"));
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) { }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Forgetting and closing happen under one lock, or the destructor could shut down a reused
    // descriptor number.
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
}
