#include "transferloop.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gleanwell {

std::shared_ptr<TransferLoop> TransferLoop::forThisThread()
{
    // Once, before the first handle: libcurl's global state.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised)
    thread_local std::weak_ptr<TransferLoop> current;
    std::shared_ptr<TransferLoop> loop = current.lock();
    if (!loop) {
        loop.reset(new TransferLoop);
        current = loop;
    }
    return loop;
}

TransferLoop::~TransferLoop()
{
    closeMulti();
    // The last downloader may go inside one of their own signals.
    if (m_timer)
        m_timer->deleteLater();
    for (const Watch &w : m_watches) {
        for (QSocketNotifier *n : {w.read, w.write}) {
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        }
    }
}

void TransferLoop::join()
{
    ++m_clients;
    if (m_multi)
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kConnectionsPerClient * m_clients);
}

void TransferLoop::leave(Client *client)
{
    --m_clients;
    m_moved.erase(std::remove(m_moved.begin(), m_moved.end(), client), m_moved.end());
    for (std::vector<Client *> *list : m_reporting)
        std::replace(list->begin(), list->end(), client, static_cast<Client *>(nullptr));
    if (m_multi)
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kConnectionsPerClient * std::max(1, m_clients));
}

bool TransferLoop::ensureMulti()
{
    if (m_multi)
        return true;
    m_multi = curl_multi_init();
    if (!m_multi)
        return false;
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &TransferLoop::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &TransferLoop::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // Every host its own connection, whatever the proxy: the downloaders'
    // owner decides how many requests go to one host at once.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kConnectionsPerClient * std::max(1, m_clients));
    if (!m_timer) {
        m_timer = new QTimer;
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }
    return true;
}

void TransferLoop::closeMulti()
{
    if (!m_multi)
        return;
    CURLM *multi = m_multi;
    curl_multi_cleanup(multi); // closes the connections, each through onSocket
    m_multi = nullptr;
    m_dropWhenIdle = false;
    if (m_timer)
        m_timer->stop();
}

bool TransferLoop::add(CURL *easy, Client *client)
{
    if (m_dropWhenIdle && m_running == 0)
        closeMulti();
    if (!ensureMulti())
        return false;
    client->done = false;
    client->result = CURLE_OK;
    client->connectionKept = false;
    // The new transfer takes its connection in libcurl's next turn: none
    // that holds a byte nobody asked for.
    endUncleanIdleConnections();
    m_placing = true;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(client));
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    ++m_running;
    return true;
}

void TransferLoop::remove(CURL *easy)
{
    if (!m_multi)
        return;
    curl_multi_remove_handle(m_multi, easy);
    if (--m_running == 0 && m_dropWhenIdle)
        closeMulti();
}

void TransferLoop::dropIdleConnections()
{
    if (m_running == 0)
        closeMulti();
    else
        m_dropWhenIdle = true;
}

void TransferLoop::markMoved(Client *client)
{
    if (client->queued)
        return;
    client->queued = true;
    m_moved.push_back(client);
}

void TransferLoop::act(curl_socket_t socket, int events)
{
    if (!m_multi)
        return;
    // The last downloader may go while the turn is reported: the loop ends after it.
    const std::shared_ptr<TransferLoop> keep = shared_from_this();
    if (std::exchange(m_placing, false))
        endUncleanIdleConnections();
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        void *client = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &client);
        auto *c = static_cast<Client *>(client);
        // A connection to be kept that libcurl closed at the answer's end,
        // though the server had not said it would close: libcurl found bytes
        // past the answer.
        curl_socket_t connection = CURL_SOCKET_BAD;
        curl_easy_getinfo(message->easy_handle, CURLINFO_ACTIVESOCKET, &connection);
        if (message->data.result == CURLE_OK && c->keepConnection && !c->closeAnnounced
            && connection == CURL_SOCKET_BAD)
            distrust(c->origin);
        c->connectionKept = c->keepConnection && connection != CURL_SOCKET_BAD;
        keepWatching(message->easy_handle);
        c->done = true;
        c->result = message->data.result;
        markMoved(c);
    }
    reportMoved();
}

void TransferLoop::reportMoved()
{
    std::vector<Client *> moved;
    moved.swap(m_moved);
    m_reporting.push_back(&moved);
    for (Client *client : moved) {
        if (client)
            client->queued = false;
    }
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (Client *client = moved[i])
            client->transferMoved();
    }
    m_reporting.pop_back();
}

int TransferLoop::onSocket(CURL *, curl_socket_t socket, int what, void *loop, void *)
{
    static_cast<TransferLoop *>(loop)->watch(socket, what);
    return 0;
}

