#include "support/loginpage.h"
#include "support/scriptedtoolkit.h"
#include "support/testdnsserver.h"
#include "support/testhttpserver.h"
#include "ui/mainwindow.h"
#include "ui/addressdialog.h"
#include "ui/failedpagesdialog.h"
#include "ui/uncheckeddomainsdialog.h"
#include "ui/settingsdialog.h"
#include "ui/widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QScrollArea>
#include <QDoubleSpinBox>
#include <QProcess>
#include <QScopeGuard>
#include <QWindow>
#include <QClipboard>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include "support/testfiles.h"

#include <QtTest>

using namespace gleanwell;

namespace {

const QStringList kFileEntries = {"newAction",           "loadUrlListAction",      "specificUrlAction",
                                  "tidyAddressesAction", "removeDuplicatesAction", "removeDuplicatesExternalAction",
                                  "saveTextFileAction",  "saveExcelAction",        "saveCsvAction",
                                  "verifyEmailAction",   "verifyExistingAction"};

// With GLEANWELL_SCREENSHOT_DIR set, saves a picture of the window as the test sees it.
void snapshot(QWidget *window, const QString &name)
{
    const QString dir = qEnvironmentVariable("GLEANWELL_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        window->grab().save(QDir(dir).filePath(name + ".png"));
}

void click(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unsavedRowsKeptWhenEndedFromOutside();
    void layoutAtStart();
    void progressBarWidth_data();
    void progressBarWidth();
    void menuTree();
    void busyRuleOnEveryFileEntry();
    void tidyAddressesFromTheMenu();
    void listToolsKeepPagesAndStatuses();
    void dialogBehaviour();
    void loginAnsweredForTheTypedAddressOnly();
    void dialogOpensFreshEachTime();
    void returnOnAFocusedButtonPressesThatButton();
    void dialogCentredOnScreenNotOnWindow();
    void newAnsweredNoAndYes();
    void linksPanelAndContactPicture();
    void contactPictureStaysPutWhilePressed();
    void resultListLiesInFrontOfCommandStrip();
    void urlListRunThroughTheWindow();
    void closingDuringRunEndsIt();
    void twoWindowsAtOnce();
    void oddListLinesNeedNoBox();
    void resizeGrowsTheResultList();
    void sizeKeptForTheNextStart();
    void keptSizeTooBigOrGarbage_data();
    void keptSizeTooBigOrGarbage();
    void settingsKeptAndApplied();
    void settingsRefuseWhatCannotBeUsed();
    void failedRowsSayWhy();
    void failedPagesCopyWhatTheyShow();
    void failedPagesCountedAsTheStatusLineCounts();
    void statusLineAfterRunAndListCommands();
    void shortcutsStartTheirCommands();
    void contactPagesFromTheWindow();
    void verifyAsksDnsWhenSet();
    void uncheckedDomainsCopied();
    void closingWithUnsavedAddressesAsks_data();
    void closingWithUnsavedAddressesAsks();
    void secondsReadInTheLocale_data();
    void secondsReadInTheLocale();
    void countsWrittenInTheLocale();
    void sortByDomainSavedAndUndone();
    void undoPutsBackTheLastListCommand();
    void findShowsMatchingRowsSavesWriteAll();
    void contactPageRowsSayWhereFound();
    void barAndStatusLineAgreeWithContactPages();
    void cancelledListContinuesFromItsLine();
    void proxyPasswordNeverShown();
    void settingsFitTheScreen();
    void unwritableSettingsToldOnce();
    void widerWindowSharesOutTheRoom();
    void namedSitesWarnNothing();

private:
    // A window of the test's own, with the test's settings file.
    std::unique_ptr<MainWindow> makeWindow();
    template<typename T> T *child(const char *name) { return m_window->findChild<T *>(QLatin1String(name)); }
    QString listFile(const QByteArray &content);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedToolkit> m_toolkit;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QSettings> m_settings;
    QList<QPair<QString, QStringList>> m_started;
    QList<QUrl> m_opened;
};

void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_toolkit = std::make_unique<ScriptedToolkit>();
    m_started.clear();
    m_opened.clear();
    m_settings = std::make_unique<QSettings>(m_dir->filePath("settings.conf"), QSettings::IniFormat);
    m_window = makeWindow();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

std::unique_ptr<MainWindow> TestMainWindow::makeWindow()
{
    MainWindow::Services services;
    services.toolkit = m_toolkit.get();
    services.settings = m_settings.get();
    services.startProgram = [this](const QString &p, const QStringList &a) {
        m_started.append({p, a});
        return true;
    };
    services.openUrl = [this](const QUrl &u) {
        m_opened.append(u);
        return true;
    };
    return std::make_unique<MainWindow>(services);
}

void TestMainWindow::cleanup()
{
    m_window.reset();
    m_settings.reset();
}

QString TestMainWindow::listFile(const QByteArray &content)
{
    const QString path = m_dir->filePath("list.txt");
    return writeFile(path, content) ? path : QString();
}

void TestMainWindow::layoutAtStart()
{
    QCOMPARE(m_window->windowTitle(), QString("Gleanwell: Extract Email from URL"));
    QCOMPARE(m_window->centralWidget()->size(), QSize(576, 421));
    QVERIFY(!child<QFrame>("progressPanel")->isVisible());
    QVERIFY(!child<QFrame>("linksPanel")->isVisible());
    QCOMPARE(child<QLabel>("progressLabel")->text(), QString("Waiting..."));
    QCOMPARE(child<QLabel>("titleLabel")->text(), QString("Gleanwell"));
    QVERIFY(child<QLabel>("progressBar")->width() <= 1);

    QTreeView *resultList = child<QTreeView>("resultList");
    QVERIFY(resultList->isVisible());
    QVERIFY(!child<QTreeView>("addressList")->isVisible());
    QStringList headers;
    for (int c = 0; c < 3; ++c)
        headers << resultList->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Email Address (es)", "Url Address (es)", "Status"}));
    QCOMPARE(resultList->header()->sectionSize(0), 200);
    QCOMPARE(resultList->header()->sectionSize(1), 267);
    QCOMPARE(resultList->header()->sectionSize(2), 96);
    QCOMPARE(resultList->geometry(), QRect(0, 96, 577, 289));
    // Rows past the list's height bring a vertical scroll bar; its width
    // comes off the page column, and no horizontal one comes.
    QVector<ResultRow> rows;
    for (int i = 0; i < 100; ++i)
        rows << ResultRow::full(QString("a%1@b.org").arg(i), "http://example.org/", "Succeeded");
    m_window->state().resultRows().setRows(rows);
    QTRY_VERIFY(resultList->verticalScrollBar()->isVisible());
    QTRY_VERIFY(!resultList->horizontalScrollBar()->isVisible());
    QCOMPARE(resultList->header()->sectionSize(0), 200);
    QCOMPARE(resultList->header()->sectionSize(2), 96);
    QCOMPARE(resultList->header()->length(), resultList->viewport()->width());
    m_window->state().resultRows().setRows({});
    QTRY_COMPARE(resultList->header()->sectionSize(1), 267);

    for (const char *name : {"urlListLabel", "specifyUrlLabel", "saveTextLabel", "saveExcelLabel"})
        QVERIFY(child<QLabel>(name)->isVisible());
    QCOMPARE(child<QLabel>("urlListLabel")->text(), QString("URL TEXT Files"));
    QCOMPARE(child<QLabel>("saveExcelLabel")->text(), QString("Save as Excel"));
    QCOMPARE(child<QLabel>("contactPicture")->toolTip(), QString("Click here to contact us."));
}

void TestMainWindow::menuTree()
{
    QMenuBar *bar = m_window->menuBar();
    QStringList top;
    for (QAction *a : bar->actions())
        top << a->text();
    QCOMPARE(top, (QStringList{"&File", "&Edit", "&Help"}));
    // Every entry has an access key of its own in its menu, and a shortcut
    // where it starts a command.
    QStringList file;
    QStringList keys;
    for (QAction *a : child<QMenu>("fileMenu")->actions()) {
        file << (a->isSeparator() ? QString("-") : a->text());
        if (!a->isSeparator())
            keys << a->shortcut().toString(QKeySequence::PortableText);
    }
    QCOMPARE(file,
             (QStringList{"&New",
                          "-",
                          "Select &URL list text file",
                          "&Search from a specific URL",
                          "&Failed Pages...",
                          "-",
                          "&Tidy Addresses",
                          "Remove &Duplicates",
                          "Remove Duplicates Comparing with an &External Source",
                          "-",
                          "Save &as text file",
                          "Save as Exce&l Sheet",
                          "Save as &CSV",
                          "-",
                          "&Verify Email",
                          "Verify f&rom existing source",
                          "-",
                          "Settin&gs...",
                          "-",
                          "E&xit"}));
    QCOMPARE(keys,
             (QStringList{"Ctrl+N", "Ctrl+O", "Ctrl+U", "Ctrl+Shift+F", "Ctrl+T", "Ctrl+D", "Ctrl+Shift+D", "Ctrl+S",
                          "Ctrl+Shift+S", "Ctrl+Shift+C", "Ctrl+E", "Ctrl+Shift+E", "Ctrl+,", "Ctrl+Q"}));
    QStringList help;
    for (QAction *a : child<QMenu>("helpMenu")->actions())
        help << a->text();
    QCOMPARE(help, (QStringList{"&Homepage", "&Contact"}));
    QStringList edit;
    for (QAction *a : child<QMenu>("editMenu")->actions())
        edit << a->text() + " " + a->shortcut().toString(QKeySequence::PortableText);
    QCOMPARE(edit, (QStringList{"&Undo Ctrl+Z", "&Find Ctrl+F"}));
    for (QMenu *menu : {child<QMenu>("fileMenu"), child<QMenu>("editMenu"), child<QMenu>("helpMenu")}) {
        QSet<QChar> accessKeys;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator())
                continue;
            const qsizetype amp = a->text().indexOf('&');
            QVERIFY2(amp >= 0, qPrintable(a->text()));
            const QChar key = a->text().at(amp + 1).toLower();
            QVERIFY2(!accessKeys.contains(key), qPrintable(a->text()));
            accessKeys.insert(key);
        }
    }
}

