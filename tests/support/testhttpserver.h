#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 (or another loopback address) for
// tests, one thread per connection, so that a handler can stall, break off
// or trickle its answer.
class TestHttpServer final
{
public:
    struct Connection
    {
        int fd = -1;
        TestHttpServer *server = nullptr;
        std::string request; // the request line and headers
        bool send(const std::string &bytes) const;
        // Blocks until the test calls release() or the server stops.
        void waitForRelease() const;
    };
    using Handler = std::function<void(const std::string &path, Connection &)>;

    explicit TestHttpServer(const std::string &address = "127.0.0.1");
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    void route(const std::string &path, Handler handler);
    quint16 port() const { return m_port; }
    QString url(const std::string &path) const;
    void release();
    int hits(const std::string &path);

    static std::string response(int status, const std::string &body, const std::string &contentType = "text/html",
                                const std::string &extraHeaders = std::string());

private:
    void acceptLoop();
    void serve(int fd);

    int m_listen = -1;
    quint16 m_port = 0;
    std::string m_address;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_releaseFlag = false;
    std::map<std::string, Handler> m_routes;
    std::map<std::string, int> m_hits;
    std::vector<std::thread> m_workers;
    std::vector<int> m_openFds;
};
