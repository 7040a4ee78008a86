#pragma once

#include <QDialog>

namespace gleanwell {

class FailedUrlModel;

// The pages of the last run that failed, each with its reason, in a table
// that can be copied whole (tab-separated, a page a line).
class FailedPagesDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FailedPagesDialog)
public:
    explicit FailedPagesDialog(const FailedUrlModel &failed, QWidget *parent = nullptr);

    // "url<TAB>reason" lines, as the copy button puts them on the clipboard.
    static QString copyText(const FailedUrlModel &failed);
};

} // namespace gleanwell