void TestMainWindow::busyRuleOnEveryFileEntry()
{
    m_window->state().addressRows().appendRows({ResultRow::full("a@x.org", "u", "Succeeded")});
    m_window->state().resultRows().appendRows({ResultRow::full("a@x.org", "u", "Succeeded")});
    m_window->state().setProgressVisible(true);
    m_toolkit->questionAnswers << Toolkit::Answer::Yes;
    for (const QString &name : kFileEntries)
        m_window->findChild<QAction *>(name)->trigger();
    QCOMPARE(m_toolkit->messages,
             QStringList(kFileEntries.size(), "A process is running. Please stop it and try again."));
    // Exit is no list command: it asks, as closing does, and staying stays.
    m_toolkit->questionAnswers = {Toolkit::Answer::Cancel};
    m_window->findChild<QAction *>("exitAction")->trigger();
    QCOMPARE(m_toolkit->messages.takeLast(), QString(MainWindow::kCloseDuringRunQuestion));
    QVERIFY(m_toolkit->openFilters.isEmpty());
    QVERIFY(m_toolkit->saveFilters.isEmpty());
    QVERIFY(m_started.isEmpty());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->state().resultRows().count(), 1);
    QCOMPARE(m_window->state().resultRows().row(1).status, QString("Succeeded"));

    // Help still works while busy.
    m_window->findChild<QAction *>("homePageAction")->trigger();
    m_window->findChild<QAction *>("contactPageAction")->trigger();
    QCOMPARE(m_opened,
             (QList<QUrl>{QUrl("https://www.example.org/gleanwell/"),
                          QUrl("https://www.example.org/gleanwell/contact/")}));
    QCOMPARE(m_toolkit->messages.size(), kFileEntries.size());
}

void TestMainWindow::tidyAddressesFromTheMenu()
{
    const ResultRow failed = ResultRow::full("No Email Address Found", "http://none/", "Failed");
    const QVector<ResultRow> words = {ResultRow::full("&#60;a@x.org&#62;,b@x.org", "http://p/", "Succeeded"),
                                      ResultRow::full("checkout@v4", "http://p/", "Succeeded")};
    m_window->state().resultRows().setRows({words.at(0), failed, words.at(1)});
    m_window->state().addressRows().setRows(words);
    m_window->findChild<QAction *>("tidyAddressesAction")->trigger();
    QCOMPARE(m_toolkit->messages, QStringList{}); // no box: the status line says it
    QCOMPARE(child<QLabel>("statusText")->text(), QString("Tidy Addresses kept 2 addresses and removed 1 entry."));
    QTreeView *view = child<QTreeView>("resultList");
    QStringList shown;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        shown << view->model()->index(row, 0).data().toString() + " " + view->model()->index(row, 1).data().toString();
    QCOMPARE(shown, (QStringList{"a@x.org http://p/", "b@x.org http://p/", "No Email Address Found http://none/"}));
    QCOMPARE(m_window->state().addressRows().count(), 2);
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
}

void TestMainWindow::listToolsKeepPagesAndStatuses()
{
    auto found = [](const char *address, const char *url) { return ResultRow::full(address, url, "Succeeded"); };
    const QVector<ResultRow> words = {found("a@x.org", "http://p/"), found("bad@x", "http://p/"),
                                      found("A@X.ORG", "http://q/"), found("b@y.org", "http://q/")};
    m_window->state().resultRows().setRows(
            {words.at(0), ResultRow::failedPage("http://none/"), words.at(1), words.at(2), words.at(3)});
    m_window->state().addressRows().setRows(words);
    QTreeView *view = child<QTreeView>("resultList");
    auto shown = [view] {
        QStringList rows;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            QStringList columns;
            for (int column = 0; column < 3; ++column)
                columns << view->model()->index(row, column).data().toString();
            rows << columns.join(" | ");
        }
        return rows;
    };
    auto trigger = [this](const char *action) { m_window->findChild<QAction *>(action)->trigger(); };

    // Each address's first row stays, page and status with it.
    trigger("removeDuplicatesAction");
    QCOMPARE(shown(),
             (QStringList{"a@x.org | http://p/ | Succeeded", "bad@x | http://p/ | Succeeded",
                          "b@y.org | http://q/ | Succeeded"}));

    // The file's lines first, as written: one that was harvested too takes
    // its page and status, the others have neither; the harvested rows keep theirs.
    m_toolkit->openAnswers << listFile("B@Y.ORG\r\nnew@z.org\r\n");
    trigger("removeDuplicatesExternalAction");
    QCOMPARE(shown(),
             (QStringList{"B@Y.ORG | http://q/ | Succeeded", "new@z.org |  | ", "a@x.org | http://p/ | Succeeded",
                          "bad@x | http://p/ | Succeeded"}));

    // The verdict becomes the status; the page stays.
    trigger("verifyEmailAction");
    QCOMPARE(shown(),
             (QStringList{"B@Y.ORG | http://q/ | Valid", "new@z.org |  | Valid", "a@x.org | http://p/ | Valid",
                          "bad@x | http://p/ | InValid"}));
    QCOMPARE(m_window->state().addressRows().count(), 3);

    m_toolkit->openAnswers << listFile("you@example.org\r\nteam@tokio.rs\r\n");
    m_toolkit->questionAnswers << Toolkit::Answer::Yes; // the verified list was never saved
    trigger("verifyExistingAction");
    QCOMPARE(shown(), (QStringList{"you@example.org |  | InValid", "team@tokio.rs |  | Valid"}));
    QCOMPARE(m_toolkit->messages,
             (QStringList{"Here is the list of all valid email address.", kDiscardQuestion,
                          "Here is the list of all valid email address."}));
    QCOMPARE(m_toolkit->openTitles, (QStringList{"Open Address List to Merge", "Open Address List to Verify"}));
}

void TestMainWindow::dialogBehaviour()
{
    QStringList extracted;
    AddressDialog dialog(*m_toolkit, [&extracted](const QString &t, const QString &user, const QString &password) {
        extracted << t + "|" + user + "|" + password;
    });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *check = dialog.findChild<QCheckBox *>("credentialsCheck");
    auto *user = dialog.findChild<QLineEdit *>("userNameEdit");
    auto *password = dialog.findChild<QLineEdit *>("passwordEdit");
    auto *address = dialog.findChild<QLineEdit *>("urlEdit");
    auto *warning = dialog.findChild<QLabel *>("plainTextWarning");
    QCOMPARE(dialog.windowTitle(), QString("Gleanwell: Specific URL Address..."));
    QCOMPARE(dialog.size(), QSize(479, 189));
    QVERIFY(address->hasFocus()); // a typed address goes in at once
    QVERIFY(!user->isEnabled() && !password->isEnabled());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(!warning->isVisible());
    snapshot(&dialog, "dialog");

    // Tab order: the check box, the address, the password, the user name, Cancel, Ok.
    QCOMPARE(check->nextInFocusChain(), static_cast<QWidget *>(address));

    click(check);
    QVERIFY(user->isEnabled() && password->isEnabled());
    QVERIFY(user->hasFocus());
    QVERIFY(warning->isVisible()); // no address yet: it would go over http
    user->setText("someone");
    click(check);
    QVERIFY(!user->isEnabled() && !password->isEnabled());
    QVERIFY(!warning->isVisible());
    QCOMPARE(user->text(), QString("someone"));
    QVERIFY(address->hasFocus());

    // Return presses Ok: with no address, the box, and the dialog stays.
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(m_toolkit->messages, QStringList{"No URL Address Inputted."});
    QVERIFY(dialog.isVisible());
    QVERIFY(extracted.isEmpty());

    // The login goes with the address only with the box ticked.
    click(check);
    password->setText("s3cret");
    address->setText("HTTPS://example.org/private");
    QVERIFY(!warning->isVisible());
    address->setText("example.org/private");
    QVERIFY(warning->isVisible());
    QTest::keyClick(password, Qt::Key_Return);
    QCOMPARE(extracted, QStringList{"example.org/private|someone|s3cret"});
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QVERIFY(password->text().isEmpty());

    // Unticked, nothing of the login goes; Escape closes without a run.
    AddressDialog second(*m_toolkit, [&extracted](const QString &t, const QString &u, const QString &p) {
        extracted << t + "|" + u + "|" + p;
    });
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    second.findChild<QLineEdit *>("userNameEdit")->setText("someone");
    second.findChild<QLineEdit *>("urlEdit")->setText("  ");
    click(second.findChild<QPushButton *>("okButton"));
    QCOMPARE(extracted.last(), QString("  ||"));
    AddressDialog third(*m_toolkit,
                        [&extracted](const QString &t, const QString &, const QString &) { extracted << t; });
    third.show();
    QVERIFY(QTest::qWaitForWindowExposed(&third));
    third.findChild<QLineEdit *>("urlEdit")->setText("example.org");
    QTest::keyClick(third.findChild<QLineEdit *>("urlEdit"), Qt::Key_Escape);
    QCOMPARE(third.result(), int(QDialog::Rejected));
    QVERIFY(!third.isVisible());
    QCOMPARE(extracted.size(), 2);
}

