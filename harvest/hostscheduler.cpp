#include "hostscheduler.h"

#include <QTimer>

namespace gleanwell {

int HostScheduler::hold(const QString &key)
{
    if (!key.isEmpty()) {
        if (const auto known = m_index.constFind(key); known != m_index.cend()) {
            ++m_slots[std::size_t(known.value())].holds;
            return known.value();
        }
    }
    int host = -1;
    if (!m_free.empty()) {
        host = m_free.back();
        m_free.pop_back();
    } else {
        host = int(m_slots.size());
        m_slots.emplace_back();
    }
    Slot &slot = m_slots[std::size_t(host)];
    slot.key = key;
    slot.holds = 1;
    slot.state = State::Idle;
    if (!key.isEmpty())
        m_index.insert(key, host);
    return host;
}

void HostScheduler::release(int host)
{
    --m_slots[std::size_t(host)].holds;
    freeIfUnused(host);
}

void HostScheduler::freeIfUnused(int host)
{
    Slot &slot = m_slots[std::size_t(host)];
    if (slot.holds > 0 || slot.state != State::Idle || !slot.queue.empty())
        return;
    if (!slot.key.isEmpty())
        m_index.remove(slot.key);
    slot.key = QString();
    m_free.push_back(host);
}

void HostScheduler::queue(int host, qint64 order, qsizetype request)
{
    Slot &slot = m_slots[std::size_t(host)];
    const bool idle = slot.state == State::Idle;
    if (idle && !slot.queue.empty())
        m_ready.erase({slot.queue.begin()->first, host});
    slot.queue.insert({order, request});
    if (idle)
        m_ready.insert({slot.queue.begin()->first, host});
}

void HostScheduler::requeue(int host, qint64 from, qint64 to, qsizetype request)
{
    Slot &slot = m_slots[std::size_t(host)];
    const bool idle = slot.state == State::Idle;
    if (idle)
        m_ready.erase({slot.queue.begin()->first, host});
    slot.queue.erase({from, request});
    slot.queue.insert({to, request});
    if (idle)
        m_ready.insert({slot.queue.begin()->first, host});
}

std::optional<HostScheduler::Next> HostScheduler::next() const
{
    if (m_ready.empty())
        return std::nullopt;
    const int host = m_ready.begin()->second;
    const auto &[order, request] = *m_slots[std::size_t(host)].queue.begin();
    return Next{host, request, order};
}

void HostScheduler::take(int host)
{
    Slot &slot = m_slots[std::size_t(host)];
    m_ready.erase({slot.queue.begin()->first, host});
    slot.queue.erase(slot.queue.begin());
    slot.state = State::Busy;
}

void HostScheduler::done(int host, int restMs)
{
    const int rest = qMax(m_delayMs, restMs);
    if (rest <= 0) {
        rested(host);
        return;
    }
    m_slots[std::size_t(host)].state = State::Resting;
    const quint64 generation = m_generation;
    QTimer::singleShot(rest, Qt::PreciseTimer, this, [this, generation, host] {
        if (generation != m_generation)
            return;
        rested(host);
        emit hostFree();
    });
}

void HostScheduler::rested(int host)
{
    Slot &slot = m_slots[std::size_t(host)];
    slot.state = State::Idle;
    if (!slot.queue.empty())
        m_ready.insert({slot.queue.begin()->first, host});
    else
        freeIfUnused(host);
}

void HostScheduler::clear()
{
    ++m_generation;
    m_slots = {};
    m_free = {};
    m_index.clear();
    m_ready.clear();
}

} // namespace gleanwell
