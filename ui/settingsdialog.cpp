#include "settingsdialog.h"

#include "secondsspinbox.h"

#include "network/maildomainchecker.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace gleanwell {

namespace {

// The value is bound to the range first, so a stored setting outside it shows as the nearest
// limit. The object name lets the box be found from outside the dialog.
QSpinBox *spinBox(QWidget *parent, const char *name, int low, int high, int value, const QString &suffix)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(low, high);
    box->setValue(qBound(low, value, high));
    box->setSuffix(suffix);
    box->setAccelerated(true);
    return box;
}

// Where the user part of a proxy address lies: from..to, with the ":" of a
// password at colon (-1 without one); from < 0 without a user part.
struct UserPart
{
    qsizetype from = -1;
    qsizetype to = -1;
    qsizetype colon = -1;
};

UserPart userPartOf(const QString &address)
{
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    // Without a scheme the address itself begins with the user part or the host.
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = address.size();
    for (const QChar c : {u'/', u'?', u'#'}) {
        const qsizetype at = address.indexOf(c, start);
        if (at >= 0)
            end = qMin(end, at);
    }
    const qsizetype at = address.lastIndexOf(u'@', end - 1);
    if (at < start)
        return {};
    const qsizetype colon = address.indexOf(u':', start);
    return {start, at, colon >= 0 && colon < at ? colon : -1};
}

} // namespace

QString SettingsDialog::withoutPassword(const QString &address)
{
    const UserPart user = userPartOf(address);
    return user.colon < 0 ? address : address.left(user.colon) + address.mid(user.to);
}

QString SettingsDialog::withPassword(const QString &address, const QString &password)
{
    const UserPart user = userPartOf(address);
    // A password goes with a user name; one typed into the address stays.
    if (password.isEmpty() || user.from < 0 || user.colon >= 0)
        return address;
    return address.left(user.to) + u':' + QString::fromLatin1(QUrl::toPercentEncoding(password)) + address.mid(user.to);
}

