/*
 * Registers a route on a test HTTP server that answers 200 only to the right credentials and
 * otherwise 401 with a challenge. Each request first has its Authorization value stored, then
 * checked by accepts(), which for Digest recomputes the response from the fixed realm and nonce.
 * The route keeps a pointer to the page object, so that object must outlive any request to the
 * path.
 */
#pragma once

#include "testhttpserver.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCryptographicHash>
#include <QRegularExpression>

#include <mutex>
#include <string>

namespace loginpage {

inline QByteArray md5(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// A value of a header line ("Authorization: Digest a=\"1\", b=2"): the part
// after name= up to the next quote or comma.
inline QByteArray field(const QByteArray &header, const QByteArray &name)
{
    // The leading space or comma keeps a search for nonce from matching inside cnonce. An absent
    // field gives an empty value.
    const QRegularExpression re(QString::fromLatin1("[ ,]" + name + "=\"?([^\",]*)"));
    return re.match(QString::fromLatin1(header)).captured(1).toLatin1();
}

// A page behind a login ("user", "pass word") that asks for it with Basic
// or Digest, and notes every Authorization header it was sent.
class LoginPage
{
public:
    LoginPage(TestHttpServer &server, const std::string &path, const QByteArray &method) : m_method(method)
    {
        server.route(path, [this, path](const std::string &, TestHttpServer::Connection &c) {
            const QByteArray request = QByteArray::fromStdString(c.request);
            QByteArray authorization;
            for (const QByteArray &line : request.split('\n')) {
                if (line.toLower().startsWith("authorization:"))
                    authorization = line.mid(14).trimmed();
            }
            {
                // Stored before the reply goes out, so a client that has its answer already finds
                // its request in sent(). A request without the header adds an empty entry.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sent << authorization;
            }
            if (accepts(authorization, QByteArray::fromStdString(path))) {
                c.send(TestHttpServer::response(200, "<p>inside@login.org</p>\n"));
                return;
            }
            // Any method other than "Basic" is treated as Digest, here and in accepts().
            const std::string challenge = m_method == "Basic"
                    ? "WWW-Authenticate: Basic realm=\"shop\"\r\n"
                    : "WWW-Authenticate: Digest realm=\"shop\", nonce=\"n0nce\", qop=\"auth\"\r\n";
            c.send("HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\nContent-Length: 9\r\n"
                   "Connection: close\r\n"
                   + challenge + "\r\nwho's in?");
        });
    }
    QByteArrayList sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

private:
    bool accepts(const QByteArray &authorization, const QByteArray &path) const
    {
        if (m_method == "Basic")
            return authorization == "Basic " + QByteArray("user:pass word").toBase64();
        if (!authorization.startsWith("Digest "))
            return false;
        const QByteArray ha1 = md5("user:shop:pass word");
        // The path hashed is the route's own, not the uri field the client sent.
        const QByteArray ha2 = md5("GET:" + path);
        const QByteArray expected = md5(ha1 + ":n0nce:" + field(authorization, "nc") + ":"
                                        + field(authorization, "cnonce") + ":auth:" + ha2);
        return field(authorization, "username") == "user" && field(authorization, "response") == expected;
    }

    QByteArray m_method;
    std::mutex m_mutex;
    QByteArrayList m_sent;
};

} // namespace loginpage

using loginpage::LoginPage;
