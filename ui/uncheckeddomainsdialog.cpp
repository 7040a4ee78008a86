#include "uncheckeddomainsdialog.h"

#include "frontend/counts.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace gleanwell {

namespace {

QVector<MailDomainResult> uncheckedOf(const QVector<MailDomainResult> &results)
{
    QVector<MailDomainResult> out;
    for (const MailDomainResult &r : results) {
        if (r.verdict == MailVerdict::Unchecked)
            out.append(r);
    }
    return out;
}

QString reasonText(const MailDomainResult &r)
{
    return r.detail.isEmpty() ? QStringLiteral("unchecked") : r.detail;
}

} // namespace

UncheckedDomainsDialog::UncheckedDomainsDialog(const QVector<MailDomainResult> &results, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("UncheckedDomainsDialog"));
    setWindowTitle(QStringLiteral("Gleanwell: Unchecked Domains"));
    const QVector<MailDomainResult> unchecked = uncheckedOf(results);
    const int count = int(unchecked.size());

    auto *summary
            = new QLabel(count == 0 ? QStringLiteral("DNS answered for every domain.")
                                    : QStringLiteral("DNS could not be asked about %1; their addresses stay Valid:")
                                              .arg(counted(count, "domain", "domains")),
                         this);
    summary->setObjectName(QStringLiteral("uncheckedSummary"));

    auto *table = new QTableWidget(count, 2, this);
    table->setObjectName(QStringLiteral("uncheckedDomainsTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Domain"), QStringLiteral("Reason")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->setWordWrap(false);
    table->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < count; ++row) {
        const QString name = shownName(unchecked.at(row).domain);
        auto *domain = new QTableWidgetItem(name);
        domain->setToolTip(name);
        table->setItem(row, 0, domain);
        auto *reason = new QTableWidgetItem(reasonText(unchecked.at(row)));
        reason->setToolTip(reason->text());
        table->setItem(row, 1, reason);
    }
    table->setColumnWidth(0, 320);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *copy = buttons->addButton(QStringLiteral("&Copy All"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyUncheckedButton"));
    copy->setEnabled(count > 0);
    connect(copy, &QPushButton::clicked, this,
            [text = copyText(unchecked)] { QGuiApplication::clipboard()->setText(text); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(table);
    layout->addWidget(buttons);
    resize(640, 380);
}

QString UncheckedDomainsDialog::shownName(const QString &domain)
{
    if (!domain.contains(QLatin1String("xn--")))
        return domain;
    const QString unicode = QUrl::fromAce(domain.toLatin1());
    return unicode.isEmpty() || unicode == domain ? domain : QStringLiteral("%1 (%2)").arg(unicode, domain);
}

QString UncheckedDomainsDialog::copyText(const QVector<MailDomainResult> &results)
{
    QString text;
    for (const MailDomainResult &r : uncheckedOf(results)) {
        // A domain or reason never holds a tab or a line end.
        text += shownName(r.domain);
        text += u'\t';
        text += reasonText(r);
        text += u'\n';
    }
    return text;
}

} // namespace gleanwell
