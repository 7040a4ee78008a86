#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small DNS server over UDP on a loopback address for tests, in a thread of
// its own (a test may wait on a process that asks it). Each name answers as
// it is told; a name it was not told of does not exist, except that the mail
// server an Mx or LargeMx answer names has an address. It counts the queries
// for each name and type, and can hold every query until the test lets the
// answers go, so that a test sees how many are on the way at once. An answer
// longer than the asker takes over UDP (512 bytes, or the size its EDNS0
// record gives) goes out truncated, without records; it serves TCP only
// when asked to, on the same port (there every answer is whole, and a
// Truncated name answers as Mx).
class TestDnsServer final
{
public:
    enum class Answer {
        Mx, // MX mail.NAME; no A or AAAA; mail.NAME has A 192.0.2.25
        LargeMx, // about 900 bytes: 13 MX records, hosts under mail.NAME, each with an address
        MxHosts, // MX records naming the hosts given with setMxHosts()
        Truncated, // over UDP, for every type, an empty answer marked truncated; over TCP as Mx
        AOnly, // no MX; A 192.0.2.1
        AaaaOnly, // no MX; AAAA 2001:db8::1
        NullMx, // MX 0 "."
        CnameLoop, // for every type, only a CNAME to the name itself
        NxDomain,
        NoRecords, // NOERROR without answers for every type
        ServFail,
        Refused,
        Silent, // never answers
    };
    static constexpr int kMx = 15;
    static constexpr int kA = 1;
    static constexpr int kAaaa = 28;

    // address: "127.0.0.1" or "::1"; the port is chosen by the system.
    explicit TestDnsServer(const std::string &address = "127.0.0.1", bool serveTcp = false);
    ~TestDnsServer();
    TestDnsServer(const TestDnsServer &) = delete;
    TestDnsServer &operator=(const TestDnsServer &) = delete;

    bool isListening() const { return m_socket >= 0; }
    quint16 port() const { return m_port; }
    // As --dns-server takes it: "127.0.0.1:PORT", "[::1]:PORT".
    QString server() const;

    // name in lower case, without the final dot.
    void setAnswer(const std::string &name, Answer answer);
    void setDefaultAnswer(Answer answer);
    // MX records naming these hosts (as they are written: "192.0.2.1" too),
    // preferences 10, 20, ...
    void setMxHosts(const std::string &name, const std::vector<std::string> &hosts);
    int queries(const std::string &name, int type);
    int queries(const std::string &name); // of every type
    int totalQueries();
    // The size of the longest answer sent, in bytes (before any truncation).
    int largestAnswer();

    // Each answer goes out this long after its query came, as a resolver
    // that asks the world would take (for the benchmarks).
    void setDelay(int ms);

    // While holding, queries are kept unanswered; held() first takes in
    // every query already sent.
    void setHolding(bool hold);
    int held();
    void answerHeld();

private:
    struct Query
    {
        std::string packet;
        std::string from; // the sender's address, as sockaddr bytes
    };
    // Binds a UDP port the system gives, and TCP on it when asked; m_socket
    // stays -1 when either fails.
    void listenOnce(const std::string &address, bool serveTcp);
    void serve();
    void takeQueries(); // under m_mutex
    void answer(const Query &query); // under m_mutex
    // The answer to a query; empty for none.
    std::string response(const std::string &packet, bool overTcp); // under m_mutex
    void serveTcpConnection(int connection);

    int m_socket = -1;
    int m_tcpListen = -1;
    std::string m_address;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    bool m_ipv6 = false;
    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, std::vector<std::string>> m_mxHosts;
    Answer m_default = Answer::NxDomain;
    std::map<std::pair<std::string, int>, int> m_counts;
    int m_total = 0;
    int m_largest = 0;
    bool m_holding = false;
    std::vector<Query> m_held;
    int m_delayMs = 0;
    std::deque<std::pair<std::chrono::steady_clock::time_point, Query>> m_delayed;
    std::thread m_thread;
};