SettingsDialog::SettingsDialog(const HarvestSettings &settings, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Gleanwell: Settings"));

    auto *pages = new QGroupBox(QStringLiteral("Pages"), this);
    auto *pageForm = new QFormLayout(pages);
    m_jobs = spinBox(pages, "pagesAtOnceSpin", HarvestOptions::kMinJobs, HarvestOptions::kMaxJobs, settings.jobs,
                     QString());
    m_jobs->setToolTip(QStringLiteral("Never more than one at a time from one site."));
    pageForm->addRow(QStringLiteral("&Pages at once (one per site):"), m_jobs);
    m_stallSeconds = spinBox(pages, "stallSpin", 1, 86400, settings.stallMs / 1000, QStringLiteral(" s"));
    pageForm->addRow(QStringLiteral("Give up on a page that sends &nothing for:"), m_stallSeconds);
    m_maxTimeSeconds = spinBox(pages, "maxTimeSpin", 1, 86400, settings.maxTimeMs / 1000, QStringLiteral(" s"));
    pageForm->addRow(QStringLiteral("Give up on a page that takes &longer than:"), m_maxTimeSeconds);
    m_maxSizeMB = spinBox(pages, "maxSizeSpin", 1, 1 << 20, int(settings.maxSize >> 20), QStringLiteral(" MB"));
    pageForm->addRow(QStringLiteral("Give up on a page la&rger than:"), m_maxSizeMB);
    m_userAgent = new QLineEdit(settings.userAgent, pages);
    m_userAgent->setObjectName(QStringLiteral("userAgentEdit"));
    m_userAgent->setPlaceholderText(PageDownloader::userAgent());
    m_userAgent->setClearButtonEnabled(true);
    m_userAgent->setMinimumWidth(m_userAgent->fontMetrics().horizontalAdvance(PageDownloader::userAgent()) + 40);
    pageForm->addRow(QStringLiteral("&User-Agent:"), m_userAgent);
    m_contactPages = new QCheckBox(QStringLiteral("Also visit each site's &contact pages"), pages);
    m_contactPages->setObjectName(QStringLiteral("contactPagesCheck"));
    m_contactPages->setChecked(settings.contactPages);
    m_contactPages->setToolTip(QStringLiteral("Up to three pages of the same site that a listed page links to and "
                                              "whose address or link text names a contact page (Contact, Impressum, "
                                              "About, ...); never one the site's robots.txt disallows."));
    pageForm->addRow(m_contactPages);
    m_hostDelay = new SecondsSpinBox(pages);
    m_hostDelay->setObjectName(QStringLiteral("hostDelaySpin"));
    m_hostDelay->setRange(0, HarvestSettings::kMaxHostDelayMs / 1000.0);
    m_hostDelay->setDecimals(1);
    m_hostDelay->setSingleStep(0.5);
    m_hostDelay->setSuffix(QStringLiteral(" s"));
    m_hostDelay->setValue(settings.hostDelayMs / 1000.0);
    pageForm->addRow(QStringLiteral("&Wait between two requests to one site:"), m_hostDelay);

    auto *proxy = new QGroupBox(QStringLiteral("Proxy"), this);
    auto *proxyLayout = new QVBoxLayout(proxy);
    m_proxyFromEnvironment
            = new QRadioButton(QStringLiteral("As the &environment says (http_proxy, https_proxy, no_proxy)"), proxy);
    m_proxyFromEnvironment->setObjectName(QStringLiteral("proxyFromEnvironmentRadio"));
    m_noProxy = new QRadioButton(QStringLiteral("N&one: every page directly"), proxy);
    m_noProxy->setObjectName(QStringLiteral("noProxyRadio"));
    m_proxyAddress = new QRadioButton(QStringLiteral("&This proxy for every page:"), proxy);
    m_proxyAddress->setObjectName(QStringLiteral("proxyAddressRadio"));
    auto *group = new QButtonGroup(this);
    for (QRadioButton *b : {m_proxyFromEnvironment, m_noProxy, m_proxyAddress}) {
        group->addButton(b);
        proxyLayout->addWidget(b);
    }
    // The password is never shown: the address without it, and a masked
    // field that keeps the password there was while it is left empty.
    m_oldProxyAddress = settings.proxyAddress;
    m_proxyEdit = new QLineEdit(withoutPassword(settings.proxyAddress), proxy);
    m_proxyEdit->setObjectName(QStringLiteral("proxyAddressEdit"));
    m_proxyEdit->setPlaceholderText(QStringLiteral("http://proxy.example.org:3128, socks5h://127.0.0.1:1080"));
    proxyLayout->addWidget(m_proxyEdit);
    auto *passwordRow = new QFormLayout;
    m_proxyPassword = new QLineEdit(proxy);
    m_proxyPassword->setObjectName(QStringLiteral("proxyPasswordEdit"));
    m_proxyPassword->setEchoMode(QLineEdit::Password);
    if (withoutPassword(settings.proxyAddress) != settings.proxyAddress)
        m_proxyPassword->setPlaceholderText(QStringLiteral("(as before)"));
    passwordRow->addRow(QStringLiteral("Proxy pass&word:"), m_proxyPassword);
    proxyLayout->addLayout(passwordRow);
    m_proxyNote = new QLabel(proxy);
    m_proxyNote->setObjectName(QStringLiteral("proxyNote"));
    m_proxyNote->setWordWrap(true);
    proxyLayout->addWidget(m_proxyNote);
    (settings.proxy == HarvestSettings::Proxy::None              ? m_noProxy
             : settings.proxy == HarvestSettings::Proxy::Address ? m_proxyAddress
                                                                 : m_proxyFromEnvironment)
            ->setChecked(true);
    connect(group, &QButtonGroup::buttonToggled, this, &SettingsDialog::showProxyChoice);
    connect(m_proxyEdit, &QLineEdit::textChanged, this, &SettingsDialog::showProxyChoice);
    connect(m_proxyPassword, &QLineEdit::textChanged, this, &SettingsDialog::showProxyChoice);

    auto *verify = new QGroupBox(QStringLiteral("Verify"), this);
    auto *verifyForm = new QFormLayout(verify);
    m_checkMail = new QCheckBox(QStringLiteral("Also check that each domain receives &mail (asks DNS)"), verify);
    m_checkMail->setObjectName(QStringLiteral("checkMailCheck"));
    m_checkMail->setChecked(settings.checkMail);
    m_checkMail->setToolTip(QStringLiteral("A domain without a mail server, a null MX or a domain that does not "
                                           "exist makes its addresses InValid. No mail server is contacted."));
    verifyForm->addRow(m_checkMail);
    m_dnsServer = new QLineEdit(settings.dnsServer, verify);
    m_dnsServer->setObjectName(QStringLiteral("dnsServerEdit"));
    m_dnsServer->setPlaceholderText(QStringLiteral("the system's; or an address: 192.0.2.53, [2001:db8::53]:5353"));
    verifyForm->addRow(QStringLiteral("&DNS server:"), m_dnsServer);

    auto *note = new QLabel(QStringLiteral("The settings apply from the next run or verify."), this);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("settingsProblem"));
    m_problem->setWordWrap(true);
    QPalette red = m_problem->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_problem->setPalette(red);
    m_problem->hide();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("settingsButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    // The settings scroll on a screen too small for them; Ok and Cancel
    // stay in sight below.
    auto *fields = new QWidget;
    fields->setObjectName(QStringLiteral("settingsFields"));
    auto *fieldLayout = new QVBoxLayout(fields);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->addWidget(pages);
    fieldLayout->addWidget(proxy);
    fieldLayout->addWidget(verify);
    fieldLayout->addWidget(note);
    fieldLayout->addStretch();
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidget(fields);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    showProxyChoice();

    // As large as the fields want, as far as the screen allows.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize want = fields->sizeHint() + QSize(scroll->verticalScrollBar()->sizeHint().width(), 0);
    QSize room = want;
    if (screen) {
        const QSize available = screen->availableGeometry().size();
        // Room for the frame, the title bar, the margins and the buttons.
        const int below = buttons->sizeHint().height() + layout->spacing() * 2 + layout->contentsMargins().top()
                + layout->contentsMargins().bottom() + style()->pixelMetric(QStyle::PM_TitleBarHeight) + 16;
        room = room.boundedTo(QSize(available.width() - 40, available.height() - below));
    }
    scroll->setMinimumSize(room);
}

