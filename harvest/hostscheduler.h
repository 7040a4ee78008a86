#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace gleanwell {

// The hosts of a harvest and their queues: one request on the way to a host
// at a time, an optional pause after each, and among the hosts that may
// take one, the request first in order goes first. A host has a slot while
// something holds it (a page bound for it, a connection kept to it) or a
// request is queued, on the way or resting; then the slot is freed and used
// again, so the slots are bounded by what a run holds, not by its list.
//
//     int host = scheduler.hold(key); // for a page bound to it
//     scheduler.queue(host, order, request);
//     while (auto next = scheduler.next()) { scheduler.take(next->host); ... }
//     scheduler.done(host); // the request has ended; hostFree() after the pause
//     scheduler.release(host); // the page no longer needs it
class HostScheduler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostScheduler)
public:
    explicit HostScheduler(QObject *parent = nullptr) : QObject(parent) { }

    // A pause between the end of one request to a host and the start of the
    // next one to it; 0: none.
    void setDelay(int milliseconds) { m_delayMs = qMax(0, milliseconds); }
    int delay() const { return m_delayMs; }

    // The slot of the host of key, held once more. An empty key (a request
    // that cannot be made) has a slot of its own.
    int hold(const QString &key);
    void hold(int host) { ++m_slots[std::size_t(host)].holds; }
    void release(int host);

    // Waits on the host's queue, by order (then by request).
    void queue(int host, qint64 order, qsizetype request);
    // Moves a request still waiting on the host's queue to another place.
    void requeue(int host, qint64 from, qint64 to, qsizetype request);
    struct Next
    {
        int host = -1;
        qsizetype request = -1;
        qint64 order = 0;
    };
    // The request that goes next: the first in order of those on the
    // queues of the hosts with none on the way.
    std::optional<Next> next() const;
    // Takes next()'s request off the host's queue: it is on the way.
    void take(int host);
    // Whether more requests wait on the host's queue.
    bool hasQueued(int host) const { return !m_slots[std::size_t(host)].queue.empty(); }
    // The order of the first request waiting on the host's queue; none: the largest there is.
    qint64 firstQueued(int host) const
    {
        const auto &queue = m_slots[std::size_t(host)].queue;
        return queue.empty() ? std::numeric_limits<qint64>::max() : queue.begin()->first;
    }
    // The host's request has ended: it takes the next after the pause, or
    // after restMs when that is longer.
    void done(int host, int restMs = 0);

    // Drops every host and request (for a new run); a pause still to end
    // is forgotten.
    void clear();

signals:
    // A host's pause has ended: it may take its next request.
    void hostFree();

private:
    enum class State { Idle, Busy, Resting };
    struct Slot
    {
        QString key;
        int holds = 0;
        State state = State::Idle;
        std::set<std::pair<qint64, qsizetype>> queue;
    };
    void rested(int host);
    void freeIfUnused(int host);

    std::vector<Slot> m_slots;
    std::vector<int> m_free;
    QHash<QString, int> m_index;
    std::set<std::pair<qint64, int>> m_ready; // (first queued order, host) of idle hosts
    int m_delayMs = 0;
    quint64 m_generation = 0; // counts clear(), so a pause of a run gone is known
};

} // namespace gleanwell
