#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace gleanwell {

// One row of a result list: the address, the source URL and the status.
// A column that was never written stays distinguishable from one written
// with empty text: the spreadsheet export leaves such a cell out.
struct ResultRow
{
    QString address;
    QString url;
    QString status;
    bool hasUrl = false;
    bool hasStatus = false;

    static ResultRow addressOnly(const QString &address) { return ResultRow{address, {}, {}, false, false}; }
    static ResultRow full(const QString &address, const QString &url, const QString &status)
    {
        return ResultRow{address, url, status, true, true};
    }
    // The row a page that yielded nothing leaves in the result list.
    static ResultRow failedPage(const QString &url)
    {
        return full(QStringLiteral("No Email Address Found"), url, QStringLiteral("Failed"));
    }
    bool isFailedPage() const
    {
        return address == QLatin1String("No Email Address Found") && status == QLatin1String("Failed");
    }
    bool operator==(const ResultRow &o) const
    {
        return address == o.address && url == o.url && status == o.status && hasUrl == o.hasUrl
                && hasStatus == o.hasStatus;
    }
};

} // namespace gleanwell

// Three texts and two flags move as bytes: a growing list of rows copies
// memory instead of copying each text's reference.
Q_DECLARE_TYPEINFO(gleanwell::ResultRow, Q_RELOCATABLE_TYPE);

namespace gleanwell {

// A list view in report mode: rows numbered from 1 in the order appended,
// three text columns. No row limit.
class ResultListModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResultListModel)
public:
    explicit ResultListModel(const QStringList &headers, QObject *parent = nullptr);

    void clear();
    // Appends a row holding only its first column; returns its number (from 1).
    qsizetype appendRow(const QString &text);
    void appendRows(const QVector<ResultRow> &rows);
    void setRows(QVector<ResultRow> rows);
    // column is 2 (source URL) or 3 (status).
    void setSubItem(qsizetype row, int column, const QString &text);

    qsizetype count() const { return m_rows.size(); }
    const ResultRow &row(qsizetype row) const { return m_rows.at(row - 1); }
    QString text(qsizetype row) const { return m_rows.at(row - 1).address; }
    const QVector<ResultRow> &rows() const { return m_rows; }

    // The rows in the order of a column, stable: addresses by domain, then
    // by the part before "@" (as users group them by firm), both ignoring
    // case; pages and statuses as text ignoring case. Sorted by address,
    // rows without one come last either way.
    static void sortRows(QVector<ResultRow> &rows, int column, Qt::SortOrder order);

    // What a row's tooltip says instead of the cell's text; the text when it
    // gives nothing.
    using ToolTip = std::function<QString(const ResultRow &row)>;
    void setToolTip(ToolTip toolTip) { m_toolTip = std::move(toolTip); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers;
    QVector<ResultRow> m_rows;
    ToolTip m_toolTip;
};

} // namespace gleanwell
