#include "failedpagesdialog.h"

#include "frontend/counts.h"
#include "run/failedurlmodel.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace gleanwell {

// The row count is read once and sizes the summary, the table and the loop alike. With a count of
// 0 the table is empty and the copy button disabled.
FailedPagesDialog::FailedPagesDialog(const FailedUrlModel &failed, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FailedPagesDialog"));
    setWindowTitle(QStringLiteral("Gleanwell: Failed Pages"));
    const int count = failed.rowCount();

    auto *summary = new QLabel(
            count == 0 ? QStringLiteral("No page of the last run failed.")
                       : QStringLiteral("%1 of the last run failed:").arg(localCounted(count, "page", "pages")),
            this);
    summary->setObjectName(QStringLiteral("failedSummary"));

    auto *table = new QTableWidget(count, 2, this);
    table->setObjectName(QStringLiteral("failedPagesTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Page"), QStringLiteral("Reason")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    // Row height follows the font, with 6 pixels to spare, so a larger font is not cut off.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->setWordWrap(false);
    table->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < count; ++row) {
        const QString url = failed.data(failed.index(row), Qt::DisplayRole).toString();
        auto *page = new QTableWidgetItem(url);
        // Wrapping is off and long texts are cut at the column's edge, so the tooltip carries the
        // whole text; the reason gets one too.
        page->setToolTip(url);
        // setItem hands the item to the table, which deletes it.
        table->setItem(row, 0, page);
        auto *reason = new QTableWidgetItem(failed.reason(row));
        reason->setToolTip(failed.reason(row));
        table->setItem(row, 1, reason);
    }
    // The page column gets 420 of the 760 pixels the dialog opens with; the stretched last section
    // gives the reason the rest.
    table->setColumnWidth(0, 420);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *copy = buttons->addButton(QStringLiteral("&Copy All"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyFailedButton"));
    copy->setEnabled(count > 0);
    // The pages as shown: the list may grow behind the dialog during a run.
    connect(copy, &QPushButton::clicked, this,
            [text = copyText(failed)] { QGuiApplication::clipboard()->setText(text); });
    // The Close button has the reject role, so pressing it arrives here as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(table);
    layout->addWidget(buttons);
    resize(760, 420);
}

// Builds one line for each row, in model order, and an empty string for an empty model. A reason
// of "timed", line feed, "out" becomes "timed out", so a row always has exactly one tab and one
// line end.
QString FailedPagesDialog::copyText(const FailedUrlModel &failed)
{
    // A tab or line end inside a field would split it: it becomes a space.
    auto field = [](QString text) {
        // The text is a copy taken by value, so the model's own strings stay unchanged. Each
        // character is replaced singly: a carriage return and line feed pair gives two spaces.
        for (QChar &c : text) {
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        }
        return text;
    };
    QString text;
    for (int row = 0; row < failed.rowCount(); ++row) {
        text += field(failed.data(failed.index(row), Qt::DisplayRole).toString());
        text += u'\t';
        text += field(failed.reason(row));
        text += u'\n';
    }
    return text;
}

} // namespace gleanwell