void TestMainWindow::returnOnAFocusedButtonPressesThatButton()
{
    // Tabbed to Cancel, Return cancels: it does not start the run.
    QStringList extracted;
    AddressDialog dialog(*m_toolkit,
                         [&extracted](const QString &t, const QString &, const QString &) { extracted << t; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QLineEdit *>("urlEdit")->setText("example.org");
    auto *cancel = dialog.findChild<QPushButton *>("cancelButton");
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QVERIFY(extracted.isEmpty());
}

void TestMainWindow::loginAnsweredForTheTypedAddressOnly()
{
    // The dialog's user name and password answer the page's request for a
    // login (Digest here); the next run, of a list, carries none.
    TestHttpServer server;
    LoginPage page(server, "/private", "Digest");
    auto typeIn = [&](bool login) {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        if (login) {
            modal->findChild<QCheckBox *>("credentialsCheck")->click();
            modal->findChild<QLineEdit *>("userNameEdit")->setText("user");
            modal->findChild<QLineEdit *>("passwordEdit")->setText("pass word");
        }
        modal->findChild<QLineEdit *>("urlEdit")->setText(QString("127.0.0.1:%1/private").arg(server.port()));
        QVERIFY(modal->findChild<QLabel *>("plainTextWarning")->isVisible() == login);
        modal->findChild<QPushButton *>("okButton")->click();
    };
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    QTimer::singleShot(0, this, [&] { typeIn(true); });
    m_window->findChild<QAction *>("specificUrlAction")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded.size() == 1, 30000);
    QCOMPARE(m_window->state().addressRows().rows(),
             QVector<ResultRow>{ResultRow::full("inside@login.org", server.url("/private"), "Succeeded")});
    QCOMPARE(page.sent().size(), 2); // asked without, then answered
    QVERIFY(page.sent().at(0).isEmpty());
    QVERIFY(page.sent().at(1).startsWith("Digest "));

    m_window->state().setResultsSaved();
    QVERIFY(m_window->runs().runUrlListFile(listFile(server.url("/private").toUtf8() + "\n")));
    QTRY_VERIFY_WITH_TIMEOUT(runEnded.size() == 2, 30000);
    QCOMPARE(m_window->state().failedUrls().reason(0), QString("HTTP 401 Unauthorized"));
    QCOMPARE(page.sent().size(), 3);
    QVERIFY(page.sent().at(2).isEmpty());
}

void TestMainWindow::dialogOpensFreshEachTime()
{
    int openings = 0;
    auto fillAndCancel = [this, &openings] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        ++openings;
        auto *check = modal->findChild<QCheckBox *>("credentialsCheck");
        auto *address = modal->findChild<QLineEdit *>("urlEdit");
        QVERIFY(!check->isChecked());
        QVERIFY(address->text().isEmpty());
        QVERIFY(!modal->findChild<QLineEdit *>("userNameEdit")->isEnabled());
        check->click();
        address->setText("example.org");
        modal->findChild<QPushButton *>("cancelButton")->click();
    };
    QTimer::singleShot(0, this, fillAndCancel);
    click(child<QLabel>("specifyUrlLabel"));
    QTimer::singleShot(0, this, fillAndCancel);
    m_window->findChild<QAction *>("specificUrlAction")->trigger();
    QTimer::singleShot(0, this, fillAndCancel);
    click(child<QLabel>("specifyUrlPicture"));
    QCOMPARE(openings, 3);
    QCOMPARE(m_window->engine().progress().started, 0); // nothing was started
}

void TestMainWindow::dialogCentredOnScreenNotOnWindow()
{
    QScreen *screen = m_window->screen();
    const QRect area = screen->availableGeometry();
    m_window->move(area.topLeft());
    QTRY_COMPARE(m_window->frameGeometry().topLeft(), area.topLeft());

    QRect placed;
    QSize inside;
    QWidget *owner = nullptr;
    QTimer::singleShot(0, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        placed = modal->frameGeometry(); // as the user sees it: title bar and border too
        inside = modal->size();
        owner = modal->parentWidget();
        modal->findChild<QPushButton *>("cancelButton")->click();
    });
    click(child<QLabel>("specifyUrlLabel"));
    QCOMPARE(owner, m_window.get()); // still modal to the main window
    QCOMPARE(inside, QSize(479, 189));
    QCOMPARE(placed.center(), area.center());
    QVERIFY(m_window->frameGeometry().center() != area.center());
}

void TestMainWindow::newAnsweredNoAndYes()
{
    m_window->state().resultRows().appendRow("kept");
    m_toolkit->questionAnswers << Toolkit::Answer::No << Toolkit::Answer::Yes;
    m_window->findChild<QAction *>("newAction")->trigger();
    QCOMPARE(m_toolkit->messages, QStringList{"Any data available will be lost. Are you sure?"});
    QVERIFY(m_started.isEmpty());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->state().resultRows().count(), 1);

    m_window->findChild<QAction *>("newAction")->trigger();
    QCOMPARE(m_started.size(), 1);
    QCOMPARE(m_started.at(0).first, QCoreApplication::applicationFilePath());
    QCOMPARE(m_started.at(0).second, QStringList{"--minimized"});
    QVERIFY(!m_window->isVisible());
}

void TestMainWindow::linksPanelAndContactPicture()
{
    auto *picture = child<QLabel>("contactPicture");
    auto *linksPanel = child<QFrame>("linksPanel");
    auto *contact = qobject_cast<ClickLabel *>(picture);
    QVERIFY(contact);
    QTest::mousePress(picture, Qt::RightButton, {}, picture->rect().center());
    QVERIFY(contact->pressedBorderShown());
    QTest::mouseRelease(picture, Qt::RightButton, {}, picture->rect().center());
    QVERIFY(!contact->pressedBorderShown());
    QVERIFY(linksPanel->isVisible());
    click(picture);
    QVERIFY(linksPanel->isVisible());
    snapshot(m_window.get(), "links-panel");
    QCOMPARE(child<QLabel>("homePageLink")->text(), QString("https://www.example.org/gleanwell/"));
    QCOMPARE(child<QLabel>("homePageCaption")->text(), QString("Click here to go to home page:"));
    click(child<QLabel>("homePageLink"));
    click(child<QLabel>("contactPageLink"));
    QCOMPARE(m_opened,
             (QList<QUrl>{QUrl("https://www.example.org/gleanwell/"),
                          QUrl("https://www.example.org/gleanwell/contact/")}));
    click(linksPanel->findChild<QPushButton *>("closeLinksButton"));
    QVERIFY(!linksPanel->isVisible());
    QVERIFY(!m_window->state().running());
}

void TestMainWindow::contactPictureStaysPutWhilePressed()
{
    auto *picture = child<QLabel>("contactPicture");
    const QImage released = picture->grab().toImage();
    QTest::mousePress(picture, Qt::LeftButton, {}, picture->rect().center());
    const QImage pressed = picture->grab().toImage();
    QTest::mouseRelease(picture, Qt::LeftButton, {}, picture->rect().center());
    QCOMPARE(picture->grab().toImage(), released);

    // Only the border lines differ: the picture's own pixels stay where they
    // are, and the lines lie over its outermost rows and columns.
    QCOMPARE(pressed.size(), released.size());
    const int w = pressed.width();
    const int h = pressed.height();
    QCOMPARE(QSize(w, h), QSize(51, 43));
    const QRgb line = picture->palette().color(QPalette::WindowText).rgba();
    int insideChanged = 0;
    int borderNotLine = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                borderNotLine += pressed.pixel(x, y) != line;
            else
                insideChanged += pressed.pixel(x, y) != released.pixel(x, y);
        }
    }
    QCOMPARE(insideChanged, 0);
    QCOMPARE(borderNotLine, 0);
}

void TestMainWindow::resultListLiesInFrontOfCommandStrip()
{
    QTreeView *list = child<QTreeView>("resultList");
    QWidget *strip = child<QWidget>("commandStrip");
    QWidget *container = list->parentWidget();
    QCOMPARE(strip->parentWidget(), container);
    const int top = list->y();
    QVERIFY(strip->geometry().bottom() >= top); // they overlap in that row

    // The list's top row of pixels belongs to the list wherever the strip lies under it.
    const QImage shown = container->grab().toImage();
    const QRgb stripRed = QColor(192, 0, 0).rgb();
    for (int x = strip->x(); x <= strip->geometry().right(); ++x) {
        QWidget *hit = container->childAt(x, top);
        QVERIFY2(hit == list || list->isAncestorOf(hit), qPrintable(QString("x = %1").arg(x)));
        QVERIFY2(shown.pixel(x, top) != stripRed, qPrintable(QString("x = %1").arg(x)));
    }
    const QObjectList siblings = container->children();
    QVERIFY(siblings.indexOf(list) > siblings.indexOf(strip));
}

void TestMainWindow::urlListRunThroughTheWindow()
{
    TestHttpServer server;
    server.route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>one@a.org two@a.org</p>\n"));
    });
    server.route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        c.waitForRelease();
    });
    m_toolkit->openAnswers << listFile(server.url("/a").toUtf8() + "\n" + server.url("/stall").toUtf8() + "\n"
                                       + server.url("/a").toUtf8() + "\n");
    QTreeView *view = child<QTreeView>("resultList");
    bool panelSeen = false;
    QStringList busyAnswers;
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    connect(&m_window->engine(), &HarvestEngine::pageProgress, this, [&](qsizetype index) {
        if (index != 1)
            return;
        QMetaObject::invokeMethod(
                this,
                [&] {
                    panelSeen = child<QFrame>("progressPanel")->isVisible();
                    snapshot(m_window.get(), "progress-panel");
                    // A menu command during the run is refused; then Cancel.
                    m_window->findChild<QAction *>("removeDuplicatesAction")->trigger();
                    busyAnswers = m_toolkit->messages;
                    QVERIFY(child<QLabel>("processingLabel")->text().startsWith("Processing: "));
                    click(child<QFrame>("progressPanel")->findChild<QPushButton *>("cancelButton"));
                },
                Qt::QueuedConnection);
    });
    click(child<QLabel>("urlListLabel"));
    // Polled: File > New has asked the application to quit, so no event
    // loop of the test's own would run.
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QVERIFY(panelSeen);
    QCOMPARE(busyAnswers, QStringList{"A process is running. Please stop it and try again."});
    QVERIFY(!child<QFrame>("progressPanel")->isVisible());
    QCOMPARE(view->model()->rowCount(), 2);
    QCOMPARE(view->model()->index(0, 0).data().toString(), QString("one@a.org"));
    QCOMPARE(view->model()->index(1, 2).data().toString(), QString("Succeeded"));
    QCOMPARE(server.hits("/a"), 1); // the third entry was not visited
    snapshot(m_window.get(), "after-cancel");
}

void TestMainWindow::closingDuringRunEndsIt()
{
    TestHttpServer server;
    server.route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        c.waitForRelease();
    });
    m_toolkit->openAnswers << listFile(server.url("/stall").toUtf8() + "\n" + server.url("/stall").toUtf8() + "\n");
    m_toolkit->questionAnswers << Toolkit::Answer::Yes; // stop the run and close
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    connect(&m_window->engine(), &HarvestEngine::pageProgress, this, [this] {
        QMetaObject::invokeMethod(
                this, [this] { m_window->close(); }, Qt::QueuedConnection);
    });
    m_window->findChild<QAction *>("loadUrlListAction")->trigger();
    // Polled: File > New has asked the application to quit, so no event
    // loop of the test's own would run.
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->engine().isRunning());
    QCOMPARE(m_toolkit->messages, QStringList{MainWindow::kStopAndCloseQuestion});
    QCOMPARE(server.hits("/stall"), 1);
}

