#include "maildomainchecker.h"

#include "mail/emailvalidator.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>

#include <ares.h>
#include <arpa/nameser.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace gleanwell {

namespace {

ares_channel channelOf(void *channel)
{
    return static_cast<ares_channel>(channel);
}

bool isAscii(QStringView s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The domain of an address that passes the written rule, as DNS is asked
// for it; empty for a dotted quad.
QString lookupName(QStringView validAddress)
{
    QStringView a = validAddress;
    while (!a.isEmpty() && a.front() == u' ')
        a = a.sliced(1);
    while (!a.isEmpty() && a.back() == u' ')
        a.chop(1);
    const QStringView domain = a.sliced(a.indexOf(u'@') + 1);
    if (EmailValidator::isDottedQuad(domain))
        return QString();
    if (isAscii(domain))
        return domain.toString().toLower();
    // Names in other scripts are asked in their xn-- form.
    return EmailValidator::domainAsSent(domain);
}

QString secondsText(int ms)
{
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'g', 3);
}

QString noAnswerText(int timeoutMs)
{
    return QStringLiteral("no answer in %1 s").arg(secondsText(timeoutMs));
}

// Why a query had no usable answer.
QString failureText(int status, int timeoutMs)
{
    switch (status) {
    case ARES_ETIMEOUT:
        return noAnswerText(timeoutMs);
    case ARES_ESERVFAIL:
        return QStringLiteral("server failure");
    case ARES_EREFUSED:
        return QStringLiteral("refused by the server");
    case ARES_ECONNREFUSED:
        return QStringLiteral("no DNS server at that address");
    case ARES_EFORMERR:
    case ARES_EBADRESP:
        return QStringLiteral("malformed answer");
    case ARES_ENOTIMP:
        return QStringLiteral("query not supported by the server");
    default:
        return QString::fromLatin1(ares_strerror(status));
    }
}

} // namespace

QString MailDomainResult::reason() const
{
    switch (verdict) {
    case MailVerdict::ReceivesMail:
        return QString();
    case MailVerdict::NoMailServer:
        return QStringLiteral("no mail server");
    case MailVerdict::DoesNotExist:
        return QStringLiteral("domain does not exist");
    case MailVerdict::NullMx:
        return QStringLiteral("null MX");
    case MailVerdict::NoUsableMailServer:
        return QStringLiteral("no usable mail server");
    case MailVerdict::Unchecked:
        break;
    }
    return detail.isEmpty() ? QStringLiteral("unchecked") : QStringLiteral("unchecked (%1)").arg(detail);
}

struct MailDomainChecker::Domain
{
    QString name;
    qint64 deadline = 0; // ms on clock(); 0 until its first query goes
    qint8 addressQueries = 0; // A and AAAA still on the way
    bool decided = false;
    int addressFailure = 0; // the resolver's status of a failed A or AAAA query
    int hostsOpen = 0; // mail servers named whose addresses are still asked
    QString hostFailure; // why a mail server's addresses could not be asked
};

struct MailDomainChecker::Host
{
    // NotAsked: every domain that named it was judged before its turn came.
    enum class State : qint8 { Asking, Usable, Unusable, Failed, NotAsked };
    QString name;
    State state = State::Asking;
    qint8 queries = 0; // A and AAAA still on the way
    qint8 queued = 0; // its queries still waiting to be sent
    int failure = 0; // the resolver's status of a failed query
    QVector<qsizetype> domains; // waiting for it
};

struct MailDomainChecker::Query
{
    MailDomainChecker *checker;
    qsizetype index; // of the domain, or of the host for HostA and HostAaaa
    QueryType type;
    quint64 run; // answers for an earlier run are dropped
    bool overTcp;
};

namespace {
QElapsedTimer &clock()
{
    static QElapsedTimer timer;
    static std::once_flag started;
    std::call_once(started, [] { timer.start(); });
    return timer;
}
} // namespace

MailDomainChecker::MailDomainChecker(QObject *parent) : QObject(parent)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_channel) {
            ares_process_fd(channelOf(m_channel), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            ares_process_fd(channelOf(m_tcpChannel), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        }
        afterStep();
    });
    m_kick.setSingleShot(true);
    m_kick.setInterval(0);
    connect(&m_kick, &QTimer::timeout, this, [this] { afterStep(); });
}

