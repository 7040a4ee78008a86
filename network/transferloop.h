#pragma once

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace gleanwell {

// Runs the transfers of one thread on libcurl's multi interface, from that
// thread's event loop: the sockets are watched by socket notifiers and
// libcurl's timeouts by a timer, so no thread and no lock is needed. All
// downloaders of a thread share it, and with it their idle connections,
// whose number is bounded by the downloaders alive.
class TransferLoop final : public std::enable_shared_from_this<TransferLoop>
{
public:
    // The side of a transfer that hears, after each turn of libcurl's work,
    // that the transfer moved on: outside libcurl's callbacks, where it may
    // emit signals, remove its transfer or start another one.
    class Client
    {
    public:
        virtual void transferMoved() = 0;
        bool done = false;
        CURLcode result = CURLE_OK;
        // Set before add(): the server the transfer goes to (as
        // urlrules::origin() names it), whether its connection is to be kept
        // for a later request, and, as the answer comes, whether the server
        // said it closes the connection after it.
        std::string origin;
        bool keepConnection = false;
        bool closeAnnounced = false;
        // Once done: libcurl keeps its connection for a later request.
        bool connectionKept = false;

    protected:
        ~Client() = default;

    private:
        friend class TransferLoop;
        bool queued = false;
    };

    // Idle connections each downloader may leave open.
    static constexpr long kConnectionsPerClient = 3;
    // Servers remembered as having sent what nobody asked for.
    static constexpr std::size_t kMisbehavedKept = 4096;

    // The loop of the calling thread, made when the first downloader needs it
    // and ended with the last.
    static std::shared_ptr<TransferLoop> forThisThread();

    TransferLoop(const TransferLoop &) = delete;
    TransferLoop &operator=(const TransferLoop &) = delete;
    ~TransferLoop();

    // A downloader that will use the loop, and one that is gone.
    void join();
    void leave(Client *client);

    // Starts the transfer of easy, whose private pointer is client; false
    // when libcurl refuses (out of memory or of open files).
    bool add(CURL *easy, Client *client);
    void remove(CURL *easy);
    // From libcurl's callbacks: tell client once this turn is over.
    void markMoved(Client *client);
    // Closes every connection kept open, now or once no transfer runs.
    void dropIdleConnections();
    // Whether a connection to the server of origin may be kept and used
    // again: not once it has sent bytes after an answer that nobody asked
    // for. A request to it then goes on a connection of its own, where the
    // first answer is that request's. For as long as the loop lives.
    bool mayReuse(const std::string &origin) const { return m_misbehaved.count(origin) == 0; }
    // The server of origin sent what nobody asked for: no connection to it
    // is kept again (the oldest of kMisbehavedKept are forgotten).
    void distrust(const std::string &origin);
    // For the easy handles: libcurl closes its sockets through this.
    static int closeSocket(void *loop, curl_socket_t socket);

private:
    TransferLoop() = default;
    bool ensureMulti();
    void closeMulti();
    void act(curl_socket_t socket, int events);
    void reportMoved();
    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *loop, void *);
    static int onTimer(CURLM *multi, long milliseconds, void *loop);

    // The notifiers of one socket number, kept from one use to the next.
    // They are on exactly while libcurl watches the socket, with one
    // exception: a connection libcurl keeps for a later request (idle) is
    // read by us, so that bytes nobody asked for, or the server's close,
    // end it before it is used again. A socket libcurl closes itself (its
    // resolver's) is never idle: its notifiers go off when libcurl lets it go.
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        bool watched = false; // by libcurl
        bool kept = false; // a connection libcurl keeps after a transfer, closed only through closeSocket()
        bool idle = false; // ... that libcurl does not watch now
        std::string origin; // the server of the transfer that used it last
    };
    void watch(curl_socket_t socket, int what);
    void activated(curl_socket_t socket, int events);
    // The connection a finished transfer leaves in libcurl's cache.
    void keepWatching(CURL *easy);
    void setIdle(curl_socket_t socket, bool idle);
    void readIdle(curl_socket_t socket);
    // Idle connections that hold unread bytes (or were closed) are ended.
    void endUncleanIdleConnections();
    // Ends an idle connection that is readable: it was closed, or it holds
    // bytes nobody asked for, and then its server is not trusted with a
    // kept connection again.
    void endIdleConnection(curl_socket_t socket);
    void endConnection(curl_socket_t socket);

    CURLM *m_multi = nullptr;
    QTimer *m_timer = nullptr;
    int m_clients = 0;
    int m_running = 0;
    bool m_dropWhenIdle = false;
    std::vector<Watch> m_watches; // by socket number
    std::vector<curl_socket_t> m_idle; // sockets whose Watch is idle
    std::unordered_set<std::string> m_misbehaved;
    std::deque<std::string> m_misbehavedOrder; // oldest first
    bool m_placing = false; // a transfer was added that may take an idle connection
    std::vector<Client *> m_moved;
    // The lists being reported, innermost last: a client that goes away
    // meanwhile is struck out of them.
    std::vector<std::vector<Client *> *> m_reporting;
};

} // namespace gleanwell