void TransferLoop::watch(curl_socket_t socket, int what)
{
    if (socket < 0)
        return;
    if (std::size_t(socket) >= m_watches.size())
        m_watches.resize(std::size_t(socket) + 1);
    Watch &w = m_watches[std::size_t(socket)];
    w.watched = what != CURL_POLL_REMOVE;
    if (w.watched) {
        w.kept = false;
        setIdle(socket, false);
    } else if (w.kept) {
        readIdle(socket);
        return;
    }
    const auto notifier = [this, socket](QSocketNotifier *&n, QSocketNotifier::Type type, bool wanted, int events) {
        if (!n && wanted) {
            n = new QSocketNotifier(socket, type);
            QObject::connect(n, &QSocketNotifier::activated, n, [this, socket, events] { activated(socket, events); });
        }
        if (n)
            n->setEnabled(wanted);
    };
    // Exactly as libcurl asks: a socket it lets go may be closed already,
    // and its number taken by the next one.
    notifier(w.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, CURL_CSELECT_IN);
    notifier(w.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
}

void TransferLoop::setIdle(curl_socket_t socket, bool idle)
{
    Watch &w = m_watches[std::size_t(socket)];
    if (w.idle == idle)
        return;
    w.idle = idle;
    if (idle)
        m_idle.push_back(socket);
    else
        m_idle.erase(std::remove(m_idle.begin(), m_idle.end(), socket), m_idle.end());
}

void TransferLoop::keepWatching(CURL *easy)
{
    // The connection the transfer used, if libcurl keeps it for later.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD
        || std::size_t(socket) >= m_watches.size())
        return;
    Watch &w = m_watches[std::size_t(socket)];
    // Its transfer may let it go now or when it is removed.
    w.kept = true;
    void *client = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &client);
    w.origin = client ? static_cast<Client *>(client)->origin : std::string();
    if (!w.watched)
        readIdle(socket);
}

void TransferLoop::distrust(const std::string &origin)
{
    if (origin.empty() || !m_misbehaved.insert(origin).second)
        return;
    m_misbehavedOrder.push_back(origin);
    if (m_misbehavedOrder.size() > kMisbehavedKept) {
        m_misbehaved.erase(m_misbehavedOrder.front());
        m_misbehavedOrder.pop_front();
    }
}

void TransferLoop::readIdle(curl_socket_t socket)
{
    Watch &w = m_watches[std::size_t(socket)];
    // The answer is acknowledged now, not with the next request: a server
    // that holds back what it sends until then (Nagle's rule) sends what
    // follows the answer while the connection is idle, where it shows.
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    setIdle(socket, true);
    if (w.write)
        w.write->setEnabled(false);
    if (!w.read) {
        w.read = new QSocketNotifier(socket, QSocketNotifier::Read);
        QObject::connect(w.read, &QSocketNotifier::activated, w.read,
                         [this, socket] { activated(socket, CURL_CSELECT_IN); });
    }
    w.read->setEnabled(true);
}

void TransferLoop::endUncleanIdleConnections()
{
    if (m_idle.empty())
        return;
    std::vector<pollfd> polls;
    polls.reserve(m_idle.size());
    for (const curl_socket_t socket : m_idle)
        polls.push_back({socket, POLLIN, 0});
    if (::poll(polls.data(), nfds_t(polls.size()), 0) <= 0)
        return;
    for (const pollfd &p : polls) {
        if (p.revents != 0)
            endIdleConnection(p.fd);
    }
}

void TransferLoop::endIdleConnection(curl_socket_t socket)
{
    // Bytes on a plain connection that are not how servers close an idle
    // one ("408 Request Timeout"). Over TLS a server's closing alert is
    // bytes too, and cannot be told from others unread: the connection
    // ends, and its server keeps its trust.
    const std::string &origin = m_watches[std::size_t(socket)].origin;
    char start[13];
    const ssize_t peeked = ::recv(socket, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    const bool plain = origin.compare(0, 7, "http://") == 0;
    const bool timedOut = peeked == ssize_t(sizeof start)
            && (std::memcmp(start, "HTTP/1.1 408 ", sizeof start) == 0
                || std::memcmp(start, "HTTP/1.0 408 ", sizeof start) == 0);
    if (peeked > 0 && plain && !timedOut)
        distrust(origin);
    endConnection(socket);
}

void TransferLoop::endConnection(curl_socket_t socket)
{
    Watch &w = m_watches[std::size_t(socket)];
    w.kept = false;
    setIdle(socket, false);
    if (w.read)
        w.read->setEnabled(false);
    // libcurl has no call to end one kept connection, and reuses a socket
    // that has bytes to read. So the socket's number is given to one whose
    // peer is gone: the connection to the server closes at once, and
    // libcurl, finding the socket closed, drops it through closeSocket()
    // when it next looks.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        ::close(pair[1]);
        if (::dup3(pair[0], socket, O_CLOEXEC) < 0)
            ::shutdown(socket, SHUT_RDWR);
        ::close(pair[0]);
    } else {
        ::shutdown(socket, SHUT_RDWR);
    }
}

void TransferLoop::activated(curl_socket_t socket, int events)
{
    Watch &w = m_watches[std::size_t(socket)];
    if (w.watched) {
        act(socket, events);
        return;
    }
    // An idle connection has something to say, or was closed: it is not
    // used again.
    if (w.idle)
        endIdleConnection(socket);
    else if (w.read)
        w.read->setEnabled(false);
}

int TransferLoop::closeSocket(void *loop, curl_socket_t socket)
{
    auto *self = static_cast<TransferLoop *>(loop);
    if (std::size_t(socket) < self->m_watches.size()) {
        Watch &w = self->m_watches[std::size_t(socket)];
        w.watched = w.kept = false;
        self->setIdle(socket, false);
        for (QSocketNotifier *n : {w.read, w.write}) {
            if (n)
                n->setEnabled(false);
        }
    }
    return ::close(socket);
}

int TransferLoop::onTimer(CURLM *, long milliseconds, void *loop)
{
    QTimer *timer = static_cast<TransferLoop *>(loop)->m_timer;
    if (milliseconds < 0)
        timer->stop();
    else
        timer->start(int(std::min<long>(milliseconds, 1 << 30)));
    return 0;
}

} // namespace gleanwell
