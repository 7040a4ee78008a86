#pragma once

#include "failedurlmodel.h"
#include "resultlistmodel.h"

#include <QObject>
#include <QStringList>
#include <QStringListModel>

namespace gleanwell {

// The state of one program instance: the URL queue, the result lists, the
// failed-URL list, the progress panel and the variables through which the
// run driver and the page scanner hand a page over to each other.
// The window shows it; the engine and the list tools change it.
class RunState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunState)
public:
    static constexpr double kBarRestWidth = 15;    // twips
    static constexpr double kBarTrackWidth = 6880; // twips
    static constexpr double kBarFullWidth = 6855;  // twips

    explicit RunState(QObject *parent = nullptr);

    ResultListModel &ListView1() { return m_listView1; }
    ResultListModel &ListView2() { return m_listView2; }
    const ResultListModel &ListView1() const { return m_listView1; }
    const ResultListModel &ListView2() const { return m_listView2; }
    QStringList &List1() { return m_list1; }
    FailedUrlModel &List2() { return m_list2; }
    const FailedUrlModel &List2() const { return m_list2; }
    QStringList &List3() { return m_list3; }
    void appendToList2(const QString &url, const QString &reason = QString());

    // Row numbers of the rows just added (from 1); 64-bit, no row limit.
    qsizetype newrow = 0;
    bool pagedone = false;
    qsizetype newrow2 = 0;
    bool emailfound = false;
    bool stopprocess = false;

    // The busy rule: a run is active exactly while the progress panel shows.
    bool busy() const { return m_frame1Visible; }
    bool frame1Visible() const { return m_frame1Visible; }
    void setFrame1Visible(bool visible);

    QString label11Text() const { return m_label11; }
    void setLabel11Text(const QString &text);
    double label12Width() const { return m_label12Width; }
    void setLabel12Width(double twips);
    QString label13Text() const { return m_label13; }
    void setLabel13Text(const QString &text);

signals:
    void frame1VisibleChanged(bool visible);
    void label11Changed(const QString &text);
    void label12WidthChanged(double twips);
    void label13Changed(const QString &text);

private:
    ResultListModel m_listView1;
    ResultListModel m_listView2;
    QStringList m_list1;
    FailedUrlModel m_list2;
    QStringList m_list3;
    bool m_frame1Visible = false;
    QString m_label11 = QStringLiteral("Label11");
    double m_label12Width = kBarRestWidth;
    QString m_label13 = QStringLiteral("Waiting...");
};

} // namespace gleanwell