void TestMainWindow::twoWindowsAtOnce()
{
    // Two windows harvest lists of many pages from the same sites at once:
    // each row stays under its own page, and neither sees the other's.
    TestHttpServer first("127.0.0.1");
    TestHttpServer second("127.0.0.2");
    QByteArray listA, listB;
    for (int i = 0; i < 30; ++i) {
        for (TestHttpServer *server : {&first, &second}) {
            const std::string path = "/p" + std::to_string(i);
            server->route(path, [path](const std::string &, TestHttpServer::Connection &c) {
                c.send(TestHttpServer::response(200,
                                                "<p>at" + path.substr(1) + "@x.org " + std::string(20000, 'x') + " also"
                                                        + path.substr(1) + "@y.org</p>\n"));
            });
            (server == &first ? listA : listB) += server->url(path).toUtf8() + "\n";
        }
    }
    listA += listB; // the first window has both sites, the second only the second
    ScriptedToolkit otherToolkit;
    MainWindow::Services services;
    services.toolkit = &otherToolkit;
    services.settings = m_settings.get();
    MainWindow other(services);
    QSignalSpy doneA(&m_window->runs(), &RunController::finished);
    QSignalSpy doneB(&other.runs(), &RunController::finished);
    QVERIFY(m_window->runs().runUrlListFile(listFile(listA)));
    const QString pathB = m_dir->filePath("other.txt");
    QVERIFY(writeFile(pathB, listB));
    QVERIFY(other.runs().runUrlListFile(pathB));
    QTRY_VERIFY_WITH_TIMEOUT(!doneA.isEmpty() && !doneB.isEmpty(), 60000);
    for (MainWindow *window : {m_window.get(), &other}) {
        const QVector<ResultRow> &rows = window->state().resultRows().rows();
        QCOMPARE(rows.size(), window == &other ? 60 : 120);
        for (const ResultRow &row : rows) {
            // "atp7@x.org" came from a page ".../p7".
            const QString page = row.url.section(u'/', -1);
            QVERIFY2(row.address == "at" + page + "@x.org" || row.address == "also" + page + "@y.org",
                     qPrintable(row.address + " under " + row.url));
        }
        QCOMPARE(window->state().failedUrls().rowCount(), 0);
    }
}

void TestMainWindow::oddListLinesNeedNoBox()
{
    // Blank lines and comments are skipped; an ftp line and a line without a
    // host are failed pages with their reasons; no box stops the run.
    TestHttpServer server;
    server.route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>one@a.org</p>\n"));
    });
    m_toolkit->openAnswers << listFile("# sites\n\n" + server.url("/a").toUtf8()
                                       + "\n   \nftp://127.0.0.1/f\nhttp://\n");
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    m_window->findChild<QAction *>("loadUrlListAction")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QCOMPARE(m_toolkit->errorBoxes.size(), 0);
    QCOMPARE(m_toolkit->messages, QStringList{});
    const FailedUrlModel &failed = m_window->state().failedUrls();
    QCOMPARE(failed.stringList(), (QStringList{"ftp://127.0.0.1/f", "http://"}));
    QCOMPARE(failed.index(0).data(Qt::ToolTipRole).toString(), QString("unsupported scheme \"ftp\""));
    QCOMPARE(failed.index(1).data(Qt::ToolTipRole).toString(), QString("The URL has no host name"));
    QTreeView *view = child<QTreeView>("resultList");
    QCOMPARE(view->model()->rowCount(), 3);
    QCOMPARE(view->model()->index(0, 0).data().toString(), QString("one@a.org"));
    QCOMPARE(view->model()->index(1, 0).data().toString(), QString("No Email Address Found"));
    QCOMPARE(view->model()->index(1, 1).data().toString(), QString("ftp://127.0.0.1/f"));
}

void TestMainWindow::resizeGrowsTheResultList()
{
    QTreeView *list = child<QTreeView>("resultList");
    const QRect listAtStart = list->geometry();
    const int pageColumn = list->header()->sectionSize(1);
    const QPoint stripLabel = child<QLabel>("saveExcelLabel")->pos();
    const QRect contact = child<QLabel>("contactPicture")->geometry();
    const QRect cancel = child<QPushButton>("cancelButton")->geometry();

    const QSize grown = m_window->size() + QSize(300, 200);
    m_window->resize(grown);
    QTRY_COMPARE(m_window->size(), grown);
    QCOMPARE(list->geometry(), QRect(listAtStart.topLeft(), listAtStart.size() + QSize(300, 200)));
    // The address and page columns share the width as they are laid out, 3 to 4.
    QCOMPARE(list->header()->sectionSize(0), 200 + 300 * 3 / 7);
    QCOMPARE(list->header()->sectionSize(1), pageColumn + 300 - 300 * 3 / 7);
    QCOMPARE(list->header()->sectionSize(2), 96);
    // The other controls keep their places; the panels still cover the list.
    QCOMPARE(child<QLabel>("saveExcelLabel")->pos(), stripLabel);
    QCOMPARE(child<QLabel>("contactPicture")->geometry(), contact);
    QCOMPARE(child<QPushButton>("cancelButton")->geometry(), cancel);
    for (const char *panel : {"progressPanel", "linksPanel"}) {
        const QRect covered = child<QFrame>(panel)->geometry();
        QVERIFY2(covered.contains(list->geometry().bottomRight()), panel);
    }
    snapshot(m_window.get(), "resized");

    // Never smaller than laid out.
    m_window->resize(200, 100);
    QTRY_VERIFY(m_window->centralWidget()->width() >= 576 && m_window->centralWidget()->height() >= 421);
    QCOMPARE(list->geometry(), listAtStart);
}

void TestMainWindow::sizeKeptForTheNextStart()
{
    const QSize grown = m_window->size() + QSize(120, 80);
    m_window->resize(grown);
    QTRY_COMPARE(m_window->size(), grown);
    m_window.reset();
    m_window = makeWindow();
    QCOMPARE(m_window->size(), grown);
    QVERIFY(!m_window->isMaximized());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(child<QTreeView>("resultList")->width(), 577 + 120);
}

void TestMainWindow::keptSizeTooBigOrGarbage_data()
{
    // The kept size: the screen's work area or the laid-out size, grown by
    // beyond; "garbage": a size that cannot be read.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QSize>("beyond");
    QTest::addColumn<bool>("maximized");
    QTest::newRow("screen-sized: no room for the title bar") << "screen" << QSize(0, 0) << true;
    QTest::newRow("bigger than the screen") << "screen" << QSize(5000, 3000) << true;
    QTest::newRow("wider only") << "screen" << QSize(1, -100) << true;
    QTest::newRow("well inside") << "laidOut" << QSize(20, 10) << false;
    QTest::newRow("garbage") << "garbage" << QSize() << false;
}

void TestMainWindow::keptSizeTooBigOrGarbage()
{
    // A size kept on a bigger screen (or written by hand) never puts the
    // window's title bar out of reach: the window opens maximized instead,
    // and its normal size is the laid-out one.
    QFETCH(QString, from);
    QFETCH(QSize, beyond);
    QFETCH(bool, maximized);
    const QSize laidOut = m_window->size();
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    m_window.reset();
    m_settings->setValue("window/maximized", false);
    if (from == "garbage")
        m_settings->setValue("window/size", "wide\r\nand tall");
    else
        m_settings->setValue("window/size", (from == "screen" ? room : laidOut) + beyond);
    m_window = makeWindow();
    QCOMPARE(m_window->isMaximized(), maximized);
    QCOMPARE(m_window->size(), from == "laidOut" ? laidOut + beyond : laidOut);
}

void TestMainWindow::settingsKeptAndApplied()
{
    TestHttpServer server;
    std::mutex seenLock;
    std::vector<std::string> agents;
    server.route("/p", [&](const std::string &, TestHttpServer::Connection &c) {
        const std::string &r = c.request;
        const auto at = r.find("User-Agent: ");
        {
            std::lock_guard<std::mutex> lock(seenLock);
            agents.push_back(at == std::string::npos ? "" : r.substr(at + 12, r.find("\r\n", at) - at - 12));
        }
        c.send(TestHttpServer::response(200, "<p>p@a.org</p>\n"));
    });
    server.route("/big", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, std::string((1 << 20) + 10, 'x')));
    });

    m_window->findChild<QAction *>("settingsAction")->trigger();
    {
        auto *dialog = m_window->findChild<SettingsDialog *>();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->windowTitle(), QString("Gleanwell: Settings"));
        // As they are by default.
        QCOMPARE(dialog->findChild<QSpinBox *>("pagesAtOnceSpin")->value(), 4);
        QCOMPARE(dialog->findChild<QSpinBox *>("pagesAtOnceSpin")->maximum(), 64);
        QCOMPARE(dialog->findChild<QSpinBox *>("stallSpin")->value(), 30);
        QCOMPARE(dialog->findChild<QSpinBox *>("maxTimeSpin")->value(), 300);
        QCOMPARE(dialog->findChild<QSpinBox *>("maxSizeSpin")->value(), 256);
        QVERIFY(dialog->findChild<QRadioButton *>("proxyFromEnvironmentRadio")->isChecked());
        snapshot(dialog, "settings");
        dialog->findChild<QSpinBox *>("pagesAtOnceSpin")->setValue(2);
        dialog->findChild<QSpinBox *>("maxSizeSpin")->setValue(1);
        dialog->findChild<QLineEdit *>("userAgentEdit")->setText("Probe/2.0 (window)");
        dialog->findChild<QRadioButton *>("noProxyRadio")->setChecked(true);
        QTest::keyClick(dialog, Qt::Key_Return);
        QTRY_VERIFY(!m_window->findChild<SettingsDialog *>());
    }
    QCOMPARE(m_settings->value("harvest/pagesAtOnce").toInt(), 2);
    QCOMPARE(m_settings->value("harvest/userAgent").toString(), QString("Probe/2.0 (window)"));
    QCOMPARE(m_settings->value("harvest/proxy").toString(), QString("none"));
    QCOMPARE(m_window->runs().jobs(), 2);

    // The next run has them: two pages at once (four sites), the
    // User-Agent, the size limit.
    TestHttpServer others[] = {TestHttpServer("127.0.0.2"), TestHttpServer("127.0.0.3"), TestHttpServer("127.0.0.4")};
    QByteArray list = server.url("/p").toUtf8() + "\n" + server.url("/big").toUtf8() + "\n";
    for (TestHttpServer &other : others) {
        other.route("/p", [](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, "<p>q@a.org</p>\n"));
        });
        list += other.url("/p").toUtf8() + "\n";
    }
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    QVERIFY(m_window->runs().runUrlListFile(listFile(list)));
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QCOMPARE(m_window->engine().jobs(), 2);
    QVERIFY(m_window->engine().mostAtOnce() <= 2);
    QCOMPARE(agents, std::vector<std::string>{"Probe/2.0 (window)"});
    QCOMPARE(m_window->state().failedUrls().stringList(), QStringList{server.url("/big")});
    QCOMPARE(m_window->state().addressRows().count(), 4);

    // And the next start has them too.
    std::unique_ptr<MainWindow> next = makeWindow();
    QCOMPARE(next->harvestSettings().jobs, 2);
    QCOMPARE(next->harvestSettings().userAgent, QString("Probe/2.0 (window)"));
    QCOMPARE(next->harvestSettings().maxSize, qint64(1) << 20);
    QCOMPARE(next->harvestSettings().proxy, HarvestSettings::Proxy::None);
}