void SettingsDialog::showProxyChoice()
{
    // Brings the proxy fields and the note in line with the current choice. It reads everything
    // from the widgets, so it can run on every toggle and keystroke, in whatever order the signals
    // arrive.
    m_proxyEdit->setEnabled(m_proxyAddress->isChecked());
    m_proxyPassword->setEnabled(m_proxyAddress->isChecked());
    QString note;
    if (m_proxyAddress->isChecked()
        && (HarvestSettings::withoutLogin(m_proxyEdit->text().trimmed()) != m_proxyEdit->text().trimmed()
            || !m_proxyPassword->text().isEmpty()))
        note = QStringLiteral("The proxy's user name and password are used until Gleanwell ends; they are not kept.");
    m_proxyNote->setText(note);
    // An empty note is hidden so that it takes no room in the layout.
    m_proxyNote->setVisible(!note.isEmpty());
}

// Reads the widgets without changing them, so it can be called repeatedly: accept() uses it for
// its checks, and it gives the same result afterwards.
HarvestSettings SettingsDialog::settings() const
{
    HarvestSettings s;
    s.jobs = m_jobs->value();
    s.stallMs = m_stallSeconds->value() * 1000;
    s.maxTimeMs = m_maxTimeSeconds->value() * 1000;
    // Widened before the shift, since 2048 MB already gives 2^31, one more than a 32-bit int
    // holds.
    s.maxSize = qint64(m_maxSizeMB->value()) << 20;
    // The address below is filled in whichever choice is made, so switching to another one does
    // not lose it.
    s.proxy = m_noProxy->isChecked()      ? HarvestSettings::Proxy::None
            : m_proxyAddress->isChecked() ? HarvestSettings::Proxy::Address
                                          : HarvestSettings::Proxy::Environment;
    const QString typed = m_proxyEdit->text().trimmed();
    if (!m_proxyPassword->text().isEmpty())
        s.proxyAddress = withPassword(typed, m_proxyPassword->text());
    else if (typed == withoutPassword(m_oldProxyAddress))
        s.proxyAddress = m_oldProxyAddress; // left as it was: the password too
    else
        s.proxyAddress = typed;
    s.userAgent = m_userAgent->text().trimmed();
    s.contactPages = m_contactPages->isChecked();
    // Rounded, not cut: a decimal fraction times 1000 can come out just below the whole number,
    // and plain conversion would then lose a millisecond.
    s.hostDelayMs = int(std::lround(m_hostDelay->value() * 1000));
    s.checkMail = m_checkMail->isChecked();
    s.dnsServer = m_dnsServer->text().trimmed();
    return s;
}

// Checks the values in turn and stops at the first one refused. The dialog then stays open with
// all entries as they were, the reason shown and the focus on the field concerned.
void SettingsDialog::accept()
{
    const HarvestSettings s = settings();
    auto refuse = [this](const QString &problem, QWidget *field) {
        m_problem->setText(problem);
        m_problem->show();
        field->setFocus();
    };
    if (!HarvestSettings::isSendableUserAgent(s.userAgent)) {
        refuse(QStringLiteral("The User-Agent takes printable text without line breaks."), m_userAgent);
        return;
    }
    QString problem;
    // The address is checked only when it is the chosen way, so an unfinished one does not block
    // the other two. That also means the field is enabled when refuse() gives it the focus.
    if (s.proxy == HarvestSettings::Proxy::Address && !ProxySettings::parseProxy(s.proxyAddress, nullptr, &problem)) {
        refuse(QStringLiteral("This proxy cannot be used: %1").arg(problem), m_proxyEdit);
        return;
    }
    // An empty field is accepted without a check. A filled one is checked even while the mail
    // check is switched off.
    if (!s.dnsServer.isEmpty() && !MailDomainChecker::checkDnsServer(s.dnsServer, &problem)) {
        refuse(QStringLiteral("This DNS server cannot be used: %1").arg(problem), m_dnsServer);
        return;
    }
    QDialog::accept();
}

} // namespace gleanwell
