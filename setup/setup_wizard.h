#pragma once
// The setup's window: a wizard of four pages (language, installation type, licence agreement,
// default state and classroom key of a student computer) in front of SetupActions. It shows which
// side is installed, refuses users without administrator rights, switches its own language, and
// hands the choices to the actions when Finish is pressed.

#include "setup/setup_actions.h"

#include <QLocale>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class TFMain;
}

namespace corvela {

class LanguageModules;
class Shell;

class TFMain : public QWidget, public SetupPrompts
{
    Q_OBJECT
public:
    // systemLocale decides whether Czech is chosen at start.
    TFMain(SetupActions &actions, LanguageModules &languages, Shell &shell,
           QWidget *parent = nullptr, const QLocale &systemLocale = QLocale::system());
    ~TFMain() override;

    static QString applicationTitle();

    // SetupPrompts: the setup form of the standard message boxes and the busy cursor.
    void showError(const QString &text) override;
    void showInformation(const QString &text) override;
    bool askQuestion(const QString &text, bool yesIsDefault) override;
    void setBusy(bool busy) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Page { None, Language, Select, License, Default };
    enum class Status { None, Teacher, Student };

    void FormCreate(const QLocale &systemLocale);
    void FormShow();
    void BBackClick();
    void BNextClick();
    void BFinishClick();
    void IEnglishClick();
    void ICzechClick();
    void STWebClick();
    void RBSelectClick();
    void CBClassroomClick();
    void RBAgreeClick();
    void BKeyFileClick();

    void showPage(Page page);
    void showLanguagePage();
    void leaveLanguagePage();
    // False when the program ends instead (no administrator rights).
    bool showSelectPage();
    void showLicensePage();
    void showDefaultPage();
    // The controls as the form defines them, as after re-reading the form.
    void restoreFormDefaults();
    // Texts that are not the form's own: caption, header title, status, web link.
    void applyTexts();
    QString pageTitle() const;
    SetupChoice choice() const;
    int classroom() const;
    int defaultState() const;
    // Closes the window without the close question and ends the program.
    void endProgram();

    std::unique_ptr<Ui::TFMain> m_ui;
    SetupActions &m_actions;
    LanguageModules &m_languages;
    Shell &m_shell;
    bool m_firstShow = true;
    bool m_ending = false;
    bool m_busy = false;
    Page m_page = Page::None;
    Status m_status = Status::None;
};

} // namespace corvela