void TestMainWindow::settingsRefuseWhatCannotBeUsed()
{
    SettingsDialog dialog{HarvestSettings()};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *problem = dialog.findChild<QLabel *>("settingsProblem");
    auto *proxyNote = dialog.findChild<QLabel *>("proxyNote");
    dialog.findChild<QRadioButton *>("proxyAddressRadio")->setChecked(true);
    dialog.findChild<QLineEdit *>("proxyAddressEdit")->setText("gopher://proxy.lan");
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QVERIFY2(problem->text().startsWith("This proxy cannot be used: "), qPrintable(problem->text()));

    // A login in the proxy's address is used, never kept.
    dialog.findChild<QLineEdit *>("proxyAddressEdit")->setText("http://user:s3cret@127.0.0.1:3128");
    QVERIFY(proxyNote->isVisible());
    dialog.findChild<QLineEdit *>("userAgentEdit")->setText(QString::fromUtf8("Probe \u20ac"));
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QCOMPARE(problem->text(), QString("The User-Agent takes printable text without line breaks."));
    dialog.findChild<QLineEdit *>("userAgentEdit")->setText("Probe/3");
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const HarvestSettings edited = dialog.settings();
    QCOMPARE(edited.proxyAddress, QString("http://user:s3cret@127.0.0.1:3128"));
    edited.save(*m_settings);
    QCOMPARE(m_settings->value("harvest/proxyAddress").toString(), QString("http://127.0.0.1:3128"));
    m_settings->sync();
    QFile file(m_settings->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("s3cret"));
}

void TestMainWindow::failedRowsSayWhy()
{
    TestHttpServer server;
    server.route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>one@a.org</p>\n"));
    });
    server.route("/none", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>nothing</p>\n"));
    });
    server.route("/gone", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    m_toolkit->openAnswers << listFile(server.url("/a").toUtf8() + "\n" + server.url("/gone").toUtf8() + "\n"
                                       + server.url("/none").toUtf8() + "\nftp://127.0.0.1/f\n");
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    m_window->findChild<QAction *>("loadUrlListAction")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);

    QAbstractItemModel *rows = child<QTreeView>("resultList")->model();
    QCOMPARE(rows->rowCount(), 4);
    QCOMPARE(rows->index(0, 0).data(Qt::ToolTipRole).toString(), QString("one@a.org"));
    for (int column = 0; column < 3; ++column)
        QCOMPARE(rows->index(1, column).data(Qt::ToolTipRole).toString(), QString("HTTP 404 Not Found"));
    QCOMPARE(rows->index(2, 2).data(Qt::ToolTipRole).toString(), QString("The page holds no word with an \"@\"."));
    QCOMPARE(rows->index(3, 0).data(Qt::ToolTipRole).toString(), QString("unsupported scheme \"ftp\""));

    // After the run, with the panel gone, the failed pages are one entry away.
    QVERIFY(!child<QFrame>("progressPanel")->isVisible());
    QApplication::clipboard()->clear();
    m_window->findChild<QAction *>("failedPagesAction")->trigger();
    {
        auto *dialog = m_window->findChild<FailedPagesDialog *>();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *table = dialog->findChild<QTableWidget *>("failedPagesTable");
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), server.url("/gone"));
        QCOMPARE(table->item(0, 1)->text(), QString("HTTP 404 Not Found"));
        snapshot(dialog, "failed-pages");
        click(dialog->findChild<QPushButton *>("copyFailedButton"));
        dialog->reject();
    }
    QCOMPARE(QApplication::clipboard()->text(),
             server.url("/gone") + "\tHTTP 404 Not Found\nftp://127.0.0.1/f\tunsupported scheme \"ftp\"\n");
}

void TestMainWindow::statusLineAfterRunAndListCommands()
{
    TestHttpServer server;
    server.route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>one@a.org ONE@a.org two@a.org</p>\n"));
    });
    QLabel *status = child<QLabel>("statusText");
    QVERIFY(m_window->statusBar()->isVisible());
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    QVERIFY(m_window->runs().runUrlListFile(listFile(server.url("/a").toUtf8() + "\nhttp://\n")));
    QCOMPARE(status->text(), QString("0 of 2 pages, 0 addresses, 0 failed"));
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QVERIFY2(status->text().startsWith("2 of 2 pages, 3 addresses, 1 failed in 0:"), qPrintable(status->text()));
    snapshot(m_window.get(), "status-after-run");

    m_window->findChild<QAction *>("removeDuplicatesAction")->trigger();
    QCOMPARE(status->text(), QString("Remove Duplicates kept 2 of 3 addresses."));
    m_toolkit->openAnswers << listFile("two@a.org\nthree@a.org\n");
    m_window->findChild<QAction *>("removeDuplicatesExternalAction")->trigger();
    QCOMPARE(status->text(),
             QString("Remove Duplicates kept 3 of 4 entries (2 addresses and 2 lines of %1).")
                     .arg(m_dir->filePath("list.txt")));
    m_window->findChild<QAction *>("verifyEmailAction")->trigger();
    QCOMPARE(status->text(), QString("Verify Email found 3 of 3 addresses valid."));
    QCOMPARE(m_toolkit->messages, QStringList{"Here is the list of all valid email address."});
}

void TestMainWindow::shortcutsStartTheirCommands()
{
    QTest::keyClick(m_window.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(m_toolkit->openTitles, QStringList{"Open URL List"}); // cancelled: nothing more
    QTest::keyClick(m_window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_toolkit->messages, QStringList{"There is no email address available to save."});

    // Escape stops a run as Cancel does.
    TestHttpServer server;
    server.route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        c.waitForRelease();
    });
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    connect(&m_window->engine(), &HarvestEngine::pageProgress, this, [this] {
        QMetaObject::invokeMethod(
                this, [this] { QTest::keyClick(m_window.get(), Qt::Key_Escape); }, Qt::QueuedConnection);
    });
    QVERIFY(m_window->runs().runUrlListFile(listFile(server.url("/stall").toUtf8() + "\n")));
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QVERIFY2(child<QLabel>("statusText")->text().startsWith("Cancelled at line 1 of 1: 0 of 1 page"),
             qPrintable(child<QLabel>("statusText")->text()));
}

void TestMainWindow::contactPagesFromTheWindow()
{
    // With the setting on, a listed page's contact pages are visited: their
    // rows follow the page's, a failed one is listed with where it was found
    // and adds no row.
    TestHttpServer site;
    site.route("/", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200,
                                        "<p>home@site.org <a href=\"/kontakt\">Kontakt</a> "
                                        "<a href=\"/impressum\">Impressum</a> <a href=\"/shop\">Shop</a></p>\n"));
    });
    site.route("/kontakt", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>office@site.org</p>\n"));
    });
    site.route("/impressum", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    HarvestSettings settings = m_window->harvestSettings();
    settings.contactPages = true;
    m_window->runs().setSettings(settings);
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    QVERIFY(m_window->runs().runUrlListFile(listFile(site.url("/").toUtf8() + "\n")));
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QCOMPARE(m_window->state().resultRows().rows(),
             (QVector<ResultRow>{ResultRow::full("home@site.org", site.url("/"), "Succeeded"),
                                 ResultRow::full("office@site.org", site.url("/kontakt"), "Succeeded")}));
    QCOMPARE(m_window->state().failedUrls().stringList(), QStringList{site.url("/impressum")});
    QCOMPARE(m_window->state().failedUrls().reason(0), "HTTP 404 Not Found, followed from " + site.url("/"));
    QCOMPARE(site.hits("/shop"), 0);
}

