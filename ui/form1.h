#pragma once

#include "download/dlc.h"
#include "engine/rundriver.h"
#include "engine/runstate.h"
#include "export/exports.h"
#include "listtools/listtools.h"

#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QPushButton;

namespace gleanwell {

class ClickLabel;
class QtToolkit;

// What the window uses of the world; each has a default, tests replace them.
struct Form1Services
{
    Toolkit *toolkit = nullptr; // default: real dialogs
    QString pageFilePath;       // default: beside the program, or in the user's data folder
    std::function<bool(const QString &program, const QStringList &arguments)> startProgram;
    std::function<bool(const QUrl &)> openUrl;
};

// The main window: lays out the controls, shows the run state and routes
// every control and menu entry to its command. The commands themselves
// live in the engine, the list tools and the exports.
class Form1 final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Form1)
public:
    static constexpr const char *kBusyMessage = "A process is running. Please stop it and try again.";
    static constexpr const char *kNewQuestion = "Any data available will be lost. Are you sure?";

    using Services = Form1Services;

    explicit Form1(Services services = Services(), QWidget *parent = nullptr);
    ~Form1() override;

    RunState &state() { return m_state; }
    RunDriver &driver() { return *m_driver; }
    DLC &dlc() { return *m_dlc; }
    Toolkit &toolkit() { return *m_toolkit; }

    bool ShellURL(const QString &URL);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void buildHeader(QWidget *frame2);
    void buildCommandStrip(QWidget *frame2);
    void buildLists(QWidget *frame2);
    void buildProgressPanel(QWidget *frame2);
    void buildLinksPanel(QWidget *frame2);
    void wireState();

    // A File menu entry: refused while a run is active.
    void menuCommand(const std::function<void()> &command);
    void specifyUrl();
    void newCommand();

    Services m_services;
    std::unique_ptr<QtToolkit> m_ownToolkit;
    Toolkit *m_toolkit;
    RunState m_state;
    QNetworkAccessManager m_network;
    std::unique_ptr<DLC> m_dlc;
    std::unique_ptr<RunDriver> m_driver;
    std::unique_ptr<ListTools> m_listTools;
    std::unique_ptr<Exports> m_exports;

    QFrame *m_frame1 = nullptr;
    QFrame *m_frame6 = nullptr;
    QLabel *m_label11 = nullptr;
    QLabel *m_label12 = nullptr;
    QLabel *m_label13 = nullptr;
};

} // namespace gleanwell
