#include "testdnsserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// High byte first, as DNS wants it: 300 becomes 0x01 0x2C. Only the low 16 bits are kept.
void putShort(std::string &out, int value)
{
    out += char((value >> 8) & 0xFF);
    out += char(value & 0xFF);
}

// The caller must know that at + 1 lies inside the packet. Without the casts, a byte from 0x80 up
// would turn negative where char is signed.
int shortAt(const std::string &packet, std::size_t at)
{
    return (static_cast<unsigned char>(packet[at]) << 8) | static_cast<unsigned char>(packet[at + 1]);
}

// The question's name in lower case, and where the question ends; false for
// a packet that is no query we read.
bool readQuestion(const std::string &packet, std::string &name, int &type, std::size_t &end)
{
    // The fixed header takes 12 bytes, with the question count at offset 4; the question starts
    // right behind it.
    if (packet.size() < 12 || shortAt(packet, 4) != 1)
        return false;
    std::size_t at = 12;
    name.clear();
    for (;;) {
        if (at >= packet.size())
            return false;
        const int length = static_cast<unsigned char>(packet[at++]);
        if (length == 0)
            break;
        // Lengths above 63 include compression pointers, which are not followed. The second test
        // keeps the copy below inside the packet.
        if (length > 63 || at + std::size_t(length) > packet.size())
            return false;
        if (!name.empty())
            name += '.';
        for (int i = 0; i < length; ++i) {
            const char c = packet[at + std::size_t(i)];
            name += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        }
        at += std::size_t(length);
    }
    // Two bytes of type and two of class follow the name; the class is not looked at. For a.org
    // the name takes 7 bytes, so end is 12 + 7 + 4 = 23.
    if (at + 4 > packet.size())
        return false;
    type = shortAt(packet, at);
    end = at + 4;
    return true;
}

// A name as it goes in a record, uncompressed.
std::string encodedName(const std::string &name)
{
    std::string out;
    std::size_t start = 0;
    // Each label goes out behind its length: a.org becomes 1, a, 3, org, 0. An empty name gives
    // just the closing zero, which is the root.
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out += char(dot - start);
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    out += '\0';
    return out;
}

std::string mxData(int preference, const std::string &host)
{
    std::string out;
    putShort(out, preference);
    return out + encodedName(host);
}

// The UDP payload the asker takes: its EDNS0 record's, else 512 bytes.
std::size_t udpLimit(const std::string &packet, std::size_t questionEnd)
{
    // Offset 10 counts the additional records. The check below looks only directly behind the
    // question, so an OPT record is found only when it is the first record there.
    if (shortAt(packet, 10) < 1)
        return 512;
    // The OPT record: the root name, type 41, its class the payload size.
    const std::size_t at = questionEnd;
    if (at + 5 <= packet.size() && packet[at] == '\0' && shortAt(packet, at + 1) == 41)
        return std::max<std::size_t>(512, std::size_t(shortAt(packet, at + 3)));
    return 512;
}

// One record whose name points at the question's name.
void putRecord(std::string &out, int type, const std::string &data)
{
    // A compression pointer to offset 12, which holds only because response() puts the question
    // directly behind the header.
    putShort(out, 0xC00C);
    putShort(out, type);
    putShort(out, 1); // IN
    putShort(out, 0);
    putShort(out, 300); // TTL
    putShort(out, int(data.size()));
    out += data;
}

} // namespace

TestDnsServer::TestDnsServer(const std::string &address, bool serveTcp)
{
    m_ipv6 = address.find(':') != std::string::npos;
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    // The port the system gives for UDP may be taken for TCP (a client's
    // port of another test running meanwhile): then another one is tried.
    for (int attempt = 0; attempt < 32 && m_socket < 0; ++attempt)
        listenOnce(address, serveTcp);
    if (m_socket < 0) {
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        return;
    }
    m_address = address;
    m_thread = std::thread([this] { serve(); });
}

