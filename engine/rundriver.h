#pragma once

#include "pagescanner.h"

#include "download/pagedownloader.h"

#include <QObject>
#include <QString>

namespace gleanwell {

class RunState;
class Toolkit;

// Carries out a harvest: a URL-list run, one page after another, or a
// single address. Starts each download through the page downloader, lets
// the page scanner handle each completed page, keeps the progress panel up
// to date and waits, without spinning, until the page is done or the user
// has cancelled.
class RunDriver final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunDriver)
public:
    static constexpr const char *kListFilter = "Text files (*.txt) | *.txt";

    RunDriver(RunState &state, PageDownloader &downloader, Toolkit &toolkit, const QString &pageFilePath,
              QObject *parent = nullptr);

    // "down.txt" in the program's folder, or in the user's data folder when
    // the program's folder cannot be written.
    static QString defaultPageFilePath();
    static QString pageFilePathFor(const QString &programDir);
    // One line of a URL list file as it enters the queue.
    static QString queueEntry(const QString &line);
    // The queue entries of the list file at path; false when it could not
    // be read (the user has been told, and urls is untouched).
    static bool readUrlList(const QString &path, Toolkit &toolkit, QStringList &urls);
    // An address typed into the single-address dialog as it is downloaded.
    static QString typedAddressUrl(const QString &typed);
    // A progress figure to the nearest hundredth: "45.68", "50.", ".5", ".".
    static QString formatProgressNumber(double value, const QString &decimalPoint);

    QString pageFilePath() const { return m_pageFilePath; }
    PageScanner &scanner() { return m_scanner; }

    // Starts the download of one page; the rows come with its completion.
    void extractFromUrl(const QString &urladd);
    // The URL-list command: asks for the list file, then runs it.
    void loadUrlList();
    // Runs the list file at path. False when it could not be read: the user
    // has been told, and nothing changed.
    bool runUrlListFile(const QString &path);
    // The single-address extraction ("Ok" in the dialog).
    void extractSingle(const QString &typed);
    // Waits, without spinning, until the page started last has been
    // scanned or the run has been stopped.
    void waitForPage();
    // The panel's Cancel button.
    void cancel();

    void onProgress(qint64 bytesRead, qint64 totalBytes);
    // The downloader's end of a page; the page is scanned once control is
    // back in the event loop.
    void onFinished(const DownloadResult &result);

    // Puts what one page yielded into the lists: an address row in both
    // result lists for every address, in page order, or one failed-page row
    // when there is none (and the run was not stopped); a page that could
    // not be had goes to the failed-URL list with its reason.
    static void addPage(RunState &state, const QString &url, const PageScan &page);

    // Why the last run stopped on a failure of its own (the page file could
    // not be written); empty when it did not.
    QString runError() const { return m_runError; }

signals:
    // The run stopped because the page file could not be written; the rows
    // found so far stay. The message names the file and the reason.
    void runFailed(const QString &message);

private:
    RunState &m_state;
    PageDownloader &m_downloader;
    Toolkit &m_toolkit;
    QString m_pageFilePath;
    PageScanner m_scanner;
    bool m_pageStale = false;
    QString m_runError;
    bool m_pageDone = false; // the page of the current step has been scanned
    DownloadResult m_lastResult;
    quint64 m_download = 0; // counts the downloads started and cancelled

    void handleFinished(const DownloadResult &result);
};

} // namespace gleanwell
