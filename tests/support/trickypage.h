#pragma once

#include <QByteArray>

// A page where a piece boundary could change the words: a byte-order mark,
// entities, "&nbsp" with and without its ";", "mailto", "http", "href",
// multi-byte UTF-8 and Latin-1 characters, CR, LF and CR LF line ends,
// quotes, and a last word with no space after it.
inline QByteArray trickyPage()
{
    return QByteArrayLiteral(
            "\xEF\xBB\xBF<p>Write to <a href=\"mailto:info@example.org\">info@example.org</a>&nbsp;or"
            "&nbspsales@example.org\r\n"
            "j\xC3\xBCrgen@m\xC3\xBCller.de, \"quoted@example.com\" \xE4\xB8\xAD\xE6\x96\x87@example.cn\r"
            "http://user@host.example/x?y=z%40w\n"
            "a&amp;b@example.net &#64;not@example.org x@y\r\n"
            "hrefmailto:deep@example.com! sq'q@a.b;c@d.e^f@g.h\\i@j.k httpx@y.z&nbsp\n"
            "latin\xE9@example.fr \r\n\r\nlast@word.org");
}
