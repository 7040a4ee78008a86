#pragma once

#include "robotsrules.h"

#include <QHash>
#include <QString>

#include <deque>
#include <unordered_map>
#include <vector>

namespace gleanwell {

// Whether a request of a harvest may be made, decided before it is queued
// on its host. Every request passes here: the first one of a page, each
// redirect hop (a request of its own), and robots.txt. A hop stays on http
// or https and never goes from https down to http, and a page follows at
// most kMaxHops of them. A contact page stays on its site (the host with or
// without "www.", and the same port) and is made only when the robots.txt
// of the server it goes to allows it; that robots.txt is asked for first,
// and the contact page waits for it.
//
//     RequestGate gate;
//     switch (gate.admit(request).verdict) { ... } // queue, fail, fetch robots.txt
//     for (qsizetype page : gate.robotsKnown(origin, rules)) ... // admit again
class RequestGate final
{
public:
    static constexpr int kMaxHops = 20;
    // Sites whose robots.txt is kept once known; the oldest are forgotten.
    static constexpr std::size_t kKnownOrigins = 1024;

    struct Request
    {
        qsizetype page = -1;
        QString url; // where the request goes
        QString from; // the request it was redirected from; empty for a page's first
        int hops = 0; // redirects followed to get here
        // A contact page, and the address whose site it stays on: where its
        // page of the list came from.
        bool contact = false;
        QString listedUrl;
    };
    enum class Verdict {
        Admit, // queue it
        Refuse, // the page fails with the reason
        Skip, // a contact link robots.txt disallows: not visited, no outcome
        Wait, // until robotsKnown() names it
        FetchRobots, // Wait, and fetch robotsUrl (of origin) first
    };
    struct Decision
    {
        Verdict verdict = Verdict::Admit;
        QString reason; // for Refuse
        QString robotsUrl; // for FetchRobots
        int origin = -1; // for FetchRobots and Wait: robotsKnown()'s
    };

    Decision admit(const Request &request);
    // The robots.txt of origin is known: the pages that waited for it, to
    // be admitted again, in the order they came.
    std::vector<qsizetype> robotsKnown(int origin, RobotsRules rules);
    // For a new run.
    void clear();

private:
    struct Origin
    {
        enum class State { Fetching, Known } state = State::Fetching;
        RobotsRules rules;
        std::vector<qsizetype> waiting;
        QString key;
    };

    QHash<QString, int> m_originIndex;
    std::unordered_map<int, Origin> m_origins;
    int m_nextOrigin = 0;
    std::deque<int> m_knownOrigins; // oldest first
};

} // namespace gleanwell