void TestDnsServer::listenOnce(const std::string &address, bool serveTcp)
{
    const int fd = ::socket(m_ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    int bound = -1;
    m_port = 0;
    if (m_ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) == 1)
            bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t size = sizeof a;
        if (bound == 0 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
            m_port = ntohs(a.sin6_port);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1)
            bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t size = sizeof a;
        if (bound == 0 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
            m_port = ntohs(a.sin_port);
    }
    if (bound != 0 || m_port == 0) {
        ::close(fd);
        return;
    }
    if (serveTcp) {
        // TCP on the same address and port, for answers too long for UDP.
        const int tcp = ::socket(m_ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t size = sizeof a;
        if (tcp >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0
            && ::bind(tcp, reinterpret_cast<sockaddr *>(&a), size) == 0 && ::listen(tcp, 8) == 0) {
            m_tcpListen = tcp;
        } else {
            if (tcp >= 0)
                ::close(tcp);
            ::close(fd);
            return;
        }
    }
    m_socket = fd;
}

TestDnsServer::~TestDnsServer()
{
    if (m_socket < 0)
        return;
    // The byte makes poll() return in serve(). The join must come before the closes, or the thread
    // could still use the descriptors. Queries still held or delayed are never answered.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
    m_thread.join();
    ::close(m_socket);
    if (m_tcpListen >= 0)
        ::close(m_tcpListen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QString TestDnsServer::server() const
{
    // An IPv6 address goes in brackets, so that its own colons are not taken for the one before
    // the port.
    const QString address = QString::fromStdString(m_address);
    return m_ipv6 ? QStringLiteral("[%1]:%2").arg(address).arg(m_port)
                  : QStringLiteral("%1:%2").arg(address).arg(m_port);
}

void TestDnsServer::setAnswer(const std::string &name, Answer answer)
{
    // The name must be in lower case and without a final dot, as readQuestion() produces it, or
    // the lookup misses it. The script is read when a reply is built, so a change also affects
    // queries already held or delayed.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[name] = answer;
}

void TestDnsServer::setMxHosts(const std::string &name, const std::vector<std::string> &hosts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[name] = Answer::MxHosts;
    m_mxHosts[name] = hosts;
}

void TestDnsServer::setDefaultAnswer(Answer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = answer;
}

int TestDnsServer::queries(const std::string &name, int type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reads what has reached the socket but not yet the thread, so the count does not depend on
    // when the thread runs.
    takeQueries();
    const auto it = m_counts.find({name, type});
    return it == m_counts.end() ? 0 : it->second;
}

int TestDnsServer::queries(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    takeQueries();
    int n = 0;
    // Adds up the types, and UDP and TCP alike: a query repeated over TCP after a truncated answer
    // counts twice.
    for (const auto &[key, count] : m_counts) {
        if (key.first == name)
            n += count;
    }
    return n;
}

int TestDnsServer::totalQueries()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    takeQueries();
    return m_total;
}

int TestDnsServer::largestAnswer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    takeQueries();
    // The size before any truncation, so a long answer counts in full even when UDP carried only
    // its header and question.
    return m_largest;
}

void TestDnsServer::setHolding(bool hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Turning this off does not release the queries already held; answerHeld() does that. While it
    // is on, it takes precedence over the delay.
    m_holding = hold;
}

int TestDnsServer::held()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    takeQueries();
    return int(m_held.size());
}

void TestDnsServer::answerHeld()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // While holding is on, this adds queries still waiting in the socket to the held ones, so they
    // are answered in the same call.
    takeQueries();
    std::vector<Query> held;
    held.swap(m_held);
    for (const Query &q : held)
        answer(q);
}

void TestDnsServer::setDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Queries already waiting keep their due time.
    m_delayMs = ms;
}

