#include "listtools.h"

#include "addresstidy.h"
#include "mail/emailvalidator.h"
#include "frontend/counts.h"
#include "network/maildomainchecker.h"
#include "run/runstate.h"
#include "lists/listfile.h"
#include "pages/textfile.h"
#include "frontend/toolkit.h"
#include "removedups.h"

#include <QHash>
#include <QLocale>

namespace gleanwell {

// Both references are kept for the life of the object, so the state and the toolkit must outlive
// it.
ListTools::ListTools(RunState &state, Toolkit &toolkit) : m_state(state), m_toolkit(toolkit) { }

void ListTools::tidyAddresses()
{
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    // These are references to the live lists, not copies, so nothing may be set in the state until
    // both walks below are done.
    const QVector<ResultRow> &addresses = m_state.addressRows().rows();
    const QVector<ResultRow> &shown = m_state.resultRows().rows();
    QVector<ResultRow> tidiedAddresses;
    tidiedAddresses.reserve(addresses.size());
    qsizetype kept = 0;
    qsizetype removed = 0;
    // Returns nothing but moves both counts: a row that yields two parts adds 2 to kept, a row
    // that yields none adds 1 to removed. A failed-page row was no address entry, so it is not
    // counted as removed.
    auto tidy = [&](const ResultRow &row) {
        const qsizetype parts = appendTidiedRows(row, tidiedAddresses);
        kept += parts;
        if (parts == 0 && !row.isFailedPage())
            ++removed;
    };
    QVector<ResultRow> tidiedShown;
    if (shown.isSharedWith(addresses)) {
        // One list behind both (after the other list commands, or rows read
        // on the command line): tidied once, shared again.
        for (const ResultRow &row : addresses)
            tidy(row);
        tidiedShown = tidiedAddresses;
    } else {
        // The address list is the result list's address rows, in their order:
        // walking both together puts each row's parts where the row was.
        tidiedShown.reserve(shown.size());
        // Index of the first address row not yet tidied. It moves on only at a match, so each
        // address row is tidied once.
        qsizetype next = 0;
        for (const ResultRow &row : shown) {
            if (next < addresses.size() && addresses.at(next) == row) {
                const qsizetype first = tidiedAddresses.size();
                tidy(addresses.at(next++));
                for (qsizetype i = first; i < tidiedAddresses.size(); ++i)
                    tidiedShown.append(tidiedAddresses.at(i));
            } else if (row.isFailedPage()) {
                tidiedShown.append(row);
            }
        }
        // Address rows the walk did not meet in order are still tidied and go to the end, so both
        // lists hold the same addresses. With addresses a, b, c and shown a, c, b, the walk
        // matches a and b, passes over c, and c is added here.
        for (; next < addresses.size(); ++next) {
            const qsizetype first = tidiedAddresses.size();
            tidy(addresses.at(next));
            for (qsizetype i = first; i < tidiedAddresses.size(); ++i)
                tidiedShown.append(tidiedAddresses.at(i));
        }
    }
    m_state.resultRows().setRows(std::move(tidiedShown));
    m_state.addressRows().setRows(std::move(tidiedAddresses));
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    m_state.setStatusText(tidiedMessage(kept, removed));
}

QString ListTools::tidiedMessage(qsizetype keptAddresses, qsizetype removedEntries)
{
    return QStringLiteral("Tidy Addresses kept %1 and removed %2.")
            .arg(localCounted(keptAddresses, "address", "addresses"), localCounted(removedEntries, "entry", "entries"));
}

void ListTools::removeDuplicates()
{
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    // Counted first, because the call below replaces the address list.
    const qsizetype before = m_state.addressRows().count();
    removeDuplicatesWith({});
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    m_state.setStatusText(
            QStringLiteral("Remove Duplicates kept %1 of %2.")
                    .arg(localThousands(m_state.addressRows().count()), localCounted(before, "address", "addresses")));
}

void ListTools::removeDuplicatesExternal()
{
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    const QString path
            = m_toolkit.openFileName(QStringLiteral("Open Address List to Merge"), QString::fromLatin1(kMergeFilter));
    QStringList lines;
    QString notice;
    if (!path.isEmpty()) {
        // Read it before anything changes: a file that cannot be read leaves the lists alone.
        const listfile::ListFile file = listfile::read(path, listfile::Kind::Addresses);
        if (!file.ok) {
            // This early return has to restore the cursor itself.
            m_toolkit.setCursor(Toolkit::Cursor::Default);
            m_toolkit.messageBox(QStringLiteral("Could not open %1 (%2)").arg(path, file.error));
            return;
        }
        lines = file.entries;
        notice = file.notice(listfile::Kind::Addresses);
    }
    // The total in the status is this count plus the lines of the file: 100 addresses and 20 lines
    // make 120 entries. After a cancelled dialog there are no lines, and the total is the
    // addresses alone.
    const qsizetype before = m_state.addressRows().count();
    removeDuplicatesWith(lines);
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    QString status = QStringLiteral("Remove Duplicates kept %1 of %2")
                             .arg(localThousands(m_state.addressRows().count()),
                                  localCounted(before + lines.size(), "entry", "entries"));
    status += path.isEmpty() ? QStringLiteral(".")
                             : QStringLiteral(" (%1 and %2 of %3).")
                                       .arg(localCounted(before, "address", "addresses"),
                                            localCounted(lines.size(), "line", "lines"), path);
    if (!notice.isEmpty())
        status += QLatin1Char(' ') + notice + QLatin1Char('.');
    m_state.setStatusText(status);
}

// File entries go in front of the addresses in one text list, so an index below fileLines means a
// file entry and a higher one an address row. With file x, y and addresses Y, z the list is x, y,
// Y, z; indices 0, 1 and 3 are kept, and 3 - 2 = 1 gives the row of z. The y of the file then
// takes the page of Y.
void ListTools::removeDuplicatesWith(const QStringList &externalLines)
{
    QStringList &addressTexts = m_state.addressTexts();
    addressTexts = externalLines;
    const QVector<ResultRow> &addresses = m_state.addressRows().rows();
    addressTexts.reserve(addressTexts.size() + addresses.size());
    for (const ResultRow &row : addresses)
        addressTexts.append(row.address);
    QVector<qsizetype> keptIndices;
    removeDuplicatesIgnoringCase(addressTexts, nullptr, &keptIndices);
    // A survivor from the address list is its first row, page and status
    // included. An entry of the file keeps its place and text, and takes the
    // page and status of the first row of the address list that holds it:
    // every harvested address keeps its page.
    const qsizetype fileLines = externalLines.size();
    QVector<ResultRow> rows;
    rows.reserve(keptIndices.size());
    qsizetype fileKept = 0;
    for (qsizetype i = 0; i < keptIndices.size(); ++i) {
        const qsizetype from = keptIndices.at(i);
        if (from < fileLines)
            ++fileKept;
        rows.append(from < fileLines ? ResultRow::addressOnly(addressTexts.at(i)) : addresses.at(from - fileLines));
    }
    // File entries that were kept are the first fileKept rows, since the kept indices rise. The
    // loop below relies on that.
    if (fileKept > 0 && !addresses.isEmpty()) {
        QHash<QString, qsizetype> fileRows; // case-folded text -> its row
        fileRows.reserve(fileKept);
        for (qsizetype i = 0; i < fileKept; ++i) {
            if (!rows.at(i).address.isEmpty())
                fileRows.insert(rows.at(i).address.toCaseFolded(), i);
        }
        for (const ResultRow &row : addresses) {
            const auto it = fileRows.constFind(row.address.toCaseFolded());
            if (it == fileRows.cend())
                continue;
            ResultRow &merged = rows[it.value()];
            merged.url = row.url;
            merged.hasUrl = row.hasUrl;
            merged.status = row.status;
            merged.hasStatus = row.hasStatus;
            // Taking the entry out makes the first address row with this text win; a later one in
            // another letter case finds nothing. It also lets the loop stop once every file entry
            // has its page.
            fileRows.erase(it);
            if (fileRows.isEmpty())
                break;
        }
    }
    // The same rows go to both lists, which is the shared case tidyAddresses() looks for.
    m_state.resultRows().setRows(rows);
    m_state.addressRows().setRows(std::move(rows));
}

void ListTools::verifyEmail(const MailDomainTable *mail)
{
    const QString valid = QStringLiteral("Valid");
    const QString invalid = QStringLiteral("InValid");
    QStringList &addressTexts = m_state.addressTexts();
    addressTexts.clear();
    QVector<ResultRow> judged;
    QVector<ResultRow> kept;
    const QVector<ResultRow> &source = m_state.addressRows().rows();
    judged.reserve(source.size());
    for (const ResultRow &row : source) {
        // The order matters: the DNS table expects an address that already passed the written
        // rule. A domain without a recorded verdict does not count against the address.
        const bool ok = EmailValidator::isValidAddress(row.address) && !(mail && mail->receivesNoMail(row.address));
        // The verdict becomes the row's status; its page stays.
        ResultRow verdict = row;
        verdict.status = ok ? valid : invalid;
        verdict.hasStatus = true;
        judged.append(verdict);
        if (ok) {
            addressTexts.append(row.address);
            kept.append(std::move(verdict));
        }
    }
    // Both sizes are taken before the vectors are moved away.
    const qsizetype all = judged.size();
    const qsizetype validCount = kept.size();
    m_state.resultRows().setRows(std::move(judged));
    m_state.addressRows().setRows(std::move(kept));
    m_state.setStatusText(QStringLiteral("Verify Email found %1 of %2 valid.")
                                  .arg(localThousands(validCount), localCounted(all, "address", "addresses")));
    m_toolkit.messageBox(QString::fromLatin1(kVerifiedMessage));
}

void ListTools::verifyExisting()
{
    if (loadExistingSource())
        verifyEmail();
}

// The address list is replaced only as the last step, after the file was read.
bool ListTools::loadExistingSource()
{
    if (!mayDiscardResults(m_state, m_toolkit))
        return false;
    const QString path
            = m_toolkit.openFileName(QStringLiteral("Open Address List to Verify"), QString::fromLatin1(kFilter));
    if (path.isEmpty())
        return false;
    const TextLinesResult file = readTextLines(path);
    if (!file.ok) {
        m_toolkit.messageBox(QStringLiteral("Could not open %1 (%2)").arg(path, file.error));
        return false;
    }
    loadLines(file.lines);
    return true;
}

void ListTools::verifyLines(const QStringList &lines)
{
    loadLines(lines);
    verifyEmail();
}

void ListTools::loadLines(const QStringList &lines)
{
    QVector<ResultRow> rows;
    rows.reserve(lines.size());
    for (const QString &line : lines) {
        // Only an empty line is skipped. A line of spaces becomes a row and is judged with the
        // rest.
        if (!line.isEmpty())
            rows.append(ResultRow::addressOnly(line));
    }
    m_state.addressRows().setRows(std::move(rows));
}

// The table takes only addresses that pass the rule, leaves out dotted quads and holds each domain
// once, in lower case: addresses at Mail.org and mail.org give one entry. Until answers are
// recorded in it, verifyEmail() judges as it would without a table.
MailDomainTable ListTools::mailDomains() const
{
    MailDomainTable table;
    for (const ResultRow &row : m_state.addressRows().rows())
        table.addAddress(row.address);
    return table;
}

} // namespace gleanwell
