#pragma once

#include <QString>

namespace gleanwell {

class RunState;
class Toolkit;

// Turns one downloaded page into rows of the result lists: an address row in
// both lists for every address word, in page order, or one failed-page row
// when the page has none. Runs for every completed download attempt.
class PageScanner final
{
public:
    static constexpr const char *kPlaceholder = "qivrel";

    PageScanner(RunState &state, Toolkit &toolkit);

    // pageUsable false: the page file on disk is left over from an earlier
    // page (it could not be removed), so it counts as missing. `failure`
    // says why the download failed, for the failed-URL list.
    void scanPage(const QString &pagePath, const QString &url, bool pageUsable = true,
                  const QString &failure = QString());

private:
    RunState &m_state;
    Toolkit &m_toolkit;
};

} // namespace gleanwell
