#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>

namespace gleanwell::contactpages {

// At most this many pages are visited for one page of the list.
constexpr int kPerPage = 3;

// Whether a link's path or text names a contact page: a word of the table
// (contact, Kontakt, Impressum, about, über uns, ...) at the start of a word.
bool namesContactPage(const QString &path, const QString &text);

// The same-site contact links of a page fed to it in pieces of any size as
// they arrive, absolute, each once, in page order, at most `most` of them.
// pageUrl is where the page came from (after redirects): relative links are
// resolved against it or against the page's <base>.
class LinkFinder final
{
public:
    LinkFinder(const QUrl &pageUrl, int most);
    ~LinkFinder();
    LinkFinder(const LinkFinder &) = delete;
    LinkFinder &operator=(const LinkFinder &) = delete;

    void feed(const char *data, std::size_t size);
    // The end of the page: the links found.
    QStringList finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The same-site contact links of a downloaded page, absolute, each once, in
// page order, at most `most` of them. pageUrl is where the page came from
// (after redirects): relative links are resolved against it or against the
// page's <base>. The page is read a piece at a time; `stop` is asked now
// and then.
QStringList find(const QString &pagePath, const QUrl &pageUrl, int most,
                 const std::function<bool()> &stop = std::function<bool()>());

} // namespace gleanwell::contactpages