MailDomainChecker::~MailDomainChecker()
{
    m_running = false;
    closeChannel();
}

namespace {

// The server as the resolver takes it ("192.0.2.1:53", "[::1]:5353"; empty
// for the system's), or false with the reason.
bool resolverServer(const QString &server, QString *resolverForm, QString *error)
{
    QString host = server.trimmed();
    int port = 53;
    auto fail = [error, &server](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(server, why);
        return false;
    };
    const QString notAnAddress = QStringLiteral("not an IP address (a server is given by its address, not its name)");
    QAbstractSocket::NetworkLayerProtocol wanted = QAbstractSocket::AnyIPProtocol;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return fail(QStringLiteral("no \"]\" after the IPv6 address"));
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!rest.isEmpty()) {
            bool ok = false;
            port = rest.startsWith(u':') ? rest.mid(1).toInt(&ok) : 0;
            if (!ok || port < 1 || port > 65535)
                return fail(QStringLiteral("the port must be a number from 1 to 65535"));
        }
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return fail(QStringLiteral("not an IPv6 address"));
        wanted = QAbstractSocket::IPv6Protocol;
    } else if (host.count(u':') == 1) {
        bool ok = false;
        port = host.section(u':', 1).toInt(&ok);
        host = host.section(u':', 0, 0);
        if (!ok || port < 1 || port > 65535)
            return fail(QStringLiteral("the port must be a number from 1 to 65535"));
        wanted = QAbstractSocket::IPv4Protocol;
    }
    const QHostAddress address(host);
    // A scope ("%eth0") is more than the resolver reads.
    if (!host.isEmpty()
        && (address.isNull() || host.contains(u'%')
            || (wanted != QAbstractSocket::AnyIPProtocol && address.protocol() != wanted)))
        return fail(notAnAddress);
    if (resolverForm) {
        if (host.isEmpty())
            resolverForm->clear();
        else if (address.protocol() == QAbstractSocket::IPv6Protocol)
            *resolverForm = QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
        else
            *resolverForm = QStringLiteral("%1:%2").arg(address.toString()).arg(port);
    }
    return true;
}

} // namespace

bool MailDomainChecker::checkDnsServer(const QString &server, QString *error)
{
    return resolverServer(server, nullptr, error);
}

bool MailDomainChecker::setDnsServer(const QString &server, QString *error)
{
    if (!resolverServer(server, &m_server, error))
        return false;
    m_reopen = true; // the next run opens a channel for this server
    return true;
}

void MailDomainChecker::setTimeout(int ms)
{
    m_timeoutMs = qMax(1, ms);
    m_reopen = true;
}

void MailDomainChecker::setMaxLookups(int lookups)
{
    m_maxLookups = qMax(1, lookups);
}

QString MailDomainChecker::domainToAsk(QStringView address)
{
    return EmailValidator::isValidAddress(address) ? lookupName(address) : QString();
}

bool MailDomainChecker::openChannel(QString *error)
{
    if (m_channel)
        return true;
    void *udp = nullptr;
    void *tcp = nullptr;
    for (const bool overTcp : {false, true}) {
        ares_options options{};
        int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_EDNSPSZ;
        options.sock_state_cb = [](void *data, ares_socket_t fd, int readable, int writable) {
            onSocketState(data, fd, readable, writable);
        };
        options.sock_state_cb_data = this;
        // Two tries, the second with twice the time: a lost datagram is sent
        // again, and a server that never answers is given up on in the time a
        // domain has.
        options.tries = 2;
        options.timeout = qMax(1, m_timeoutMs / 3);
        // Names are asked as they are, never with the system's search domains;
        // an answer SERVFAIL or REFUSED is the answer (the domain is then
        // unchecked), not a reason to ask the same server again.
        options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOCHECKRESP | ARES_FLAG_EDNS;
        // Answers of up to 1232 bytes come over UDP (what fits any path's MTU).
        // A truncated answer is handed over as it is, not retried over TCP on
        // this channel: a TCP failure here would end every lookup on the way.
        // It is asked again on a channel of its own, TCP only.
        options.ednspsz = 1232;
        options.flags |= overTcp ? ARES_FLAG_USEVC : ARES_FLAG_IGNTC;
        ares_channel channel = nullptr;
        int status = ares_init_options(&channel, &options, mask);
        if (status == ARES_SUCCESS && !m_server.isEmpty())
            status = ares_set_servers_ports_csv(channel, m_server.toLatin1().constData());
        if (status != ARES_SUCCESS) {
            if (channel)
                ares_destroy(channel);
            if (udp)
                ares_destroy(channelOf(udp));
            *error = QStringLiteral("could not set up DNS lookups: %1").arg(QString::fromLatin1(ares_strerror(status)));
            return false;
        }
        (overTcp ? tcp : udp) = channel;
    }
    m_channel = udp;
    m_tcpChannel = tcp;
    return true;
}

