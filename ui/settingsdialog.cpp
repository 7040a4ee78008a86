#include "settingsdialog.h"

#include "secondsspinbox.h"

#include "listtools/maildomainchecker.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace gleanwell {

namespace {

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

} // namespace

SettingsDialog::SettingsDialog(const HarvestSettings &settings, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Gleanwell: Settings"));

    auto *pages = new QGroupBox(QStringLiteral("Pages"), this);
    auto *pageForm = new QFormLayout(pages);
    m_jobs = spinBox(pages, "pagesAtOnceSpin", HarvestSettings::kMinJobs, HarvestSettings::kMaxJobs, settings.jobs,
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
    m_proxyEdit = new QLineEdit(settings.proxyAddress, proxy);
    m_proxyEdit->setObjectName(QStringLiteral("proxyAddressEdit"));
    m_proxyEdit->setPlaceholderText(QStringLiteral("http://proxy.example.org:3128, socks5h://127.0.0.1:1080"));
    proxyLayout->addWidget(m_proxyEdit);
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

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(proxy);
    layout->addWidget(verify);
    layout->addWidget(note);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    showProxyChoice();
}

void SettingsDialog::showProxyChoice()
{
    m_proxyEdit->setEnabled(m_proxyAddress->isChecked());
    QString note;
    if (m_proxyAddress->isChecked()
        && HarvestSettings::withoutLogin(m_proxyEdit->text().trimmed()) != m_proxyEdit->text().trimmed())
        note = QStringLiteral("The proxy's user name and password are used until Gleanwell ends; they are not kept.");
    m_proxyNote->setText(note);
    m_proxyNote->setVisible(!note.isEmpty());
}

HarvestSettings SettingsDialog::settings() const
{
    HarvestSettings s;
    s.jobs = m_jobs->value();
    s.stallMs = m_stallSeconds->value() * 1000;
    s.maxTimeMs = m_maxTimeSeconds->value() * 1000;
    s.maxSize = qint64(m_maxSizeMB->value()) << 20;
    s.proxy = m_noProxy->isChecked()      ? HarvestSettings::Proxy::None
            : m_proxyAddress->isChecked() ? HarvestSettings::Proxy::Address
                                          : HarvestSettings::Proxy::Environment;
    s.proxyAddress = m_proxyEdit->text().trimmed();
    s.userAgent = m_userAgent->text().trimmed();
    s.contactPages = m_contactPages->isChecked();
    s.hostDelayMs = int(std::lround(m_hostDelay->value() * 1000));
    s.checkMail = m_checkMail->isChecked();
    s.dnsServer = m_dnsServer->text().trimmed();
    return s;
}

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
    if (s.proxy == HarvestSettings::Proxy::Address && !ProxySettings::parseProxy(s.proxyAddress, nullptr, &problem)) {
        refuse(QStringLiteral("This proxy cannot be used: %1").arg(problem), m_proxyEdit);
        return;
    }
    if (!s.dnsServer.isEmpty() && !MailDomainChecker::checkDnsServer(s.dnsServer, &problem)) {
        refuse(QStringLiteral("This DNS server cannot be used: %1").arg(problem), m_dnsServer);
        return;
    }
    QDialog::accept();
}

} // namespace gleanwell
