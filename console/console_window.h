#pragma once
// The console's main window: the computer list on the left, the command buttons on the
// right. A view of ConsoleCore; the actions' logic lives in ConsoleActions.

#include "console/console_actions.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;

namespace Ui {
class TFCorvelaTeacher;
}

namespace corvela {

class ConfigStore;
class ConsoleCore;
class LanguageModules;
class PowerControl;
class Shell;
class TFRoomOverview;

struct ConsoleServices
{
    ConfigStore &config;
    Shell &shell;
    PowerControl &power;
    LanguageModules &languages;
    QString fullVersion; // the program file's version, empty when it has none
    QString listProblem; // why the list cannot be saved anywhere, empty when it can
};

class TFCorvelaTeacher : public QWidget, public ConsolePrompts
{
    Q_OBJECT
public:
    enum WindowStateValue { Normal = 0, Minimized = 1, Maximized = 2 };

    // The window owns the core it shows, and starts it once it is wired to it.
    TFCorvelaTeacher(std::unique_ptr<ConsoleCore> core, ConsoleServices services,
                     QWidget *parent = nullptr);
    ~TFCorvelaTeacher() override;

    ConsoleCore &core() { return *m_core; }
    ConsoleActions &actions() { return *m_actions; }
    bool restartRequested() const { return m_restartRequested; }
    // Shows the window in the state read at start (normal, minimized or maximized).
    void showInStoredState();
    // Closing: the list is saved and the window settings stored. Runs once.
    void FormClose();

    // ConsolePrompts
    void showError(const QString &text) override;
    bool askQuestion(const QString &text) override;
    std::optional<QString> askText(const QString &caption, const QString &prompt,
                                   const QString &proposal) override;

    static QString applicationTitle();
    // The notice under the list: computers refused for want of the classroom key; empty
    // while there are none.
    QString refusedNotice() const;

signals:
    void remoteDesktopRequested(TComputer *computer);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormCreate();
    void reportListProblems();
    void FormResize();
    void TWaitTimer();
    void setCaption();
    void openMenuAt(QMenu *menu, QWidget *button);
    void openRoomOverview();
    // The viewer is asked for the computer's screen, or the teacher hears why it cannot be.
    void requestRemoteDesktop(TComputer *computer);
    void chooseLanguage(quint32 localeId);
    TComputer *focusedComputer() const;
    void onUntrustedComputer(const QString &address, const QString &computer, bool keyed);
    void updateRefusedNotice();

    std::unique_ptr<Ui::TFCorvelaTeacher> m_ui;
    ConsoleServices m_services;
    std::unique_ptr<ConsoleCore> m_core;
    std::unique_ptr<ConsoleActions> m_actions;
    // Made when first opened; goes before the core it watches through.
    std::unique_ptr<TFRoomOverview> m_overview;
    QMenu *m_controlPanelMenu;
    QMenu *m_languageMenu;
    QTimer m_waitTimer;
    QList<QPixmap> m_waitFrames;
    int m_waitFrame = 0;
    // Computers refused for want of the classroom key, the latest first; each is shown
    // until it has not tried for a while.
    struct RefusedComputer
    {
        QString address;
        QString computer;
        bool keyed = false;
        qint64 at = 0; // ms on m_clock
    };
    QList<RefusedComputer> m_refused;
    QLabel *m_refusedNotice = nullptr;
    QLabel *m_listFullNotice = nullptr; // shown once the list refused a new computer
    QTimer m_refusedExpiry;
    QElapsedTimer m_clock;
    int m_storedState = Normal;
    bool m_closed = false;
    bool m_restartRequested = false;
};

} // namespace corvela