void MailDomainChecker::closeChannel()
{
    if (!m_channel)
        return;
    ares_channel channel = channelOf(m_channel);
    ares_channel tcp = channelOf(m_tcpChannel);
    m_channel = nullptr;
    m_tcpChannel = nullptr;
    // Their queries end here with ARES_EDESTRUCTION, which the callbacks drop.
    ares_destroy(channel);
    ares_destroy(tcp);
    for (auto &[fd, watch] : m_watches) {
        for (QSocketNotifier *n : {watch.read, watch.write}) {
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        }
    }
    m_watches.clear();
    m_onTheWay = 0;
}

void MailDomainChecker::onSocketState(void *data, int fd, int readable, int writable)
{
    static_cast<MailDomainChecker *>(data)->watchSocket(fd, readable, writable);
}

void MailDomainChecker::watchSocket(int fd, bool readable, bool writable)
{
    Watch &watch = m_watches[fd];
    // A notifier may be the one whose signal is being handled: it is
    // switched off and let go later, never deleted here.
    auto update = [this, fd](QSocketNotifier *&notifier, bool wanted, QSocketNotifier::Type type) {
        if (wanted && !notifier) {
            notifier = new QSocketNotifier(fd, type, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, fd, type] {
                if (!m_channel)
                    return;
                // Each channel handles only its own sockets.
                for (void *channel : {m_channel, m_tcpChannel}) {
                    if (type == QSocketNotifier::Read)
                        ares_process_fd(channelOf(channel), fd, ARES_SOCKET_BAD);
                    else
                        ares_process_fd(channelOf(channel), ARES_SOCKET_BAD, fd);
                }
                afterStep();
            });
        } else if (!wanted && notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
    };
    update(watch.read, readable, QSocketNotifier::Read);
    update(watch.write, writable, QSocketNotifier::Write);
    if (!watch.read && !watch.write)
        m_watches.erase(fd);
}

void MailDomainChecker::start(const QStringList &domains)
{
    if (m_running)
        cancel();
    m_finishPending = false; // the cancelled run's end is not this one's
    if (m_reopen) {
        closeChannel();
        m_reopen = false;
    }
    m_cancelled = false;
    m_domains.clear();
    m_domains.reserve(domains.size());
    m_waiting.clear();
    m_started.clear();
    m_decided.clear();
    m_hosts.clear();
    m_hostIndex.clear();
    m_quiet.clear();
    m_silentRun = 0;
    m_gaveUp = false;
    ++m_run;
    for (const QString &name : domains) {
        Domain d;
        d.name = name;
        m_domains.append(std::move(d));
    }
    m_open = m_domains.size();
    m_running = true;
    QString error;
    const bool channel = openChannel(&error);
    for (qsizetype i = 0; i < m_domains.size(); ++i) {
        if (!channel)
            decide(i, MailVerdict::Unchecked, error);
        else if (!isAscii(m_domains.at(i).name))
            decide(i, MailVerdict::Unchecked, QStringLiteral("not a name DNS can be asked for"));
        else
            m_waiting.emplace_back(i, QueryType::Mx);
    }
    // Everything else happens in the event loop, after start() returned.
    m_kick.start();
}

void MailDomainChecker::cancel()
{
    if (!m_running)
        return;
    m_running = false;
    m_cancelled = true;
    m_waiting.clear();
    m_decided.clear();
    m_quiet.clear();
    closeChannel();
    m_timer.stop();
    m_finishPending = true;
    m_kick.start();
}

