#pragma once

#include "testhttpserver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

// Pages on several loopback hosts (127.0.0.1, 127.0.0.2, ...), whose servers
// record how many requests each host has open at once. In lockstep a request
// is answered only once every host that still has pages to give has one
// open: a run that is not parallel would never get an answer, and a second
// request to a host that is busy is seen. One page may be held back until
// all the others have been answered, so that it ends last.
class LoopbackSites
{
public:
    explicit LoopbackSites(int hosts)
    {
        for (int h = 0; h < hosts; ++h)
            m_servers.push_back(std::make_unique<TestHttpServer>("127.0.0." + std::to_string(h + 1)));
        m_pages.assign(std::size_t(hosts), 0);
    }
    ~LoopbackSites()
    {
        for (auto &server : m_servers)
            server->release();
    }

    QString add(int host, const std::string &path, const std::string &body, int status = 200, bool answerLast = false)
    {
        ++m_pages[std::size_t(host)];
        m_servers[std::size_t(host)]->route(path, [=](const std::string &, TestHttpServer::Connection &c) {
            std::unique_lock<std::mutex> lock(m_mutex);
            const int open = ++m_open[std::size_t(host)];
            m_mostOnOneHost = std::max(m_mostOnOneHost, open);
            m_mostHosts = std::max(m_mostHosts,
                                   int(std::count_if(m_open.begin(), m_open.end(), [](int n) { return n > 0; })));
            m_changed.notify_all();
            if (m_lockstep) {
                // Not a pause: a bound on how long a broken run may hang the test.
                m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
                    if (m_mostOnOneHost > 1)
                        return true;
                    if (answerLast)
                        return std::accumulate(m_left.begin(), m_left.end(), 0) == 1;
                    for (std::size_t h = 0; h < m_left.size(); ++h) {
                        if (m_left[h] > 0 && m_open[h] == 0)
                            return false;
                    }
                    return true;
                });
            }
            --m_open[std::size_t(host)];
            --m_left[std::size_t(host)];
            m_answered.push_back(path);
            m_changed.notify_all();
            lock.unlock();
            c.send(TestHttpServer::response(status, body));
        });
        return m_servers[std::size_t(host)]->url(path);
    }
    // After the pages are added, before each run.
    void reset(bool lockstep)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lockstep = lockstep;
        m_left = m_pages;
        m_open.assign(m_pages.size(), 0);
        m_mostOnOneHost = 0;
        m_mostHosts = 0;
        m_answered.clear();
    }
    int mostOnOneHost()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mostOnOneHost;
    }
    int mostHosts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mostHosts;
    }
    std::vector<std::string> answered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answered;
    }
    TestHttpServer &server(int host) { return *m_servers[std::size_t(host)]; }

private:
    std::vector<std::unique_ptr<TestHttpServer>> m_servers;
    std::vector<int> m_pages;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_lockstep = false;
    std::vector<int> m_left, m_open;
    int m_mostOnOneHost = 0;
    int m_mostHosts = 0;
    std::vector<std::string> m_answered;
};
