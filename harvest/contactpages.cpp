#include "contactpages.h"

#include "pages/linkreader.h"

#include "url/urlrules.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <utility>

namespace gleanwell::contactpages {

namespace {

// The words that name a contact page, in the main languages, written as
// they are compared: lower case, one space between words. Each matches at
// the start of a word of a path or link text ("contact" in "/contact-us",
// "Kontaktformular", "Nous contacter").
const char16_t *const kContactWords[] = {
        u"contact",       u"contato",       u"contatti",       u"contattaci",       u"kontakt",
        u"impressum",     u"imprint",       u"legal",          u"mentions légales", u"mentions legales",
        u"aviso legal",   u"about",         u"über uns",       u"ueber uns",        u"uber uns",
        u"team",          u"à propos",      u"a propos",       u"qui sommes nous",  u"chi siamo",
        u"quiénes somos", u"quienes somos", u"sobre nosotros", u"over ons",         u"colofon",
        u"om oss",        u"yhteystiedot",  u"kapcsolat",      u"iletişim",         u"iletisim",
};

constexpr qint64 kReadPiece = 64 * 1024;

// Letters and digits in lower case, every other run one space, with a
// space in front: " ueber uns html".
QString words(const QString &text)
{
    QString out(1, u' ');
    out.reserve(text.size() + 1);
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            out += c.toLower();
        else if (!out.endsWith(u' '))
            out += u' ';
    }
    return out;
}

bool holdsContactWord(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Each word with the space that starts it, made once.
    static const QStringList needles = [] {
        QStringList list;
        for (const char16_t *word : kContactWords)
            list << u' ' + QString::fromUtf16(word);
        return list;
    }();
    const QString haystack = words(text);
    return std::any_of(needles.cbegin(), needles.cend(),
                       [&haystack](const QString &needle) { return haystack.contains(needle); });
}

} // namespace

bool namesContactPage(const QString &path, const QString &text)
{
    return holdsContactWord(path) || holdsContactWord(text);
}

struct LinkFinder::State
{
    State(const QUrl &pageUrl, int most)
        : pageUrl(pageUrl),
          most(most),
          base(pageUrl),
          seen{urlrules::visitKey(pageUrl.toString(QUrl::FullyEncoded))},
          reader([this](const PageLink &link) { return take(link); })
    { }

    bool take(const PageLink &link)
    {
        if (!baseTaken && !reader.baseHref().isEmpty()) {
            baseTaken = true;
            const QUrl declared = pageUrl.resolved(QUrl(reader.baseHref(), QUrl::TolerantMode));
            if (declared.isValid())
                base = declared;
        }
        // Most links name no contact page: they are let go before they are parsed.
        if (link.href.isEmpty() || !namesContactPage(QUrl::fromPercentEncoding(link.href.toUtf8()), link.text))
            return true;
        const QUrl target = base.resolved(QUrl(link.href, QUrl::TolerantMode)).adjusted(QUrl::RemoveFragment);
        if (!target.isValid() || target.host().isEmpty() || !urlrules::sameSite(pageUrl, target)
            || !namesContactPage(target.path(QUrl::FullyDecoded), link.text))
            return true;
        const QString address = target.toString(QUrl::FullyEncoded);
        const QString key = urlrules::visitKey(address);
        if (seen.contains(key))
            return true;
        seen.insert(key);
        found << address;
        return found.size() < most;
    }

    const QUrl pageUrl;
    const int most;
    QUrl base;
    bool baseTaken = false;
    QSet<QString> seen;
    QStringList found;
    LinkReader reader;
};

LinkFinder::LinkFinder(const QUrl &pageUrl, int most) : m_state(std::make_unique<State>(pageUrl, most)) { }

LinkFinder::~LinkFinder() = default;

void LinkFinder::feed(const char *data, std::size_t size)
{
    if (m_state->most > 0 && !m_state->reader.stopped())
        m_state->reader.feed(data, size);
}

QStringList LinkFinder::finish()
{
    if (m_state->most > 0 && !m_state->reader.stopped())
        m_state->reader.finish();
    return std::exchange(m_state->found, QStringList());
}

QStringList find(const QString &pagePath, const QUrl &pageUrl, int most, const std::function<bool()> &stop)
{
    LinkFinder finder(pageUrl, most);
    QFile file(pagePath);
    if (most <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray piece(kReadPiece, Qt::Uninitialized);
    for (int pieces = 1;; ++pieces) {
        if (stop && pieces % 64 == 0 && stop())
            return finder.finish();
        const qint64 got = file.read(piece.data(), kReadPiece);
        if (got <= 0)
            break;
        finder.feed(piece.constData(), std::size_t(got));
    }
    return finder.finish();
}

} // namespace gleanwell::contactpages
