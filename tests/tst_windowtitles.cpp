// The window titles as the window manager reads them: the _NET_WM_NAME
// property of each window on a real X server, read with xprop. Run through
// tests/xvfb_run.sh; on any other platform the test is skipped.
#include "ui/application.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace gleanwell;

namespace {

// xprop's line for a window title that is exactly the caption.
QString titleLine(const QString &caption)
{
    return QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"%1\"").arg(caption);
}

QString readTitle(QWidget *window)
{
    if (!QTest::qWaitForWindowExposed(window))
        return QStringLiteral("(window never shown)");
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(10000))
        return QStringLiteral("(xprop did not answer)");
    return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

// Waits for the next modal window to open (the commands may pump events
// before they open one), reads its title and hands it to `next`.
void onModal(QObject *context, QStringList &titles, std::function<void(QWidget *)> next)
{
    QWidget *before = QApplication::activeModalWidget();
    auto *poll = new QTimer(context);
    auto deadline = std::make_shared<QDeadlineTimer>(10000);
    QObject::connect(poll, &QTimer::timeout, context, [poll, before, deadline, &titles, next = std::move(next)] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == before) {
            if (deadline->hasExpired()) {
                poll->stop();
                poll->deleteLater();
                titles << QStringLiteral("(no modal window opened)");
            }
            return;
        }
        poll->stop();
        poll->deleteLater();
        titles << readTitle(modal);
        next(modal);
    });
    poll->start(10);
}

} // namespace

class TestWindowTitles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void titlesAreExactlyTheCaptions();
};

void TestWindowTitles::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server: run through tests/xvfb_run.sh");
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("xprop is not installed (Debian: x11-utils)");
    setUpApplication(); // as main() does
}

void TestWindowTitles::titlesAreExactlyTheCaptions()
{
    QTemporaryDir dir;
    MainWindow::Services services; // real message boxes
    MainWindow window(services);
    window.show();
    QStringList titles{readTitle(&window)};

    // Specify URL; Ok with no address (a message box); Ok with an address
    // without a host (the start-failure box).
    const auto dismiss = [](QWidget *box) {
        if (auto *dialog = qobject_cast<QDialog *>(box))
            dialog->accept();
    };
    onModal(this, titles, [this, &titles, dismiss](QWidget *dialog) {
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("okButton"));
        auto *address = dialog->findChild<QLineEdit *>(QStringLiteral("urlEdit"));
        if (ok && address) {
            onModal(this, titles, dismiss);
            ok->click();
            address->setText(QStringLiteral(" "));
            onModal(this, titles, dismiss);
            ok->click();
        }
        if (dialog->isVisible())
            dialog->close();
    });
    QTest::mouseClick(window.findChild<QLabel *>(QStringLiteral("specifyUrlLabel")), Qt::LeftButton);
    // The start-failure box comes once the page has ended.
    QTRY_COMPARE_WITH_TIMEOUT(titles.size(), 4, 20000);

    QCOMPARE(titles,
             (QStringList{titleLine(QStringLiteral("Gleanwell: Extract Email from URL")),
                          titleLine(QStringLiteral("Gleanwell: Specific URL Address...")),
                          titleLine(QStringLiteral("Gleanwell")),
                          titleLine(QStringLiteral("DLC Internal Error: 302"))}));
}

QTEST_MAIN(TestWindowTitles)
#include "tst_windowtitles.moc"
