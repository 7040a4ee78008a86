// The link reader keeps its bounds whatever the page, and reads the same
// links whatever pieces the page comes in; robots.txt rules read from any
// bytes answer for any path, and a path's own spelling as a rule matches it.
#include "pages/linkreader.h"
#include "harvest/robotsrules.h"

#include <QStringList>

#include <cstdlib>

namespace {

QStringList linksOf(const QByteArray &page, qsizetype piece)
{
    QStringList links;
    gleanwell::LinkReader reader([&links](const gleanwell::PageLink &link) {
        // Decoding never makes text longer than its bytes.
        if (link.href.size() > gleanwell::LinkReader::kMaxHref || link.text.size() > gleanwell::LinkReader::kMaxText)
            std::abort();
        links << link.href << link.text;
        return true;
    });
    for (qsizetype at = 0; at < page.size(); at += piece)
        reader.feed(page.constData() + at, std::size_t(qMin(piece, page.size() - at)));
    reader.finish();
    return links;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace gleanwell;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList whole = linksOf(bytes, qMax<qsizetype>(1, bytes.size()));
    if (linksOf(bytes, 1) != whole || linksOf(bytes, 7) != whole)
        std::abort();
    LinkReader::decode(bytes, true);
    LinkReader::decode(bytes, false);

    // The first line is a path, the rest robots.txt.
    const qsizetype lineEnd = bytes.indexOf('\n');
    const QByteArray path = lineEnd < 0 ? bytes : bytes.left(lineEnd);
    const QByteArray robots = lineEnd < 0 ? QByteArray() : bytes.mid(lineEnd + 1);
    const QString pathText = QString::fromUtf8(path);
    RobotsRules::parse(robots, QStringLiteral("Gleanwell")).allows(pathText);
    // A path's own spelling, as a rule, disallows it.
    const QByteArray own = QByteArray::fromStdString(RobotsRules::normalized(pathText.toUtf8(), false));
    if (own.startsWith('/') && !own.contains('#')
        && RobotsRules::parse("User-agent: *\nDisallow: " + own + "\n", QStringLiteral("Gleanwell")).allows(pathText))
        std::abort();
    return 0;
}
