#pragma once

#include <QString>
#include <QStringList>

namespace gleanwell {

class RunState;
class Toolkit;

// What one page yielded.
struct PageScan
{
    QStringList addresses; // in page order
    QString failure; // not empty: the page could not be had, and why
    bool stopped = false; // a stop was seen: no failed-page row, the page is not done
};

// Reads one downloaded page and finds its address words. Runs for every
// completed download attempt; the run driver puts what it found into the
// lists.
class PageScanner final
{
public:
    static constexpr const char *kPlaceholder = "qivrel";

    PageScanner(const RunState &state, Toolkit &toolkit);

    // pageUsable false: the page file on disk is left over from an earlier
    // page (it could not be removed), so it counts as missing. `failure`
    // says why the download failed, for the failed-URL list.
    PageScan scan(const QString &pagePath, bool pageUsable = true, const QString &failure = QString());

private:
    const RunState &m_state;
    Toolkit &m_toolkit;
};

} // namespace gleanwell