void TestDnsServer::serve()
{
    int wait = -1;
    for (;;) {
        // Without TCP the third descriptor is negative, and poll() ignores such an entry.
        pollfd fds[3] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_tcpListen, POLLIN, 0}};
        if (::poll(fds, 3, wait) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        // Must stay ahead of the lock: serveTcpConnection() takes the same mutex itself and would
        // deadlock. The thread handles no UDP until the connection ends.
        if (fds[2].revents) {
            const int connection = ::accept4(m_tcpListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                serveTcpConnection(connection);
                ::close(connection);
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        takeQueries();
        // The delayed answers that are due, and the time until the next.
        const auto now = std::chrono::steady_clock::now();
        // The queue is in order of arrival and only its front is tested, so a query taken after
        // the delay was lowered still waits behind earlier ones.
        while (!m_delayed.empty() && m_delayed.front().first <= now) {
            const Query q = std::move(m_delayed.front().second);
            m_delayed.pop_front();
            answer(q);
        }
        // Rounded up, since a remainder of 0.4 ms cut to 0 would make poll() return at once, again
        // and again, until the answer is due. With nothing delayed, -1 waits without limit.
        wait = m_delayed.empty()
                ? -1
                : int(std::chrono::ceil<std::chrono::milliseconds>(m_delayed.front().first - now).count());
    }
}

void TestDnsServer::takeQueries()
{
    for (;;) {
        char buffer[4096];
        sockaddr_storage from{};
        // Set anew for each datagram, because recvfrom() overwrites it with the sender's actual
        // size.
        socklen_t fromSize = sizeof from;
        const ssize_t n
                = ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (n < 0)
            return;
        // The sender's address is kept as raw bytes, so one Query type serves both IPv4 and IPv6.
        Query q{std::string(buffer, std::size_t(n)),
                std::string(reinterpret_cast<const char *>(&from), std::size_t(fromSize))};
        std::string name;
        int type = 0;
        std::size_t end = 0;
        if (!readQuestion(q.packet, name, type, end))
            continue;
        // Counted before the answer is chosen, so names that are held, delayed or Silent show up
        // in the counts too.
        ++m_counts[{name, type}];
        ++m_total;
        if (m_holding)
            m_held.push_back(std::move(q));
        else if (m_delayMs > 0)
            m_delayed.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_delayMs),
                                   std::move(q));
        else
            answer(q);
    }
}

void TestDnsServer::answer(const Query &query)
{
    const std::string out = response(query.packet, false);
    // Nothing is sent for an empty response, which the asker sees as a server that does not reply.
    if (out.empty())
        return;
    ::sendto(m_socket, out.data(), out.size(), 0, reinterpret_cast<const sockaddr *>(query.from.data()),
             socklen_t(query.from.size()));
}