void MailDomainChecker::sendQueries()
{
    while (m_running && m_channel && m_onTheWay < m_maxLookups && !m_waiting.empty()) {
        const auto [index, type] = m_waiting.front();
        m_waiting.pop_front();
        if (type == QueryType::HostA || type == QueryType::HostAaaa) {
            Host &host = m_hosts[index];
            --host.queued;
            if (host.state != Host::State::Asking)
                continue;
            // A mail server no open domain waits for any more is not asked
            // (its A goes first; once that went, its AAAA goes too).
            if (type == QueryType::HostA
                && std::none_of(host.domains.cbegin(), host.domains.cend(),
                                [this](qsizetype d) { return !m_domains.at(d).decided; })) {
                host.state = Host::State::NotAsked;
                host.domains.clear();
                continue;
            }
            send(m_channel, index, type, false);
            continue;
        }
        Domain &d = m_domains[index];
        if (d.decided)
            continue;
        if (d.deadline == 0) {
            d.deadline = clock().elapsed() + m_timeoutMs;
            m_started.push_back(index);
        }
        send(m_channel, index, type, false);
    }
}

void MailDomainChecker::send(void *channel, qsizetype index, QueryType type, bool overTcp)
{
    const bool host = type == QueryType::HostA || type == QueryType::HostAaaa;
    const QString &name = host ? m_hosts.at(index).name : m_domains.at(index).name;
    const int dnsType = type == QueryType::Mx                  ? ns_t_mx
            : type == QueryType::A || type == QueryType::HostA ? ns_t_a
                                                               : ns_t_aaaa;
    ++m_onTheWay;
    ares_query(channelOf(channel), name.toLatin1().constData(), ns_c_in, dnsType, &MailDomainChecker::onAnswer,
               new Query{this, index, type, m_run, overTcp});
}

void MailDomainChecker::onAnswer(void *data, int status, int, unsigned char *answer, int length)
{
    const std::unique_ptr<Query> query(static_cast<Query *>(data));
    // A channel being destroyed ends its queries: nothing is counted then.
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED)
        return;
    MailDomainChecker *checker = query->checker;
    --checker->m_onTheWay;
    if (query->run != checker->m_run || !checker->m_running)
        return;
    if (!query->overTcp) {
        if (status == ARES_ETIMEOUT || status == ARES_ECONNREFUSED) {
            // A mail server's name is asked only after the server answered
            // for its domain: no answer for it (its zone's own servers may
            // be down) is no sign of the server's silence.
            if (query->type != QueryType::HostA && query->type != QueryType::HostAaaa)
                ++checker->m_silentRun;
        } else {
            // The server answers: the domains that had none are reported as such.
            checker->m_silentRun = 0;
            checker->m_decided.append(checker->m_quiet);
            checker->m_quiet.clear();
        }
        // A truncated answer is asked again over TCP, on its own connection.
        if (answer && length >= 12 && (answer[2] & 0x02) != 0) {
            checker->send(checker->m_tcpChannel, query->index, query->type, true);
            return;
        }
    }
    if (query->type == QueryType::HostA || query->type == QueryType::HostAaaa)
        checker->hostAnswered(*query, status, answer, length);
    else
        checker->answered(*query, status, answer, length);
}

namespace {

// Why a lookup retried over TCP had no usable answer.
QString tcpFailureText(int status, int timeoutMs)
{
    return status == ARES_ECONNREFUSED
            ? QStringLiteral("answer too long for UDP, and no DNS over TCP at that address")
            : QStringLiteral("answer too long for UDP; over TCP: %1").arg(failureText(status, timeoutMs));
}

} // namespace

