#include "requestgate.h"

#include "url/urlrules.h"

#include <QUrl>

namespace gleanwell {

RequestGate::Decision RequestGate::admit(const Request &request)
{
    Decision decision;
    const QUrl url(request.url, QUrl::TolerantMode);
    const bool hop = !request.from.isEmpty();
    const auto refuse = [&decision](QString reason) {
        decision.verdict = Verdict::Refuse;
        decision.reason = std::move(reason);
        return decision;
    };
    if (hop) {
        if (request.hops > kMaxHops)
            return refuse(QStringLiteral("Too many redirects"));
        if (QString refused = urlrules::redirectRefusal(QUrl(request.from, QUrl::TolerantMode), url);
            !refused.isEmpty())
            return refuse(std::move(refused));
    }
    if (!request.contact)
        return decision;
    // A link was found on the page's own site; a hop that leaves it is not
    // followed.
    if (!urlrules::sameSite(QUrl(request.listedUrl, QUrl::TolerantMode), url))
        return refuse(
                QStringLiteral("redirected to another site (%1), not followed").arg(urlrules::shown(request.url)));

    const QString key = urlrules::origin(url);
    int index = m_originIndex.value(key, -1);
    if (index < 0) {
        index = m_nextOrigin++;
        m_originIndex.insert(key, index);
        Origin &origin = m_origins[index];
        origin.key = key;
        origin.waiting.push_back(request.page);
        decision.verdict = Verdict::FetchRobots;
        decision.robotsUrl = urlrules::robotsUrl(url);
        decision.origin = index;
        return decision;
    }
    Origin &origin = m_origins.at(index);
    if (origin.state == Origin::State::Fetching) {
        origin.waiting.push_back(request.page);
        decision.verdict = Verdict::Wait;
        decision.origin = index;
        return decision;
    }
    if (origin.rules.allows(urlrules::robotsPath(request.url)))
        return decision;
    if (!hop) {
        decision.verdict = Verdict::Skip;
        return decision;
    }
    if (origin.rules.unread())
        return refuse(QStringLiteral("redirected to %1, whose robots.txt could not be read: nothing there is visited")
                              .arg(urlrules::shown(request.url)));
    return refuse(QStringLiteral("redirected to %1, which robots.txt disallows").arg(urlrules::shown(request.url)));
}

std::vector<qsizetype> RequestGate::robotsKnown(int index, RobotsRules rules)
{
    const auto found = m_origins.find(index);
    if (found == m_origins.end())
        return {};
    Origin &origin = found->second;
    origin.state = Origin::State::Known;
    origin.rules = std::move(rules);
    std::vector<qsizetype> waiting = std::exchange(origin.waiting, {});
    // The oldest sites are forgotten: a page of one of them asks for its
    // robots.txt again.
    m_knownOrigins.push_back(index);
    while (m_knownOrigins.size() > kKnownOrigins) {
        const auto oldest = m_origins.find(m_knownOrigins.front());
        m_knownOrigins.pop_front();
        m_originIndex.remove(oldest->second.key);
        m_origins.erase(oldest);
    }
    return waiting;
}

void RequestGate::clear()
{
    m_originIndex.clear();
    m_origins = {};
    m_knownOrigins = {};
    m_nextOrigin = 0;
}

} // namespace gleanwell
