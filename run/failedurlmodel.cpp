#include "failedurlmodel.h"

namespace gleanwell {

void FailedUrlModel::append(const QString &url, const QString &reason)
{
    const int row = rowCount();
    m_reasons.append(reason);
    if (!reason.isEmpty())
        m_reasonOf.insert(url, reason);
    insertRows(row, 1);
    setData(index(row), url);
}

void FailedUrlModel::clear()
{
    m_reasons.clear();
    m_reasonOf.clear();
    setStringList({});
}

QVariant FailedUrlModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::ToolTipRole)
        return m_reasons.value(index.row());
    return QStringListModel::data(index, role);
}

} // namespace gleanwell
