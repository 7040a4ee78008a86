#pragma once

#include <QHash>
#include <QStringList>
#include <QStringListModel>

namespace gleanwell {

// The pages that yielded nothing, each with the reason, shown as its tooltip.
class FailedUrlModel final : public QStringListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FailedUrlModel)
public:
    using QStringListModel::QStringListModel;

    void append(const QString &url, const QString &reason);
    void clear();
    QString reason(int row) const { return m_reasons.value(row); }
    // The reason of the page's first failure in the list; empty when it has none.
    QString reasonFor(const QString &url) const { return m_reasonOf.value(url); }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_reasons;
    QHash<QString, QString> m_reasonOf;
};

} // namespace gleanwell
