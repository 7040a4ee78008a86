#pragma once

#include "network/maildomainchecker.h"

#include <QDialog>
#include <QVector>

namespace gleanwell {

// The domains the last Verify Email could not ask DNS about, each with its
// reason, in a table that can be copied whole (tab-separated, a domain a
// line). Their addresses kept the verdict of the written rule.
class UncheckedDomainsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UncheckedDomainsDialog)
public:
    // Only the unchecked of the results are listed.
    explicit UncheckedDomainsDialog(const QVector<MailDomainResult> &results, QWidget *parent = nullptr);

    // "domain<TAB>reason" lines, as the copy button puts them on the clipboard.
    static QString copyText(const QVector<MailDomainResult> &unchecked);
    // The domain as it reads, with its xn-- form when it has one.
    static QString shownName(const QString &domain);
};

} // namespace gleanwell