void MailDomainChecker::answered(const Query &query, int status, const unsigned char *answer, int length)
{
    Domain &d = m_domains[query.index];
    if (d.decided)
        return;
    const auto failure = [&](int why) {
        if (query.overTcp)
            decide(query.index, MailVerdict::Unchecked, tcpFailureText(why, m_timeoutMs));
        else if (why == ARES_ETIMEOUT || why == ARES_ECONNREFUSED)
            noAnswer(query.index, failureText(why, m_timeoutMs));
        else
            decide(query.index, MailVerdict::Unchecked, failureText(why, m_timeoutMs));
    };
    if (query.type == QueryType::Mx) {
        if (status == ARES_SUCCESS) {
            ares_mx_reply *mx = nullptr;
            status = ares_parse_mx_reply(answer, length, &mx);
            if (status == ARES_SUCCESS) {
                // A null MX is the root as the only exchange; the parser
                // gives the root as "" (or ".").
                QStringList hosts;
                for (const ares_mx_reply *r = mx; r; r = r->next) {
                    if (r->host && r->host[0] != '\0' && std::strcmp(r->host, ".") != 0)
                        hosts.append(QString::fromLatin1(r->host).toLower());
                }
                const bool anyRecord = mx != nullptr;
                ares_free_data(mx);
                // An answer of other records only (a CNAME that leads
                // nowhere) holds no MX at all: no null MX either.
                if (anyRecord) {
                    if (hosts.isEmpty())
                        decide(query.index, MailVerdict::NullMx);
                    else
                        mailServersNamed(query.index, hosts);
                    return;
                }
                status = ARES_ENODATA;
            }
        }
        if (status == ARES_ENOTFOUND) {
            decide(query.index, MailVerdict::DoesNotExist);
        } else if (status == ARES_ENODATA) {
            // No MX: the domain's own address is its mail server, if it has one.
            d.addressQueries = 2;
            m_waiting.emplace_front(query.index, QueryType::Aaaa);
            m_waiting.emplace_front(query.index, QueryType::A);
        } else {
            failure(status);
        }
        return;
    }
    --d.addressQueries;
    if (status == ARES_SUCCESS) {
        int found = 0;
        if (query.type == QueryType::A) {
            ares_addrttl addresses[4];
            found = 4;
            if (ares_parse_a_reply(answer, length, nullptr, addresses, &found) != ARES_SUCCESS)
                found = 0;
        } else {
            ares_addr6ttl addresses[4];
            found = 4;
            if (ares_parse_aaaa_reply(answer, length, nullptr, addresses, &found) != ARES_SUCCESS)
                found = 0;
        }
        if (found > 0) {
            decide(query.index, MailVerdict::ReceivesMail);
            return;
        }
    } else if (status != ARES_ENODATA && status != ARES_ENOTFOUND) {
        d.addressFailure = status;
    }
    if (d.addressQueries == 0) {
        if (d.addressFailure == 0)
            decide(query.index, MailVerdict::NoMailServer);
        else
            failure(d.addressFailure);
    }
}

namespace {

// Whether a mail server's name is an IP address written as a name: a
// sender looks it up as a name and finds nothing (RFC 5321 5.1).
bool isAddressAsName(const QString &host)
{
    return host.contains(u':') || EmailValidator::isDottedQuad(host)
            || !QHostAddress(QString(host).remove(u'[').remove(u']')).isNull();
}

} // namespace

void MailDomainChecker::mailServersNamed(qsizetype index, const QStringList &hosts)
{
    Domain &d = m_domains[index];
    for (QString name : hosts) {
        if (name.endsWith(u'.'))
            name.chop(1);
        if (isAddressAsName(name))
            continue;
        auto it = m_hostIndex.constFind(name);
        if (it == m_hostIndex.cend()) {
            // Each name asked once a run; the domains that name it wait for it.
            Host host;
            host.name = name;
            host.queries = 2;
            host.queued = 2;
            it = m_hostIndex.insert(name, m_hosts.size());
            m_hosts.append(std::move(host));
            m_waiting.emplace_front(*it, QueryType::HostAaaa);
            m_waiting.emplace_front(*it, QueryType::HostA);
        }
        Host &host = m_hosts[*it];
        if (host.state == Host::State::NotAsked) {
            // Asked now after all; its AAAA may still be waiting its turn.
            host.state = Host::State::Asking;
            host.queries = 2;
            if (host.queued == 0)
                m_waiting.emplace_front(*it, QueryType::HostAaaa);
            m_waiting.emplace_front(*it, QueryType::HostA);
            host.queued = qint8(host.queued + 1 + (host.queued == 0));
        }
        switch (host.state) {
        case Host::State::Usable:
            decide(index, MailVerdict::ReceivesMail);
            return;
        case Host::State::Unusable:
        case Host::State::NotAsked:
            break;
        case Host::State::Failed:
            d.hostFailure = failureText(host.failure, m_timeoutMs);
            break;
        case Host::State::Asking:
            if (!host.domains.contains(index)) {
                host.domains.append(index);
                ++d.hostsOpen;
            }
            break;
        }
    }
    if (d.hostsOpen == 0)
        hostsEnded(index);
}