std::string TestDnsServer::response(const std::string &packet, bool overTcp)
{
    std::string name;
    int type = 0;
    std::size_t end = 0;
    if (!readQuestion(packet, name, type, end))
        return std::string();
    const auto it = m_answers.find(name);
    Answer kind = it == m_answers.end() ? m_default : it->second;
    // Only names without an entry of their own get here, so a scripted answer for a mail host
    // wins.
    if (it == m_answers.end()) {
        // The mail servers an Mx or LargeMx answer names: mail.NAME, and the
        // hosts under it.
        for (std::size_t at = name.find("mail."); at != std::string::npos; at = name.find("mail.", at + 1)) {
            // The match must start a label: mail.a.org and m10.mail.a.org lead to the owner a.org,
            // while xmail.org is passed over.
            if (at != 0 && name[at - 1] != '.')
                continue;
            const auto owner = m_answers.find(name.substr(at + 5));
            const Answer ownerKind = owner == m_answers.end() ? m_default : owner->second;
            if (ownerKind == Answer::Mx || ownerKind == Answer::LargeMx || ownerKind == Answer::Truncated)
                kind = Answer::AOnly;
        }
    }
    if (kind == Answer::Silent)
        return std::string();
    // The retry over TCP gets the real MX record; over UDP the kind stays and leads to the cut
    // reply below.
    if (kind == Answer::Truncated && overTcp)
        kind = Answer::Mx;
    int rcode = 0;
    std::vector<std::string> records; // rdata of the answer records, of the asked type
    int recordType = type;
    switch (kind) {
    case Answer::Mx:
        // Preference 10, then the label mail and a pointer to the question's name, giving
        // mail.NAME. The length is passed because the data starts with a zero byte. Other types
        // get a successful reply without records.
        if (type == kMx)
            records.push_back(std::string("\0\x0A\x04mail\xC0\x0C", 9));
        break;
    case Answer::AOnly:
        if (type == kA)
            records.push_back(std::string("\xC0\x00\x02\x01", 4));
        break;
    case Answer::LargeMx:
        if (type == kMx) {
            // Long enough to pass 512 bytes: for a.org each record takes 70 bytes, so the reply is
            // 23 + 13 * 70 = 933 and is cut unless the asker announced more room.
            for (int i = 0; i < 13; ++i)
                records.push_back(
                        mxData(10 + i, "m" + std::to_string(10 + i) + std::string(40, 'x') + ".mail." + name));
        }
        break;
    case Answer::MxHosts:
        if (type == kMx) {
            // Preferences rise by 10 in list order, so the first host is the most preferred.
            int preference = 10;
            for (const std::string &host : m_mxHosts[name]) {
                records.push_back(mxData(preference, host));
                preference += 10;
            }
        }
        break;
    case Answer::Truncated:
        break;
    case Answer::AaaaOnly:
        if (type == kAaaa)
            records.push_back(std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
        break;
    case Answer::NullMx:
        // Preference 0 and the root name as host: the domain takes no mail.
        if (type == kMx)
            records.push_back(std::string("\0\0\0", 3));
        break;
    case Answer::CnameLoop:
        // Whatever type was asked, the reply is a CNAME (type 5) that points back at the
        // question's own name.
        recordType = 5;
        records.push_back(std::string("\xC0\x0C", 2));
        break;
    case Answer::NxDomain:
        rcode = 3;
        break;
    case Answer::ServFail:
        rcode = 2;
        break;
    case Answer::Refused:
        rcode = 5;
        break;
    case Answer::NoRecords:
    case Answer::Silent:
        break;
    }
    std::string out;
    out += packet.substr(0, 2); // id
    const int flags = shortAt(packet, 2);
    // A query with flags 0x0100 and an rcode of 3 gives 0x8183.
    const int header = 0x8000 | (flags & 0x7900) | 0x0080 | rcode; // response, opcode and RD kept, RA
    putShort(out, header);
    putShort(out, 1);
    putShort(out, int(records.size()));
    putShort(out, 0);
    putShort(out, 0);
    // Copied as it was sent, so the asker gets its own spelling of the name back, upper case
    // included.
    out += packet.substr(12, end - 12);
    for (const std::string &data : records)
        putRecord(out, recordType, data);
    m_largest = std::max(m_largest, int(out.size()));
    if (!overTcp && (kind == Answer::Truncated || out.size() > udpLimit(packet, end))) {
        // The header and the question only, marked truncated (TC).
        out.resize(12 + (end - 12));
        // Byte 2 is the high half of the flags, so 0x81 becomes 0x83. The answer count in bytes 6
        // and 7 must drop to zero because the records were cut off.
        out[2] = char(((header | 0x0200) >> 8) & 0xFF);
        out[6] = out[7] = 0;
    }
    return out;
}

void TestDnsServer::serveTcpConnection(int connection)
{
    // Queries as two bytes of length and the message, answered in turn
    // until the asker closes the connection or leaves it idle.
    std::string buffer;
    for (;;) {
        pollfd fd{connection, POLLIN, 0};
        if (::poll(&fd, 1, 300) <= 0)
            break;
        char chunk[4096];
        const ssize_t n = ::read(connection, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffer.append(chunk, std::size_t(n));
        // One read may bring part of a message or several, so only complete ones are taken. A
        // length of 29 waits until 31 bytes are there.
        while (buffer.size() >= 2 && buffer.size() >= 2 + std::size_t(shortAt(buffer, 0))) {
            const std::string packet = buffer.substr(2, std::size_t(shortAt(buffer, 0)));
            buffer.erase(0, 2 + packet.size());
            std::string out;
            {
                // Held only while the reply is built, so a slow asker does not block the test's
                // own calls during the write. Holding and delay do not apply to TCP.
                std::lock_guard<std::mutex> lock(m_mutex);
                std::string name;
                int type = 0;
                std::size_t end = 0;
                if (!readQuestion(packet, name, type, end))
                    continue;
                ++m_counts[{name, type}];
                ++m_total;
                out = response(packet, true);
            }
            if (out.empty())
                continue;
            std::string framed;
            putShort(framed, int(out.size()));
            framed += out;
            if (::write(connection, framed.data(), framed.size()) != ssize_t(framed.size()))
                return;
        }
    }
}
