#pragma once

#include "run/harvestsettings.h"

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace gleanwell {

// File > Settings: how the window harvests. Shows the settings given and
// gives back the edited ones when accepted; a proxy address that cannot be
// used is refused with the reason, the dialog staying open.
class SettingsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)
public:
    explicit SettingsDialog(const HarvestSettings &settings, QWidget *parent = nullptr);

    HarvestSettings settings() const;

    void accept() override;

    // "http://user:secret@proxy:3128" as "http://user@proxy:3128".
    static QString withoutPassword(const QString &address);
    // The password put into an address with a user name and none of its own.
    static QString withPassword(const QString &address, const QString &password);

private:
    void showProxyChoice();

    QSpinBox *m_jobs;
    QSpinBox *m_stallSeconds;
    QSpinBox *m_maxTimeSeconds;
    QSpinBox *m_maxSizeMB;
    QRadioButton *m_proxyFromEnvironment;
    QRadioButton *m_noProxy;
    QRadioButton *m_proxyAddress;
    QLineEdit *m_proxyEdit;
    QLineEdit *m_proxyPassword;
    QString m_oldProxyAddress; // the address as given, password and all
    QLabel *m_proxyNote;
    QLineEdit *m_userAgent;
    QCheckBox *m_contactPages;
    QDoubleSpinBox *m_hostDelay;
    QCheckBox *m_checkMail;
    QLineEdit *m_dnsServer;
    QLabel *m_problem;
};

} // namespace gleanwell
