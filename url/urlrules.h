#pragma once

#include <QString>
#include <QUrl>

// How the program names the places an address leads to: which host a
// request counts under, which server a login or a robots.txt belongs to,
// which pages are one site, and how an address is shown. Used by the
// harvest and by the network alike; depends on neither.
namespace gleanwell::urlrules {

// The host a URL counts under for "one request a host at a time": one
// spelling for each host ("Example.ORG.", an international name in either
// form, "localhost" and 127.0.0.1, a mapped IPv4 address); empty when the
// URL is not http or https or has no host.
QString hostKey(const QString &url);

// The server a URL's request goes to: scheme, host name and port
// ("http://example.org:80"). A login and a robots.txt belong to one. The
// name is spelled in one way but not resolved: "localhost" and 127.0.0.1
// are two. Empty when the URL has no host.
QString origin(const QUrl &url);

// The site of a URL, for "a page of the same site": the host key without a
// leading "www.", and the port when one is written that is not its
// scheme's own (http and https of one host are one site; another port of it
// may be another server). Empty when the URL has no host key.
QString site(const QUrl &url);
bool sameSite(const QUrl &page, const QUrl &link);

// One spelling of an address for "this page was already had": no login, no
// fragment, the host as hostKey() spells it.
QString visitKey(const QString &url);

// The robots.txt that rules a URL's page, and the path and query its rules
// are matched against.
QString robotsUrl(const QUrl &url);
QString robotsPath(const QString &url);

// The most bytes an address may have: what libcurl takes, and well under
// the megabyte it allows a whole request, headers included.
constexpr qsizetype kMaxUrlBytes = 256 * 1024;

// Why a request redirected from `from` to `to` may not be made, or empty:
// only http and https, never from https down to http, no address longer
// than kMaxUrlBytes. Every redirect is judged by it, whoever follows it.
QString redirectRefusal(const QUrl &from, const QUrl &to);

// The scheme a text begins with, in lower case: a letter, then letters,
// digits, "+", "-" or ".", then "://" ("ftp", "file"); or "mailto", "file",
// "data" or "javascript" before a colon. Empty when it has none: "host:8080/x"
// is a host and a port.
QString schemeOf(const QString &text);

// The address as written, without the password of a "user:password@" in it
// (the user name stays): how every address is printed, shown or saved.
QString withoutPassword(const QString &url);
// The address as a row or a message names it: without its password, and a
// NUL character (which no address may hold) written as "%00".
QString shown(const QString &url);

} // namespace gleanwell::urlrules