void MailDomainChecker::hostAnswered(const Query &query, int status, const unsigned char *answer, int length)
{
    Host &host = m_hosts[query.index];
    if (host.state != Host::State::Asking)
        return;
    --host.queries;
    bool found = false;
    if (status == ARES_SUCCESS) {
        if (query.type == QueryType::HostA) {
            ares_addrttl addresses[4];
            int n = 4;
            found = ares_parse_a_reply(answer, length, nullptr, addresses, &n) == ARES_SUCCESS && n > 0;
        } else {
            ares_addr6ttl addresses[4];
            int n = 4;
            found = ares_parse_aaaa_reply(answer, length, nullptr, addresses, &n) == ARES_SUCCESS && n > 0;
        }
    } else if (status != ARES_ENODATA && status != ARES_ENOTFOUND) {
        host.failure = status;
    }
    if (!found && host.queries > 0)
        return;
    host.state = found ? Host::State::Usable : host.failure != 0 ? Host::State::Failed : Host::State::Unusable;
    const QVector<qsizetype> domains = std::exchange(host.domains, {});
    const QString why = host.state == Host::State::Failed ? failureText(host.failure, m_timeoutMs) : QString();
    for (const qsizetype index : domains) {
        Domain &d = m_domains[index];
        if (d.decided)
            continue;
        if (found) {
            decide(index, MailVerdict::ReceivesMail);
            continue;
        }
        if (!why.isEmpty())
            d.hostFailure = why;
        if (--d.hostsOpen == 0)
            hostsEnded(index);
    }
}

void MailDomainChecker::hostsEnded(qsizetype index)
{
    // None of its mail servers has an address; when one could not be asked,
    // it might have had one.
    const Domain &d = m_domains.at(index);
    if (d.hostFailure.isEmpty())
        decide(index, MailVerdict::NoUsableMailServer);
    else
        decide(index, MailVerdict::Unchecked, QStringLiteral("mail server: %1").arg(d.hostFailure));
}

void MailDomainChecker::decide(qsizetype index, MailVerdict verdict, const QString &detail)
{
    Domain &d = m_domains[index];
    if (d.decided)
        return;
    d.decided = true;
    --m_open;
    m_decided.append(MailDomainResult{d.name, verdict, detail});
}

void MailDomainChecker::noAnswer(qsizetype index, const QString &detail)
{
    Domain &d = m_domains[index];
    if (d.decided)
        return;
    d.decided = true;
    --m_open;
    m_quiet.append(MailDomainResult{d.name, MailVerdict::Unchecked, detail});
}

void MailDomainChecker::giveUp()
{
    m_gaveUp = true;
    const QString detail = QStringLiteral("the DNS server does not answer");
    for (qsizetype i = 0; i < m_domains.size(); ++i) {
        Domain &d = m_domains[i];
        if (d.decided)
            continue;
        d.decided = true;
        --m_open;
        m_quiet.append(MailDomainResult{d.name, MailVerdict::Unchecked, QString()});
    }
    // The domains that had no answer in the run of silence are part of it.
    for (MailDomainResult &result : m_quiet) {
        result.detail = detail;
        result.serverSilent = true;
    }
    m_decided.append(m_quiet);
    m_quiet.clear();
    m_waiting.clear();
    m_started.clear();
    // Called from the event loop, never from inside the resolver.
    closeChannel();
}

void MailDomainChecker::expireDomains()
{
    const qint64 now = clock().elapsed();
    while (!m_started.empty() && m_domains.at(m_started.front()).deadline <= now) {
        const qsizetype index = m_started.front();
        m_started.pop_front();
        if (!m_domains.at(index).decided)
            noAnswer(index, noAnswerText(m_timeoutMs));
    }
    while (!m_started.empty() && m_domains.at(m_started.front()).decided)
        m_started.pop_front();
}