void TestMainWindow::verifyAsksDnsWhenSet()
{
    TestDnsServer dns;
    dns.setAnswer("mx.org", TestDnsServer::Answer::Mx);
    dns.setAnswer("gone.org", TestDnsServer::Answer::NxDomain);
    dns.setAnswer("nomail.org", TestDnsServer::Answer::NullMx);
    dns.setAnswer("broken.org", TestDnsServer::Answer::ServFail);
    HarvestSettings settings = m_window->harvestSettings();
    settings.checkMail = true;
    settings.dnsServer = QString("127.0.0.1:%1").arg(dns.port());
    settings.save(*m_settings);
    m_window = makeWindow();
    auto found = [](const char *address) { return ResultRow::full(address, "http://p/", "Succeeded"); };
    const QVector<ResultRow> rows = {found("a@mx.org"), found("b@gone.org"), found("c@nomail.org"),
                                     found("d@broken.org"), found("e@Gone.org")};
    m_window->state().resultRows().setRows(rows);
    m_window->state().addressRows().setRows(rows);

    m_window->findChild<QAction *>("verifyEmailAction")->trigger();
    QVERIFY(m_window->mailChecker().isRunning());
    // Busy while DNS is asked.
    m_window->findChild<QAction *>("removeDuplicatesAction")->trigger();
    QCOMPARE(m_toolkit->messages, QStringList{MainWindow::kBusyMessage});
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->mailChecker().isRunning(), 20000);

    QAbstractItemModel *shown = child<QTreeView>("resultList")->model();
    QStringList verdicts;
    for (int row = 0; row < shown->rowCount(); ++row)
        verdicts << shown->index(row, 0).data().toString() + " " + shown->index(row, 2).data().toString() + " ("
                        + shown->index(row, 2).data(Qt::ToolTipRole).toString() + ")";
    QCOMPARE(verdicts,
             (QStringList{"a@mx.org Valid (Valid)", "b@gone.org InValid (domain does not exist)",
                          "c@nomail.org InValid (null MX)",
                          "d@broken.org Valid (Valid by its form; its domain was not checked (server failure))",
                          "e@Gone.org InValid (domain does not exist)"}));
    QCOMPARE(m_window->state().addressRows().count(), 2);
    QCOMPARE(dns.queries("gone.org"), 1); // asked once for both spellings
    QVERIFY2(child<QLabel>("statusText")->text().endsWith("1 domain could not be asked (their addresses stay Valid)."),
             qPrintable(child<QLabel>("statusText")->text()));
    QCOMPARE(m_toolkit->messages.last(), QString("Here is the list of all valid email address."));

    // The status line's button lists the unchecked domains with their reasons.
    auto *button = child<QPushButton>("uncheckedDomainsButton");
    QVERIFY(!button->isHidden());
    button->click();
    auto *dialog = m_window->findChild<UncheckedDomainsDialog *>();
    QVERIFY(dialog);
    auto *table = dialog->findChild<QTableWidget *>("uncheckedDomainsTable");
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QString("broken.org"));
    QCOMPARE(table->item(0, 1)->text(), QString("server failure"));
    dialog->close();

    // A harvest replaces the list: the button goes with the list it named.
    TestHttpServer server;
    server.route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>one@a.org</p>\n"));
    });
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    QVERIFY(m_window->runs().runUrlListFile(listFile(server.url("/a").toUtf8() + "\n")));
    QVERIFY(button->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QVERIFY(button->isHidden());

    // A verify whose domains all answer shows no button.
    m_window->state().resultRows().setRows({found("a@mx.org")});
    m_window->state().addressRows().setRows({found("a@mx.org")});
    m_window->findChild<QAction *>("verifyEmailAction")->trigger();
    QVERIFY(button->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->mailChecker().isRunning(), 20000);
    QVERIFY(button->isHidden());
}

void TestMainWindow::uncheckedDomainsCopied()
{
    const QVector<MailDomainResult> results{
            {"mx.org", MailVerdict::ReceivesMail, {}},
            {"xn--bcher-kva.de", MailVerdict::Unchecked, "no answer in 5 s"},
            {"gone.org", MailVerdict::DoesNotExist, {}},
            {"quiet.org", MailVerdict::Unchecked, "the DNS server does not answer", true}};
    QCOMPARE(UncheckedDomainsDialog::copyText(results),
             QString::fromUtf8("bücher.de (xn--bcher-kva.de)\tno answer in 5 s\n"
                               "quiet.org\tthe DNS server does not answer\n"));
    UncheckedDomainsDialog dialog(results);
    QCOMPARE(dialog.findChild<QTableWidget *>("uncheckedDomainsTable")->rowCount(), 2);
    QCOMPARE(dialog.findChild<QLabel *>("uncheckedSummary")->text(),
             QString("DNS could not be asked about 2 domains; their addresses stay Valid:"));
}

void TestMainWindow::progressBarWidth_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("twips"); // -1: the bar does not move
    QTest::newRow("at rest") << 0.0 << 15.0;
    QTest::newRow("a quarter") << 0.25 << 1713.75;
    QTest::newRow("a third") << 1.0 / 3 << 2285.0;
    QTest::newRow("too small to move") << 1e-8 << -1.0;
    QTest::newRow("half") << 0.5 << 3427.5;
    QTest::newRow("all") << 1.0 << 6855.0;
}

void TestMainWindow::progressBarWidth()
{
    QFETCH(double, fraction);
    QFETCH(double, twips);
    const std::optional<double> width = MainWindow::progressBarTwips(fraction);
    QCOMPARE(width.value_or(-1.0), twips);
}

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The result list's addresses as shown.
QStringList shownAddresses(QTreeView *view)
{
    QStringList shown;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        shown << view->model()->index(row, 0).data().toString();
    return shown;
}

QVector<ResultRow> firmRows()
{
    return {ResultRow::full("b@zeta.org", "http://z/", "Succeeded"),
            ResultRow::full("z@alpha.com", "http://a/", "Succeeded"),
            ResultRow::full("C@Beta.net", "http://b/", "Succeeded"),
            ResultRow::full("a@alpha.com", "http://a/", "Succeeded")};
}

} // namespace

void TestMainWindow::closingWithUnsavedAddressesAsks_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saved");
    const QStringList ways = {"exit", "ctrl+q", "close box", "window manager"};
    for (const QString &how : ways) {
        QTest::newRow(qPrintable(how + ", stay")) << how << int(Toolkit::Answer::Cancel) << false << false;
        QTest::newRow(qPrintable(how + ", discard")) << how << int(Toolkit::Answer::Discard) << true << false;
        QTest::newRow(qPrintable(how + ", save")) << how << int(Toolkit::Answer::Save) << true << true;
    }
}

void TestMainWindow::closingWithUnsavedAddressesAsks()
{
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(bool, saved);
    const QVector<ResultRow> rows = firmRows();
    m_window->state().resultRows().appendRows(rows);
    m_window->state().addressRows().appendRows(rows);
    m_toolkit->questionAnswers << Toolkit::Answer(answer);
    const QString savedPath = m_dir->filePath("kept.txt");
    m_toolkit->saveAnswers << savedPath;
    if (how == "exit")
        m_window->findChild<QAction *>("exitAction")->trigger();
    else if (how == "ctrl+q")
        QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
    else if (how == "close box")
        m_window->close();
    else
        m_window->windowHandle()->close();
    QCOMPARE(m_toolkit->messages.value(0), QString(MainWindow::kCloseQuestion));
    QCOMPARE(m_window->isVisible(), !closes);
    QCOMPARE(QFileInfo::exists(savedPath), saved);
    if (saved)
        QCOMPARE(readFile(savedPath), QByteArray("b@zeta.org\r\nz@alpha.com\r\nC@Beta.net\r\na@alpha.com\r\n"));

    // Saved: closing asks nothing.
    if (!closes) {
        m_window->state().setResultsSaved();
        m_toolkit->messages.clear();
        m_window->close();
        QVERIFY(!m_window->isVisible());
        QVERIFY(m_toolkit->messages.isEmpty());
    }
}

void TestMainWindow::secondsReadInTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<QString>("shown");
    QTest::newRow("de, dot") << "de_DE"
                             << "1.5" << 1500 << "1,5 s";
    QTest::newRow("de, comma") << "de_DE"
                               << "1,5" << 1500 << "1,5 s";
    QTest::newRow("de, whole") << "de_DE"
                               << "12" << 12000 << "12,0 s";
    QTest::newRow("de, with unit") << "de_DE"
                                   << "0,5 s" << 500 << "0,5 s";
    QTest::newRow("en, comma") << "en_US"
                               << "2,5" << 2500 << "2.5 s";
    QTest::newRow("en, dot") << "en_US"
                             << "2.5" << 2500 << "2.5 s";
}

void TestMainWindow::secondsReadInTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(int, milliseconds);
    QFETCH(QString, shown);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
    SettingsDialog dialog(HarvestSettings{});
    dialog.show();
    auto *box = dialog.findChild<QDoubleSpinBox *>("hostDelaySpin");
    QVERIFY(box);
    QLineEdit *edit = box->findChild<QLineEdit *>();
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    box->interpretText();
    QCOMPARE(dialog.settings().hostDelayMs, milliseconds);
    // What the field shows afterwards is the value kept, in the locale.
    QCOMPARE(edit->text(), shown);
}

void TestMainWindow::countsWrittenInTheLocale()
{
    const QLocale before;
    QLocale::setDefault(QLocale("de_DE"));
    auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
    QVector<ResultRow> rows;
    for (int i = 0; i < 1653; ++i)
        rows << ResultRow::full(QString("a%1@x.org").arg(i), "http://x/", "Succeeded");
    rows << rows.first();
    m_window->state().resultRows().setRows(rows);
    m_window->state().addressRows().setRows(rows);
    m_window->findChild<QAction *>("removeDuplicatesAction")->trigger();
    QVERIFY2(m_window->state().statusText().contains("1.653"), qPrintable(m_window->state().statusText()));
    QVERIFY2(m_window->state().statusText().contains("1.654 addresses"), qPrintable(m_window->state().statusText()));
    HarvestEngine::Progress p;
    p.done = 3858;
    p.total = 6706;
    p.addresses = 1653;
    QCOMPARE(RunController::statusFor(p, false), QString("3.858 of 6.706 pages, 1.653 addresses, 0 failed"));
}

