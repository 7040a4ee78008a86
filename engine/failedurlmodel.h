#pragma once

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

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_reasons;
};

} // namespace gleanwell
