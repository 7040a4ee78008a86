#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>
#include <QVector>

#include <deque>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace gleanwell {

// What DNS says about one domain's mail.
enum class MailVerdict {
    ReceivesMail, // an MX record, or without one an A or AAAA record
    NoMailServer, // the domain exists but has none of them
    DoesNotExist, // NXDOMAIN
    NullMx, // its only mail server is "." (it says it takes no mail)
    NoUsableMailServer, // MX records, but no mail server named has an address
    Unchecked, // no usable answer: the address keeps its verdict
};

struct MailDomainResult
{
    QString domain; // as asked: lower case, xn-- form
    MailVerdict verdict = MailVerdict::Unchecked;
    QString detail; // why it is unchecked ("no answer in 5 s", "server failure", ...)
    // Unchecked because the server had stopped answering: the run gave up on
    // the domains still open at once.
    bool serverSilent = false;

    // Whether an address at this domain can get no mail at all.
    bool receivesNoMail() const
    {
        return verdict == MailVerdict::NoMailServer || verdict == MailVerdict::DoesNotExist
                || verdict == MailVerdict::NullMx || verdict == MailVerdict::NoUsableMailServer;
    }
    // "no mail server", "domain does not exist", "null MX", "no usable mail
    // server", "unchecked (...)";
    // empty for a domain that receives mail.
    QString reason() const;
};

// Asks DNS whether domains receive mail, many at once, from the event loop
// (the resolver's sockets are watched by socket notifiers, its timeouts by a
// timer): no thread, no nested event loop. Each domain's MX records are
// asked, then the A and AAAA records of the mail servers they name (each
// name once a run; one with an address is enough; a name that is an IP
// address has none); without MX records, the domain's own A and AAAA records
// (the implicit mail server). Only DNS is asked: no mail server is ever
// contacted.
//
// Answers come over UDP with EDNS0 (up to 1232 bytes); a truncated one is
// asked again over TCP on a connection of its own, so that its failure ends
// that lookup only. A server that leaves kSilentRunLimit lookups of domains
// in a row without any answer is given up on (a mail server's name without
// an answer does not count: the server answered for its domain): the
// domains still open are unchecked at once, with serverSilent set. A mail
// server no open domain waits for any more is not asked.
//
//     MailDomainChecker checker;
//     checker.setDnsServer("127.0.0.1:5353"); // optional
//     connect(&checker, &MailDomainChecker::domainChecked, ...);
//     connect(&checker, &MailDomainChecker::finished, ...);
//     checker.start(domains);
//
// Signals are never emitted from inside start() or cancel(); the checker
// may be deleted from a slot connected to them.
class MailDomainChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MailDomainChecker)
public:
    static constexpr int kDefaultTimeoutMs = 5000;
    static constexpr int kDefaultMaxLookups = 32;
    // Lookups in a row that end without an answer (two rounds of the lookups
    // on the way) before the server is taken to be silent.
    static constexpr int kSilentRunLimit = 64;

    explicit MailDomainChecker(QObject *parent = nullptr);
    ~MailDomainChecker() override;

    // The server to ask instead of the system's: "address" or "address:port",
    // an IPv6 address in brackets when it has a port ("[::1]:5353"). Empty:
    // the system's servers. False, with the reason, when it is no such text;
    // the setting is then unchanged. It and the timeout take effect with the
    // next start().
    bool setDnsServer(const QString &server, QString *error = nullptr);
    // Whether the text names a server setDnsServer() takes; the reason if not.
    static bool checkDnsServer(const QString &server, QString *error = nullptr);
    // How long a domain may take in all before it is unchecked.
    void setTimeout(int ms);
    int timeout() const { return m_timeoutMs; }
    // Queries on the way at once.
    void setMaxLookups(int lookups);

    // The name asked for an address's domain (lower case, xn-- form), or an
    // empty text when the address is not looked up: it fails the written
    // rule, or its domain is a dotted quad.
    static QString domainToAsk(QStringView address);

    // Checks each domain (as domainToAsk() gives them; each once) and
    // reports it with domainChecked(), in the order the answers come, then
    // finished(false). A run still going is cancelled first.
    void start(const QStringList &domains);
    // Whether the last run gave up on a server that did not answer.
    bool serverWasSilent() const { return m_gaveUp; }
    // Stops the run: no more domainChecked(); finished(true) follows.
    void cancel();
    bool isRunning() const { return m_running; }