void TestMainWindow::sortByDomainSavedAndUndone()
{
    QVector<ResultRow> rows = firmRows();
    rows.insert(2, ResultRow::failedPage("http://none/"));
    m_window->state().resultRows().setRows(rows);
    m_window->state().addressRows().setRows(firmRows());
    QTreeView *view = child<QTreeView>("resultList");
    QHeaderView *header = view->header();
    auto clickHeader = [header](int section) {
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    clickHeader(0);
    // By firm, then by name; the row without an address last.
    const QStringList byDomain = {"a@alpha.com", "z@alpha.com", "C@Beta.net", "b@zeta.org", "No Email Address Found"};
    QCOMPARE(shownAddresses(view), byDomain);
    m_toolkit->saveAnswers << m_dir->filePath("sorted.txt");
    m_window->findChild<QAction *>("saveTextFileAction")->trigger();
    QCOMPARE(readFile(m_dir->filePath("sorted.txt")),
             QByteArray("a@alpha.com\r\nz@alpha.com\r\nC@Beta.net\r\nb@zeta.org\r\n"));

    clickHeader(0);
    QCOMPARE(shownAddresses(view),
             (QStringList{"b@zeta.org", "C@Beta.net", "z@alpha.com", "a@alpha.com", "No Email Address Found"}));
    // Ctrl+Z: back to the order before the last sort, then nothing more.
    QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shownAddresses(view), byDomain);
    QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shownAddresses(view), byDomain);
    QCOMPARE(m_window->state().statusText(), QString(MainWindow::kNothingToUndo));

    // By page too.
    clickHeader(1);
    QCOMPARE(view->model()->index(0, 1).data().toString(), QString("http://a/"));
    QCOMPARE(view->model()->index(4, 1).data().toString(), QString("http://z/"));
}

void TestMainWindow::undoPutsBackTheLastListCommand()
{
    const QVector<ResultRow> rows
            = {ResultRow::full("a@x.org", "http://p/", "Succeeded"),
               ResultRow::full("a@x.org", "http://q/", "Succeeded"), ResultRow::full("bad@", "http://p/", "Succeeded")};
    m_window->state().resultRows().setRows(rows);
    m_window->state().addressRows().setRows(rows);
    m_window->state().setResultsSaved();
    m_window->findChild<QAction *>("removeDuplicatesAction")->trigger();
    QCOMPARE(m_window->state().addressRows().count(), 2);
    m_window->findChild<QAction *>("verifyEmailAction")->trigger();
    QCOMPARE(m_window->state().resultRows().row(2).status, QString("InValid"));
    m_window->findChild<QAction *>("undoAction")->trigger();
    // The verify is undone, the duplicates stay removed.
    QCOMPARE(m_window->state().addressRows().rows(), (QVector<ResultRow>{rows.at(0), rows.at(2)}));
    QCOMPARE(m_window->state().resultRows().rows(), (QVector<ResultRow>{rows.at(0), rows.at(2)}));
    QVERIFY(!m_window->state().resultsSaved());

    // A run's rows end the undo: they were never a list command's.
    m_window->state().resultRows().appendRows({ResultRow::full("n@y.org", "http://r/", "Succeeded")});
    m_window->findChild<QAction *>("undoAction")->trigger();
    QCOMPARE(m_window->state().resultRows().count(), 3);
}

void TestMainWindow::findShowsMatchingRowsSavesWriteAll()
{
    m_window->state().resultRows().setRows(firmRows());
    m_window->state().addressRows().setRows(firmRows());
    QTest::keyClick(m_window.get(), Qt::Key_F, Qt::ControlModifier);
    auto *field = child<QLineEdit>("findField");
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, "ALPHA");
    QTreeView *view = child<QTreeView>("resultList");
    QCOMPARE(shownAddresses(view), (QStringList{"z@alpha.com", "a@alpha.com"}));
    QCOMPARE(child<QLabel>("findCount")->text(), QString("showing 2 of 4"));
    QVERIFY(child<QLabel>("findCount")->isVisible());
    // Rows a run adds are found as they come.
    m_window->state().resultRows().appendRows({ResultRow::full("x@alpha.de", "http://d/", "Succeeded")});
    QCOMPARE(child<QLabel>("findCount")->text(), QString("showing 3 of 5"));

    m_toolkit->saveAnswers << m_dir->filePath("all.csv");
    m_window->findChild<QAction *>("saveCsvAction")->trigger();
    const QByteArray csv = readFile(m_dir->filePath("all.csv"));
    for (const char *address : {"b@zeta.org", "z@alpha.com", "C@Beta.net", "a@alpha.com"})
        QVERIFY2(csv.contains(address), csv.constData());

    field->clear();
    QCOMPARE(view->model()->rowCount(), 5);
    QVERIFY(!child<QLabel>("findCount")->isVisible());
}

void TestMainWindow::contactPageRowsSayWhereFound()
{
    PageScan listed;
    listed.addresses = QStringList{"home@site.org"};
    PageScan contact;
    contact.addresses = QStringList{"office@site.org"};
    RunController::addPage(m_window->state(), "http://site.org/", listed);
    RunController::addPage(m_window->state(), "http://site.org/kontakt", contact, "http://site.org/");
    QAbstractItemModel *shown = child<QTreeView>("resultList")->model();
    QCOMPARE(shown->index(0, 0).data(Qt::ToolTipRole).toString(), QString("home@site.org"));
    for (int column = 0; column < 3; ++column)
        QCOMPARE(shown->index(1, column).data(Qt::ToolTipRole).toString(),
                 QString("found on a contact page of http://site.org/"));
}

void TestMainWindow::barAndStatusLineAgreeWithContactPages()
{
    TestHttpServer site;
    for (const char *path : {"/", "/two", "/three"}) {
        site.route(path, [](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200,
                                            "<p>home@site.org <a href=\"/kontakt\">Kontakt</a> "
                                            "<a href=\"/impressum\">Impressum</a></p>\n"));
        });
    }
    for (const char *path : {"/kontakt", "/impressum"}) {
        site.route(path, [](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, "<p>office@site.org</p>\n"));
        });
    }
    TestHttpServer other("127.0.0.2");
    other.route("/", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>x@other.org <a href=\"/contact\">Contact</a></p>\n"));
    });
    other.route("/contact", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>y@other.org</p>\n"));
    });
    HarvestSettings settings = m_window->harvestSettings();
    settings.contactPages = true;
    m_window->runs().setSettings(settings);
    // At every change of the status line the bar shows its figures, or
    // more when contact pages found later made the total grow.
    double most = 0;
    QStringList disagreements;
    int checks = 0;
    connect(&m_window->state(), &RunState::statusTextChanged, this, [&](const QString &text) {
        const QRegularExpressionMatch m = QRegularExpression("^(\\d+) of (\\d+) pages").match(text);
        if (!m.hasMatch())
            return;
        const double figures = m.captured(1).toDouble() / m.captured(2).toDouble();
        most = qMax(most, figures);
        ++checks;
        if (m_window->state().progressFraction() != most)
            disagreements << QString("%1: bar %2").arg(text).arg(m_window->state().progressFraction());
    });
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    QVERIFY(m_window->runs().runUrlListFile(listFile(site.url("/").toUtf8() + "\n" + other.url("/").toUtf8() + "\n"
                                                     + site.url("/two").toUtf8() + "\n")));
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QVERIFY(checks >= 5);
    QCOMPARE(disagreements, QStringList());
    QVERIFY2(m_window->state().statusText().startsWith("6 of 6 pages"), qPrintable(m_window->state().statusText()));
    QCOMPARE(m_window->state().progressFraction(), 1.0);
    QCOMPARE(child<QLabel>("progressLabel")->text(), QString("100. % completed."));
}

void TestMainWindow::cancelledListContinuesFromItsLine()
{
    // The third page stalls; the last two, on another site, are done before
    // the Cancel: they are dropped with it, so that the list goes on from
    // the third line with nothing skipped.
    TestHttpServer server;
    TestHttpServer other("127.0.0.2");
    bool stall = true;
    for (int i = 0; i < 5; ++i) {
        const std::string path = "/p" + std::to_string(i);
        (i < 3 ? server : other).route(path, [i, &stall](const std::string &, TestHttpServer::Connection &c) {
            if (i == 2 && stall) {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
                c.waitForRelease();
                return;
            }
            c.send(TestHttpServer::response(200, "<p>a" + std::to_string(i) + "@x.org</p>\n"));
        });
    }
    QByteArray list = "# firms\n";
    for (int i = 0; i < 5; ++i)
        list += (i < 3 ? server : other).url("/p" + std::to_string(i)).toUtf8() + "\n";
    const QString path = listFile(list);
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    QSet<qsizetype> seen; // the pages done, and -1 once the third has begun
    const auto cancelWhenSeen = [&] {
        if (seen.contains(3) && seen.contains(4) && seen.contains(-1))
            QMetaObject::invokeMethod(child<QPushButton>("cancelButton"), "click", Qt::QueuedConnection);
    };
    auto cancelOnThird = connect(&m_window->engine(), &HarvestEngine::pageFinished, this, [&](qsizetype index) {
        seen.insert(index);
        cancelWhenSeen();
    });
    auto thirdBegun = connect(&m_window->engine(), &HarvestEngine::pageProgress, this, [&](qsizetype index) {
        if (index == 2)
            seen.insert(-1);
        cancelWhenSeen();
    });
    m_toolkit->openAnswers << path;
    m_window->findChild<QAction *>("loadUrlListAction")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    disconnect(cancelOnThird);
    disconnect(thirdBegun);
    QVERIFY2(m_window->state().statusText().startsWith("Cancelled at line 3 of 5: 2 of "),
             qPrintable(m_window->state().statusText()));
    QCOMPARE(m_window->state().addressRows().count(), 2);

    // The same list again, in a window started anew: offered from line 3.
    stall = false;
    m_window = makeWindow();
    m_window->show();
    QSignalSpy secondEnded(&m_window->runs(), &RunController::finished);
    m_toolkit->openAnswers << path;
    m_toolkit->questionAnswers << Toolkit::Answer::Yes;
    m_window->findChild<QAction *>("loadUrlListAction")->trigger();
    QCOMPARE(m_toolkit->messages.value(0),
             QString("The last run of this list ended at line 3 of 5. Continue from line 3? (No starts again from "
                     "the first line.)"));
    QTRY_VERIFY_WITH_TIMEOUT(!secondEnded.isEmpty(), 30000);
    QCOMPARE(server.hits("/p0"), 1);
    QCOMPARE(server.hits("/p1"), 1);
    QCOMPARE(other.hits("/p3"), 2);
    QCOMPARE(other.hits("/p4"), 2);
    QStringList found;
    for (const ResultRow &row : m_window->state().addressRows().rows())
        found << row.address;
    QCOMPARE(found, (QStringList{"a2@x.org", "a3@x.org", "a4@x.org"}));
    // Done to the end: the next time starts from the first line, unasked.
    m_toolkit->messages.clear();
    m_window->state().setResultsSaved();
    m_toolkit->openAnswers << path;
    QSignalSpy thirdEnded(&m_window->runs(), &RunController::finished);
    m_window->findChild<QAction *>("loadUrlListAction")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!thirdEnded.isEmpty(), 30000);
    QCOMPARE(m_toolkit->messages, QStringList());
    QCOMPARE(server.hits("/p0"), 2);
}

