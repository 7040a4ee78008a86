#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>

namespace gleanwell {

// One <a href> of a page: its address as written (character references
// decoded) and its text, with runs of white space made one space.
struct PageLink
{
    QString href;
    QString text;
};

// Reads the links of an HTML page fed to it in pieces of any size, in one
// pass over the bytes, keeping at most a few kilobytes whatever the page
// holds: tags of any length, any number of attributes, a quote never
// closed. It reads the page as a browser's tokenizer does as far as links
// go: comments, <script>, <style> and the like hide what is in them; an <a>
// ends at </a>, at the next <a> or at the end of the page; the first
// href of a tag counts.
class LinkReader
{
public:
    // An href longer than this is dropped; link text past this is ignored.
    static constexpr int kMaxHref = 4096;
    static constexpr int kMaxText = 1024;

    // Takes each link as it ends, in page order; false: no more are wanted.
    using Sink = std::function<bool(const PageLink &link)>;

    explicit LinkReader(Sink sink) : m_sink(std::move(sink)) { }

    void feed(const char *data, std::size_t size);
    // The end of the page: a link still open ends here.
    void finish();
    // The sink wanted no more links.
    bool stopped() const { return m_stopped; }
    // The href of the page's first <base>, decoded; empty if none came yet.
    const QString &baseHref() const { return m_base; }

    // Text as a browser shows it: UTF-8 when it is valid UTF-8 (Latin-1
    // otherwise), numeric and named character references decoded. In an
    // attribute a reference without its ";" that runs on into a letter,
    // a digit or "=" stays as written.
    static QString decode(const QByteArray &bytes, bool attribute);

private:
    enum class State {
        Data,
        TagOpen,
        EndTagOpen,
        TagName,
        BeforeAttributeName,
        AttributeName,
        AfterAttributeName,
        BeforeAttributeValue,
        ValueDoubleQuoted,
        ValueSingleQuoted,
        ValueUnquoted,
        MarkupOpen,
        MarkupDash,
        CommentStart,
        CommentStartDash,
        Comment,
        BogusComment,
        RawText,
    };

    void step(char c);
    void beginTag(char c, bool endTag);
    void attributeEnded();
    void tagEnded();
    void openLink();
    void closeLink();
    void addText(char c);

    Sink m_sink;
    State m_state = State::Data;
    bool m_stopped = false;

    // The tag being read.
    QByteArray m_tagName; // lower case, at most a few letters kept
    bool m_tagNameLong = false;
    bool m_endTag = false;
    QByteArray m_attributeName;
    bool m_attributeNameLong = false;
    bool m_capturing = false; // this value is the tag's href
    bool m_haveHref = false;
    bool m_hrefLong = false;
    QByteArray m_href;

    // Inside <script> and the like: how much of "</name" has been seen.
    QByteArray m_rawEnd;
    int m_rawMatched = 0;
    int m_commentDashes = 0;

    // The link being read.
    bool m_inLink = false;
    QByteArray m_linkHref;
    QByteArray m_linkText;
    QString m_base;
    bool m_baseSeen = false;
};

} // namespace gleanwell