signals:
    void domainChecked(const gleanwell::MailDomainResult &result);
    void finished(bool cancelled);

private:
    struct Domain;
    struct Host;
    struct Query;
    // A and Aaaa: a domain's own addresses; HostA and HostAaaa: a mail server's.
    enum class QueryType { Mx, A, Aaaa, HostA, HostAaaa };

    static void onSocketState(void *data, int fd, int readable, int writable);
    static void onAnswer(void *data, int status, int timeouts, unsigned char *answer, int length);

    bool openChannel(QString *error);
    void closeChannel();
    void watchSocket(int fd, bool readable, bool writable);
    void sendQueries();
    void send(void *channel, qsizetype index, QueryType type, bool overTcp);
    void answered(const Query &query, int status, const unsigned char *answer, int length);
    void mailServersNamed(qsizetype index, const QStringList &hosts);
    void hostAnswered(const Query &query, int status, const unsigned char *answer, int length);
    void hostsEnded(qsizetype index);
    void decide(qsizetype index, MailVerdict verdict, const QString &detail = QString());
    void noAnswer(qsizetype index, const QString &detail);
    void giveUp();
    void expireDomains();
    // Runs after every step: sends what may go, reports what was decided,
    // sets the timer.
    void afterStep();
    void armTimer();

    QString m_server; // for the resolver: "1.2.3.4:53", "[::1]:53"; empty: the system's
    int m_timeoutMs = kDefaultTimeoutMs;
    int m_maxLookups = kDefaultMaxLookups;

    void *m_channel = nullptr; // UDP
    void *m_tcpChannel = nullptr; // for the answers that came truncated
    bool m_reopen = false; // the settings changed since the channel was opened
    QVector<Domain> m_domains;
    std::deque<std::pair<qsizetype, QueryType>> m_waiting; // queries not yet sent
    std::deque<qsizetype> m_started; // domains in the order their clock started
    QVector<MailDomainResult> m_decided; // not yet reported
    QVector<Host> m_hosts; // the mail servers named this run
    QHash<QString, qsizetype> m_hostIndex;
    // Domains that ended without an answer since the server last answered:
    // reported once it answers again, or the run ends or gives up.
    QVector<MailDomainResult> m_quiet;
    int m_silentRun = 0;
    bool m_gaveUp = false;
    qsizetype m_open = 0; // domains not yet decided
    int m_onTheWay = 0;
    quint64 m_run = 0;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_finishPending = false;
    QTimer m_timer;
    QTimer m_kick;
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    std::map<int, Watch> m_watches;
};

// The domains of a list of addresses, each once, with what DNS said of each:
// what verify asks and how it judges a row with the answers. Kept small: a
// list may hold many thousands of domains.
class MailDomainTable final
{
public:
    // Takes the address's domain when it is looked up and not yet taken.
    void addAddress(QStringView address);
    // In the order first seen.
    const QStringList &domains() const { return m_domains; }
    void record(const MailDomainResult &result);
    // What was said of the domain of an address that passes the written
    // rule; nothing when nothing was.
    std::optional<MailDomainResult> resultFor(QStringView validAddress) const;
    // Whether an address that passes the written rule is InValid after all.
    bool receivesNoMail(QStringView validAddress) const;
    // The domains with a reason (no mail, unchecked), in the order first seen.
    QVector<MailDomainResult> domainsWithReason() const;

private:
    MailDomainResult resultAt(qsizetype index) const;

    QStringList m_domains;
    QHash<QString, qsizetype> m_index;
    // A MailVerdict (kSilent added when the server was silent), or -1
    // before it is recorded.
    QVector<qint8> m_verdicts;
    static constexpr qint8 kSilent = 0x40;
    QHash<qsizetype, QString> m_details; // of the unchecked
};

} // namespace gleanwell