void MailDomainChecker::afterStep()
{
    if (m_running) {
        expireDomains();
        if (m_silentRun >= kSilentRunLimit)
            giveUp();
        if (m_open == 0) {
            m_decided.append(m_quiet);
            m_quiet.clear();
        }
    }
    sendQueries();
    // A slot may cancel, start again or delete the checker.
    const QPointer<MailDomainChecker> alive(this);
    const quint64 run = m_run;
    while (m_running && !m_decided.isEmpty()) {
        QVector<MailDomainResult> decided;
        decided.swap(m_decided);
        for (const MailDomainResult &result : std::as_const(decided)) {
            emit domainChecked(result);
            if (!alive || !m_running || m_run != run)
                return;
        }
    }
    if (m_running && m_open == 0) {
        m_running = false;
        m_timer.stop();
        m_domains.clear();
        m_started.clear();
        emit finished(false);
        return;
    }
    if (m_finishPending) {
        m_finishPending = false;
        emit finished(true);
        return;
    }
    if (m_running)
        armTimer();
}

void MailDomainChecker::armTimer()
{
    qint64 wait = -1;
    if (m_channel) {
        for (void *channel : {m_channel, m_tcpChannel}) {
            timeval limit{};
            if (const timeval *t = ares_timeout(channelOf(channel), nullptr, &limit)) {
                const qint64 ms = qint64(t->tv_sec) * 1000 + (t->tv_usec + 999) / 1000;
                wait = wait < 0 ? ms : qMin(wait, ms);
            }
        }
    }
    while (!m_started.empty() && m_domains.at(m_started.front()).decided)
        m_started.pop_front();
    if (!m_started.empty()) {
        const qint64 untilDeadline = qMax<qint64>(0, m_domains.at(m_started.front()).deadline - clock().elapsed());
        wait = wait < 0 ? untilDeadline : qMin(wait, untilDeadline);
    }
    if (wait >= 0)
        m_timer.start(int(qMin<qint64>(wait, 1 << 30)));
    else
        m_timer.stop();
}

// --- the table verify keeps ---

void MailDomainTable::addAddress(QStringView address)
{
    const QString domain = MailDomainChecker::domainToAsk(address);
    if (domain.isEmpty() || m_index.contains(domain))
        return;
    m_index.insert(domain, m_domains.size());
    m_domains.append(domain);
    m_verdicts.append(-1);
}

void MailDomainTable::record(const MailDomainResult &result)
{
    const auto it = m_index.constFind(result.domain);
    if (it == m_index.cend())
        return;
    m_verdicts[*it] = qint8(qint8(result.verdict) | (result.serverSilent ? kSilent : 0));
    if (!result.detail.isEmpty())
        m_details.insert(*it, result.detail);
}

MailDomainResult MailDomainTable::resultAt(qsizetype index) const
{
    const qint8 code = m_verdicts.at(index);
    return MailDomainResult{m_domains.at(index), MailVerdict(code & ~kSilent), m_details.value(index),
                            (code & kSilent) != 0};
}

std::optional<MailDomainResult> MailDomainTable::resultFor(QStringView validAddress) const
{
    if (m_index.isEmpty() || validAddress.indexOf(u'@') < 0)
        return std::nullopt;
    const auto it = m_index.constFind(lookupName(validAddress));
    if (it == m_index.cend() || m_verdicts.at(*it) < 0)
        return std::nullopt;
    return resultAt(*it);
}

bool MailDomainTable::receivesNoMail(QStringView validAddress) const
{
    const std::optional<MailDomainResult> result = resultFor(validAddress);
    return result && result->receivesNoMail();
}

QVector<MailDomainResult> MailDomainTable::domainsWithReason() const
{
    QVector<MailDomainResult> out;
    for (qsizetype i = 0; i < m_verdicts.size(); ++i) {
        if (m_verdicts.at(i) >= 0 && MailVerdict(m_verdicts.at(i)) != MailVerdict::ReceivesMail)
            out.append(resultAt(i));
    }
    return out;
}

} // namespace gleanwell