void TestMainWindow::unsavedRowsKeptWhenEndedFromOutside()
{
    // A signal ends the window with no way to ask: the addresses not saved
    // go to a file of their own, named once at the next start.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath("data")));
    QVERIFY(m_window->keepUnsavedRows().isEmpty()); // nothing to keep
    m_window->state().addressRows().setRows({ResultRow::full("a@x.org", "http://p/", "Succeeded")});
    QVERIFY(!m_window->state().resultsSaved());
    const QString kept = m_window->keepUnsavedRows();
    QVERIFY(kept.startsWith(m_dir->filePath("data")));
    QFile file(kept);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll().contains("a@x.org,http://p/,Succeeded"), qPrintable(kept));
    QVERIFY(m_window->state().resultsSaved());
    m_window = makeWindow();
    QCOMPARE(m_window->state().statusText(), QString::fromLatin1(MainWindow::kKeptAtEnd).arg(kept));
    m_window = makeWindow();
    QVERIFY(m_window->state().statusText().isEmpty());
    if (dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome);
}

void TestMainWindow::proxyPasswordNeverShown()
{
    HarvestSettings settings;
    settings.proxy = HarvestSettings::Proxy::Address;
    settings.proxyAddress = "http://ann:s3cret@127.0.0.1:3128";
    auto passwordShown = [](SettingsDialog &dialog) {
        for (QLineEdit *edit : dialog.findChildren<QLineEdit *>())
            if (edit->echoMode() == QLineEdit::Normal && edit->text().contains("s3cret"))
                return true;
        return false;
    };
    {
        // Left empty: the password there was stays.
        SettingsDialog dialog(settings);
        QVERIFY(!passwordShown(dialog));
        QCOMPARE(dialog.findChild<QLineEdit *>("proxyAddressEdit")->text(), QString("http://ann@127.0.0.1:3128"));
        auto *password = dialog.findChild<QLineEdit *>("proxyPasswordEdit");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->text(), QString());
        QCOMPARE(dialog.settings().proxyAddress, settings.proxyAddress);
        // A new one replaces it, encoded as an address needs it.
        password->setText("n@w:pw");
        QCOMPARE(dialog.settings().proxyAddress, QString("http://ann:n%40w%3Apw@127.0.0.1:3128"));
    }
    {
        // Another proxy: the old password does not go with it.
        SettingsDialog dialog(settings);
        dialog.findChild<QLineEdit *>("proxyAddressEdit")->setText("http://bob@127.0.0.2:3128");
        QCOMPARE(dialog.settings().proxyAddress, QString("http://bob@127.0.0.2:3128"));
    }
}

void TestMainWindow::settingsFitTheScreen()
{
    m_window->findChild<QAction *>("settingsAction")->trigger();
    auto *dialog = m_window->findChild<SettingsDialog *>();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QRect screen = dialog->screen()->availableGeometry();
    QVERIFY2(dialog->height() <= screen.height(), qPrintable(QString::number(dialog->height())));
    // Ok and Cancel below the fields, not inside what scrolls.
    auto *buttons = dialog->findChild<QDialogButtonBox *>("settingsButtons");
    auto *scroll = dialog->findChild<QScrollArea *>("settingsScroll");
    QVERIFY(scroll && buttons);
    QVERIFY(!scroll->isAncestorOf(buttons));
    QVERIFY(buttons->isVisible());
    QVERIFY(scroll->isAncestorOf(dialog->findChild<QLineEdit *>("dnsServerEdit")));
    dialog->reject();
}

void TestMainWindow::unwritableSettingsToldOnce()
{
    // A settings file in a folder that cannot be made (a file stands there).
    QVERIFY(writeFile(m_dir->filePath("blocked"), "a file"));
    m_settings = std::make_unique<QSettings>(m_dir->filePath("blocked/settings.conf"), QSettings::IniFormat);
    m_window = makeWindow();
    m_window->show();
    for (int time = 0; time < 2; ++time) {
        m_window->findChild<QAction *>("settingsAction")->trigger();
        auto *dialog = m_window->findChild<SettingsDialog *>();
        QVERIFY(dialog);
        dialog->findChild<QSpinBox *>("pagesAtOnceSpin")->setValue(7 + time);
        dialog->accept();
        QTRY_VERIFY(!m_window->findChild<SettingsDialog *>());
    }
    QCOMPARE(m_toolkit->messages,
             QStringList{QString(MainWindow::kSettingsUnwritable).arg(m_dir->filePath("blocked/settings.conf"))});
    // They apply all the same.
    QCOMPARE(m_window->runs().jobs(), 8);
}

void TestMainWindow::widerWindowSharesOutTheRoom()
{
    m_window->resize(1500, 700);
    QTRY_COMPARE(m_window->width(), 1500);
    QHeaderView *header = child<QTreeView>("resultList")->header();
    // The address column grows with the page column, in their proportion.
    QVERIFY2(header->sectionSize(0) > 500, qPrintable(QString::number(header->sectionSize(0))));
    QVERIFY(qAbs(header->sectionSize(0) * 4 - header->sectionSize(1) * 3) < 16);
    // The progress panel's content lies in the middle of the room.
    auto *panel = child<QFrame>("progressPanel");
    auto *body = child<QWidget>("progressBody");
    QVERIFY(qAbs(body->geometry().center().x() - panel->rect().center().x()) <= 1);
    QVERIFY(qAbs(body->geometry().center().y() - panel->rect().center().y()) <= 1);
}

void TestMainWindow::namedSitesWarnNothing()
{
    // Sites by host name, several pages at once, harvested by the window:
    // names are looked up and connections kept and closed, and no warning
    // of the toolkit's comes of it. The names are the test's own, in a
    // private /etc/hosts, so the harvest runs in this test run again under
    // unshare -m, which this test starts with the list in its environment.
    const QByteArray inner = qgetenv("GLEANWELL_NAMED_LIST");
    if (!inner.isEmpty()) {
        QStringList warnings;
        static QStringList *seen = nullptr;
        seen = &warnings;
        const QtMessageHandler before
                = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
                      if (type != QtDebugMsg && type != QtInfoMsg)
                          *seen << message;
                  });
        const auto restore = qScopeGuard([before] { qInstallMessageHandler(before); });
        m_toolkit->openAnswers << QString::fromLocal8Bit(inner);
        QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
        click(child<QLabel>("urlListLabel"));
        QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 60000);
        QCOMPARE(child<QTreeView>("resultList")->model()->rowCount(), qgetenv("GLEANWELL_NAMED_ROWS").toInt());
        QCOMPARE(warnings, QStringList());
        return;
    }
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("a private /etc/hosts needs unshare -m (root)");
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    QByteArray hosts, list;
    constexpr int kSites = 12, kPages = 8;
    for (int s = 0; s < kSites; ++s) {
        const std::string address = "127.0.0." + std::to_string(s + 1);
        servers.push_back(std::make_unique<TestHttpServer>(address));
        hosts += QByteArray::fromStdString(address) + " site" + QByteArray::number(s) + ".test\n";
        for (int p = 0; p < kPages; ++p) {
            servers.back()->route("/p" + std::to_string(p), [s, p](const std::string &, TestHttpServer::Connection &c) {
                c.send(TestHttpServer::response(
                        200, "<p>p" + std::to_string(p) + "@site" + std::to_string(s) + ".org</p>\n"));
            });
        }
    }
    for (int p = 0; p < kPages; ++p) {
        for (int s = 0; s < kSites; ++s) {
            list += "http://site" + QByteArray::number(s) + ".test:"
                    + QByteArray::number(servers[std::size_t(s)]->port()) + "/p" + QByteArray::number(p) + "\n";
        }
    }
    const QString hostsPath = m_dir->filePath("hosts");
    QVERIFY(writeFile(hostsPath, hosts));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GLEANWELL_NAMED_LIST", listFile(list));
    environment.insert("GLEANWELL_NAMED_ROWS", QString::number(kSites * kPages));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(environment);
    run.start("unshare",
              {"-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$1\" namedSitesWarnNothing", hostsPath,
               QCoreApplication::applicationFilePath()});
    QVERIFY(run.waitForFinished(120000));
    const QByteArray output = run.readAllStandardOutput() + run.readAllStandardError();
    QVERIFY2(run.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("Totals: 3 passed, 0 failed"), output.constData());
    // The run itself notes every warning that comes while it harvests;
    // this one would come from the toolkit's socket watchers.
    QVERIFY2(!output.contains("QSocketNotifier"), output.constData());
}

QTEST_MAIN(TestMainWindow)
void TestMainWindow::failedPagesCopyWhatTheyShow()
{
    // Opened in the middle of a run, the dialog shows the failures so far;
    // its copy holds those, not the ones that came after.
    FailedUrlModel failed;
    failed.append("http://a.test/1", "HTTP 404 Not Found");
    FailedPagesDialog dialog(failed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    failed.append("http://b.test/2", "no data for 30 s");
    QApplication::clipboard()->clear();
    click(dialog.findChild<QPushButton *>("copyFailedButton"));
    QCOMPARE(dialog.findChild<QTableWidget *>("failedPagesTable")->rowCount(), 1);
    QCOMPARE(QApplication::clipboard()->text(), QString("http://a.test/1\tHTTP 404 Not Found\n"));
}

void TestMainWindow::failedPagesCountedAsTheStatusLineCounts()
{
    FailedUrlModel failed;
    for (int i = 0; i < 1200; ++i)
        failed.append(QString("http://a.test/%1").arg(i), "HTTP 404 Not Found");
    FailedPagesDialog dialog(failed);
    QCOMPARE(dialog.findChild<QLabel *>("failedSummary")->text(), QString("1,200 pages of the last run failed:"));
}

#include "tst_mainwindow.moc"
