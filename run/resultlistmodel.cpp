#include "resultlistmodel.h"

#include <algorithm>
#include <limits>

namespace gleanwell {

ResultListModel::ResultListModel(const QStringList &headers, QObject *parent)
    : QAbstractTableModel(parent), m_headers(headers)
{ }

void ResultListModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    m_rows.squeeze();
    endResetModel();
}

qsizetype ResultListModel::appendRow(const QString &text)
{
    appendRows({ResultRow::addressOnly(text)});
    return m_rows.size();
}

void ResultListModel::appendRows(const QVector<ResultRow> &rows)
{
    if (rows.isEmpty())
        return;
    const qsizetype first = m_rows.size();
    // Views address rows with int; past that the model still holds the rows
    // and only the view stops growing.
    const bool viewable = first + rows.size() <= std::numeric_limits<int>::max();
    if (viewable)
        beginInsertRows({}, int(first), int(first + rows.size() - 1));
    m_rows.append(rows);
    if (viewable)
        endInsertRows();
}

void ResultListModel::setRows(QVector<ResultRow> rows)
{
    if (rows == m_rows) {
        // The same rows: nothing for a view to show again, nothing changed.
        m_rows = std::move(rows);
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void ResultListModel::setSubItem(qsizetype row, int column, const QString &text)
{
    ResultRow &r = m_rows[row - 1];
    if (column == 2) {
        r.url = text;
        r.hasUrl = true;
    } else if (column == 3) {
        r.status = text;
        r.hasStatus = true;
    } else {
        return;
    }
    if (row - 1 <= std::numeric_limits<int>::max()) {
        const QModelIndex i = index(int(row - 1), column - 1);
        emit dataChanged(i, i, {Qt::DisplayRole});
    }
}

namespace {

// Compares two addresses by domain, then by the part before the last "@".
int compareAddresses(const QString &a, const QString &b)
{
    const qsizetype atA = a.lastIndexOf(u'@');
    const qsizetype atB = b.lastIndexOf(u'@');
    if ((atA < 0) != (atB < 0))
        return atA < 0 ? 1 : -1;
    if (atA >= 0) {
        const int domain = QStringView(a).mid(atA + 1).compare(QStringView(b).mid(atB + 1), Qt::CaseInsensitive);
        if (domain != 0)
            return domain;
        const int local = QStringView(a).left(atA).compare(QStringView(b).left(atB), Qt::CaseInsensitive);
        if (local != 0)
            return local;
    }
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded : a.compare(b);
}

int compareText(const QString &a, const QString &b)
{
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded : a.compare(b);
}

} // namespace

void ResultListModel::sortRows(QVector<ResultRow> &rows, int column, Qt::SortOrder order)
{
    const auto compare = [column](const ResultRow &a, const ResultRow &b) {
        switch (column) {
        case 0:
            return compareAddresses(a.address, b.address);
        case 1:
            return compareText(a.url, b.url);
        default:
            return compareText(a.status, b.status);
        }
    };
    // Sorted by address, a row without one (a page that yielded nothing)
    // stays last either way.
    const auto noAddress = [column](const ResultRow &r) { return column == 0 && !r.address.contains(u'@'); };
    const int sign = order == Qt::AscendingOrder ? 1 : -1;
    std::stable_sort(rows.begin(), rows.end(), [&](const ResultRow &a, const ResultRow &b) {
        if (noAddress(a) != noAddress(b))
            return noAddress(b);
        return sign * compare(a, b) < 0;
    });
}

int ResultListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(qMin<qsizetype>(m_rows.size(), std::numeric_limits<int>::max()));
}

int ResultListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant ResultListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const ResultRow &r = m_rows.at(index.row());
    if (role == Qt::ToolTipRole && m_toolTip) {
        QString tip = m_toolTip(r);
        if (!tip.isEmpty())
            return tip;
    }
    switch (index.column()) {
    case 0:
        return r.address;
    case 1:
        return r.url;
    case 2:
        return r.status;
    default:
        return {};
    }
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_headers.size())
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace gleanwell
