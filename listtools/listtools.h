#pragma once

#include <QString>

namespace gleanwell {

class MailDomainTable;
class RunState;
class Toolkit;

// The commands that rework the harvested list: tidying words into
// addresses, duplicate removal, alone or merged with a text file, and
// verification against the address rule. They read the address list and
// rebuild both result lists.
class ListTools final
{
public:
    static constexpr const char *kFilter = "Text Files (*.txt) | *.txt";
    // The external list of a merge may also be a spreadsheet's table.
    static constexpr const char *kMergeFilter = "Address lists (*.txt *.csv *.tsv *.xlsx) | *.txt;*.csv;*.tsv;*.xlsx";
    static constexpr const char *kVerifiedMessage = "Here is the list of all valid email address.";

    ListTools(RunState &state, Toolkit &toolkit);

    // Each row of the address list becomes one row per address-shaped part
    // of its word (addresstidy.h), keeping its URL and status; a row without
    // a part goes. The result list becomes the same rows, with its
    // failed-page rows kept where they were; a row it holds that is not in
    // the address list (one marked "InValid") goes, as the other commands
    // that rebuild it from the address list drop it. Ends with a notice.
    void tidyAddresses();
    static QString tidiedMessage(qsizetype keptAddresses, qsizetype removedEntries);

    // The first row of each address stays, with its page and status; the
    // result list becomes the same rows (its failed-page rows go).
    void removeDuplicates();
    // Asks for the file; a cancelled dialog removes the duplicates only.
    void removeDuplicatesExternal();
    // With the external list's entries already read (the command line).
    // They come first, in their order and as written; one that the address
    // list also holds takes the page and status of its first row there.
    void removeDuplicatesWith(const QStringList &externalLines);
    // Each row of the address list, its status now "Valid" or "InValid", goes
    // to the result list; the valid ones stay in the address list. With the
    // answers of DNS (mail), an address whose domain receives no mail is
    // InValid too; one whose domain was unchecked stays Valid.
    void verifyEmail(const MailDomainTable *mail = nullptr);
    // Asks for the file; a cancelled dialog changes nothing.
    void verifyExisting();
    void verifyLines(const QStringList &lines);
    // The first half of verifyExisting(), for a verify that asks DNS before
    // it judges: asks for the file and makes its lines the address list.
    // False when the dialog was cancelled or the file could not be read
    // (said in a message); nothing changed then.
    bool loadExistingSource();
    // The domains of the address list that a check of mail servers asks.
    MailDomainTable mailDomains() const;

private:
    void loadLines(const QStringList &lines);

    RunState &m_state;
    Toolkit &m_toolkit;
};

} // namespace gleanwell
