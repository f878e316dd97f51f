#include "setup/setup_wizard.h"

#include "platform/system/process_runner.h"
#include "texts/language_modules.h"
#include "texts/program_texts.h"

#include "ui_setup_wizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

constexpr int kClientWidth = 424;
constexpr int kClientHeight = 320;
constexpr int kPictureSize = 32;

QPixmap Picture(const QString &path)
{
    return QIcon(path).pixmap(kPictureSize, kPictureSize);
}

} // namespace

TFMain::TFMain(SetupActions &actions, LanguageModules &languages, Shell &shell, QWidget *parent,
               const QLocale &systemLocale)
    : QWidget(parent), m_ui(std::make_unique<Ui::TFMain>()), m_actions(actions),
      m_languages(languages), m_shell(shell)
{
    m_ui->setupUi(this);
    m_actions.setPrompts(*this);
    FormCreate(systemLocale);

    connect(m_ui->BExit, &QPushButton::clicked, this, &QWidget::close);
    connect(m_ui->BBack, &QPushButton::clicked, this, &TFMain::BBackClick);
    connect(m_ui->BNext, &QPushButton::clicked, this, &TFMain::BNextClick);
    connect(m_ui->BFinish, &QPushButton::clicked, this, &TFMain::BFinishClick);
    // Checking a button from the code counts as a click, as for the user's own.
    for (QRadioButton *button : {m_ui->RBInstallClient, m_ui->RBInstallServer, m_ui->RBUninstall})
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                RBSelectClick();
        });
    connect(m_ui->CBClassroom, &QCheckBox::toggled, this, &TFMain::CBClassroomClick);
    connect(m_ui->BKeyFile, &QPushButton::clicked, this, &TFMain::BKeyFileClick);
    for (QRadioButton *button : {m_ui->RBAgree, m_ui->RBDoNotAgree})
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                RBAgreeClick();
        });
    for (QWidget *clickable : {m_ui->IEnglish, m_ui->ICzech, m_ui->STWeb})
        clickable->installEventFilter(this);
}

TFMain::~TFMain()
{
    setBusy(false);
}

// The window's own texts are translated in the form's context, "TFMain", like the texts of
// its .ui file; the unattended mode shows some of them too.
QString TFMain::applicationTitle()
{
    return QCoreApplication::translate("TFMain", "Corvela setup");
}

void TFMain::FormCreate(const QLocale &systemLocale)
{
    // A fixed dialog-like frame: no maximise box, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_ui->LLabel->clear();
    m_ui->PLabel->setBackgroundRole(QPalette::Base);
    m_ui->ILabel->setPixmap(Picture(u":/setup/icons/setup.svg"_s));
    m_ui->IEnglish->setPixmap(Picture(u":/setup/flags/english.svg"_s));
    m_ui->ICzech->setPixmap(Picture(u":/setup/flags/czech.svg"_s));

    QFont linkFont = m_ui->STWeb->font();
    linkFont.setUnderline(true);
    m_ui->STWeb->setFont(linkFont);
    QPalette linkPalette = m_ui->STWeb->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    m_ui->STWeb->setPalette(linkPalette);
    m_ui->STWeb->setText(SetupActions::kPublisher.toString());

    m_ui->EClassroom->setValidator(
        new QRegularExpressionValidator(QRegularExpression(u"[0-9]{0,2}"_s), m_ui->EClassroom));
    QPalette licensePalette = m_ui->RELicense->palette();
    licensePalette.setColor(QPalette::Base, licensePalette.color(QPalette::Button));
    m_ui->RELicense->setPalette(licensePalette);

    for (QWidget *page : {m_ui->PLanguage, m_ui->PSelect, m_ui->PLicense, m_ui->PDefault})
        page->hide();

    if (LocaleIdOf(systemLocale) == kLocaleCzech || systemLocale.language() == QLocale::Czech)
        m_actions.setLocale(kLocaleCzech);
}

void TFMain::FormShow()
{
    applyTexts();
    if (m_firstShow) {
        m_firstShow = false;
        showLanguagePage();
    }
}

void TFMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFMain::closeEvent(QCloseEvent *event)
{
    if (m_ending ||
        askQuestion(QCoreApplication::translate("TFMain", "Do you want to terminate the setup"),
                    false))
        event->accept();
    else
        event->ignore();
}

void TFMain::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        applyTexts();
    }
    QWidget::changeEvent(event);
}

bool TFMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == m_ui->IEnglish)
            IEnglishClick();
        else if (watched == m_ui->ICzech)
            ICzechClick();
        else if (watched == m_ui->STWeb)
            STWebClick();
    }
    return QWidget::eventFilter(watched, event);
}

void TFMain::applyTexts()
{
    const QString &version = m_actions.packageVersion();
    setWindowTitle(version.isEmpty() ? applicationTitle()
                                     : QCoreApplication::translate("TFMain", "%1 (version %2)")
                                           .arg(applicationTitle(), version));
    m_ui->LLabel->setText(pageTitle());
    switch (m_status) {
    case Status::Teacher:
        m_ui->LStatus->setText(
            QCoreApplication::translate("TFMain", "Installed Corvela - Teacher (version %1)")
                .arg(m_actions.installedVersion()));
        break;
    case Status::Student:
        m_ui->LStatus->setText(
            QCoreApplication::translate("TFMain", "Installed Corvela - Student (version %1)")
                .arg(m_actions.installedVersion()));
        break;
    case Status::None:
        m_ui->LStatus->clear();
        break;
    }
    m_ui->STWeb->setText(SetupActions::kPublisher.toString());
}

QString TFMain::pageTitle() const
{
    switch (m_page) {
    case Page::Language:
        return QCoreApplication::translate("TFMain", "Select language");
    case Page::Select:
        return QCoreApplication::translate("TFMain", "Select installation type");
    case Page::License:
        return QCoreApplication::translate("TFMain",
                                           "Please read the following license agreement carefully");
    case Page::Default:
        return QCoreApplication::translate("TFMain", "Default state of the student computer");
    case Page::None:
        break;
    }
    return {};
}

void TFMain::showPage(Page page)
{
    m_page = page;
    m_ui->LLabel->setText(pageTitle());
    m_ui->PLanguage->setVisible(page == Page::Language);
    m_ui->PSelect->setVisible(page == Page::Select);
    m_ui->PLicense->setVisible(page == Page::License);
    m_ui->PDefault->setVisible(page == Page::Default);
}

void TFMain::showLanguagePage()
{
    if (m_actions.locale() == kLocaleCzech)
        m_ui->RBCzech->setChecked(true);
    m_ui->BBack->setEnabled(false);
    m_ui->BNext->setEnabled(true);
    m_ui->BFinish->setEnabled(false);
    showPage(Page::Language);
}

void TFMain::leaveLanguagePage()
{
    const quint32 chosen = m_ui->RBCzech->isChecked() ? kLocaleCzech : kLocaleEnglish;
    hide();
    // The window is read again in the chosen language; when the module does not load it keeps
    // what it shows.
    if (m_languages.loadModuleForLocale(chosen)) {
        restoreFormDefaults();
        ReloadForms();
    }
    setFixedSize(kClientWidth, kClientHeight);
    m_page = Page::None;
    m_ui->LLabel->clear();
    show();
    m_actions.setLocale(chosen);
    showSelectPage();
}

void TFMain::restoreFormDefaults()
{
    m_ui->RBEnglish->setChecked(true);
    for (QRadioButton *button : {m_ui->RBInstallClient, m_ui->RBInstallServer, m_ui->RBUninstall})
        button->setEnabled(true);
    m_ui->RBInstallClient->setChecked(true);
    m_ui->CBClassroom->setChecked(false);
    m_ui->EClassroom->setText(u"1"_s);
    m_ui->GBStatus->show();
    m_status = Status::None;
    m_ui->RELicense->clear();
    m_ui->RBDoNotAgree->setChecked(true);
    m_ui->RBUnlocked->setChecked(true);
    m_ui->EKeyFile->clear();
}

bool TFMain::showSelectPage()
{
    if (!m_actions.isAdministrator()) {
        showError(QCoreApplication::translate(
            "TFMain", "To install/uninstall Corvela you must have administrators rights\nLogoff "
                      "and logon as an administrator and run the setup again\n\nThe setup will "
                      "be terminated now"));
        endProgram();
        return false;
    }
    m_actions.CloseRunningPrograms();

    const int stored = m_actions.storedClassroom();
    m_ui->CBClassroom->setChecked(stored > 0);
    m_ui->EClassroom->setText(stored > 0 ? QString::number(stored) : u"1"_s);

    const bool teacher = m_actions.IsTeacherInstalled();
    const bool student = !teacher && m_actions.IsStudentInstalled();
    m_status = teacher ? Status::Teacher : student ? Status::Student : Status::None;
    if (teacher)
        m_ui->RBInstallServer->setChecked(true);
    else if (student)
        m_ui->RBInstallClient->setChecked(true);
    m_ui->RBUninstall->setEnabled(teacher || student);
    m_ui->GBStatus->setVisible(teacher || student);
    applyTexts();

    // Only a side the package holds can be installed. A choice that cannot be made gives way
    // to uninstalling the installed side, else to the side the package holds; a package
    // without any program leaves only uninstalling.
    const bool canTeacher =
        !m_actions.packageVersion().isEmpty() && m_actions.packageHolds(SetupChoice::Teacher);
    const bool canStudent =
        !m_actions.packageVersion().isEmpty() && m_actions.packageHolds(SetupChoice::Student);
    m_ui->RBInstallServer->setEnabled(canTeacher);
    m_ui->RBInstallClient->setEnabled(canStudent);
    if ((m_ui->RBInstallServer->isChecked() && !canTeacher) ||
        (m_ui->RBInstallClient->isChecked() && !canStudent)) {
        if (m_ui->RBUninstall->isEnabled())
            m_ui->RBUninstall->setChecked(true);
        else if (canTeacher)
            m_ui->RBInstallServer->setChecked(true);
        else if (canStudent)
            m_ui->RBInstallClient->setChecked(true);
        else
            m_ui->RBUninstall->setChecked(true);
    }

    m_ui->BBack->setEnabled(true);
    RBSelectClick();
    showPage(Page::Select);
    return true;
}

void TFMain::RBSelectClick()
{
    if (m_ui->RBInstallClient->isChecked() || m_ui->RBInstallServer->isChecked()) {
        m_ui->PClassroom->setVisible(true);
        m_ui->BNext->setEnabled(true);
        m_ui->BFinish->setEnabled(false);
    } else if (m_ui->RBUninstall->isChecked()) {
        m_ui->PClassroom->setVisible(false);
        m_ui->BNext->setEnabled(false);
        m_ui->BFinish->setEnabled(m_ui->RBUninstall->isEnabled());
    } else {
        m_ui->PClassroom->setVisible(false);
        m_ui->BNext->setEnabled(false);
        m_ui->BFinish->setEnabled(false);
    }
    CBClassroomClick();
}

void TFMain::CBClassroomClick()
{
    const bool checked = m_ui->CBClassroom->isChecked();
    m_ui->LClassroom->setEnabled(checked);
    m_ui->LClassroom2->setEnabled(checked);
    m_ui->EClassroom->setEnabled(checked);
    QPalette palette = m_ui->EClassroom->palette();
    const QPalette::ColorRole background = checked ? QPalette::Base : QPalette::Button;
    palette.setColor(QPalette::Base, QApplication::palette(m_ui->EClassroom).color(background));
    m_ui->EClassroom->setPalette(palette);
}

void TFMain::showLicensePage()
{
    m_ui->BBack->setEnabled(true);
    m_ui->BFinish->setEnabled(false);
    m_ui->RBDoNotAgree->setChecked(true);
    RBAgreeClick();

    m_ui->RELicense->clear();
    QFile license(m_actions.locale() == kLocaleCzech ? u":/setup/LICENSE_CZ"_s
                                                     : u":/setup/LICENSE_EN"_s);
    if (license.open(QIODevice::ReadOnly))
        m_ui->RELicense->setHtml(QString::fromUtf8(license.readAll()));

    showPage(Page::License);
    m_ui->RELicense->setFocus();
}

void TFMain::RBAgreeClick()
{
    const bool agreed = m_ui->RBAgree->isChecked();
    m_ui->BNext->setEnabled(agreed && m_ui->RBInstallClient->isChecked());
    m_ui->BFinish->setEnabled(agreed && m_ui->RBInstallServer->isChecked());
}

void TFMain::showDefaultPage()
{
    m_ui->BBack->setEnabled(true);
    m_ui->BNext->setEnabled(false);
    m_ui->BFinish->setEnabled(true);
    showPage(Page::Default);
    // Taking the focus chooses a radio button: the page always opens with this choice.
    if (m_ui->RBUnlocked->isEnabled()) {
        m_ui->RBUnlocked->setChecked(true);
        m_ui->RBUnlocked->setFocus();
    }
}

// The key is carried from the teacher's computer, mostly on a USB stick: the dialog opens where
// those are mounted. Qt's own dialog: the setup runs as root, outside the user's desktop.
void TFMain::BKeyFileClick()
{
    QString folder = QFileInfo(m_ui->EKeyFile->text().trimmed()).path();
    if (m_ui->EKeyFile->text().trimmed().isEmpty() || !QFileInfo(folder).isDir())
        folder = QFileInfo(u"/media"_s).isDir() ? u"/media"_s : QDir::homePath();
    const QString file = QFileDialog::getOpenFileName(
        this, QCoreApplication::translate("TFMain", "Classroom key file"), folder,
        QCoreApplication::translate("TFMain", "Classroom key (*.key);;All files (*)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (!file.isEmpty())
        m_ui->EKeyFile->setText(file);
}

void TFMain::BBackClick()
{
    switch (m_page) {
    case Page::Select:
        showLanguagePage();
        break;
    case Page::License:
        showSelectPage();
        break;
    case Page::Default:
        showLicensePage();
        break;
    case Page::Language:
    case Page::None:
        break;
    }
}

void TFMain::BNextClick()
{
    switch (m_page) {
    case Page::Language:
        leaveLanguagePage();
        break;
    case Page::Select:
        if (m_ui->CBClassroom->isChecked() && m_ui->EClassroom->text().toInt() == 0) {
            showError(
                QCoreApplication::translate("TFMain", "Classroom number must greater than 0"));
            break;
        }
        showLicensePage();
        break;
    case Page::License:
        showDefaultPage();
        break;
    case Page::Default:
    case Page::None:
        break;
    }
}

SetupChoice TFMain::choice() const
{
    if (m_ui->RBInstallClient->isChecked())
        return SetupChoice::Student;
    if (m_ui->RBInstallServer->isChecked())
        return SetupChoice::Teacher;
    return SetupChoice::Uninstall;
}

int TFMain::classroom() const
{
    return m_ui->CBClassroom->isChecked() ? m_ui->EClassroom->text().toInt() : 0;
}

int TFMain::defaultState() const
{
    if (m_ui->RBLocked->isChecked())
        return 2;
    if (m_ui->RBUnlockedFW->isChecked())
        return 1;
    return 0;
}

void TFMain::BFinishClick()
{
    // A key file that is no key keeps the student page open, before anything is changed.
    QString keyFile;
    if (choice() == SetupChoice::Student) {
        keyFile = m_ui->EKeyFile->text().trimmed();
        const QString problem =
            keyFile.isEmpty() ? QString() : SetupActions::classroomKeySourceProblem(keyFile);
        if (!problem.isEmpty()) {
            showError(problem);
            m_ui->EKeyFile->setFocus();
            m_ui->EKeyFile->selectAll();
            return;
        }
    }
    m_actions.setClassroomKeySource(keyFile);
    if (m_actions.FinishSetup(choice(), classroom(), defaultState()))
        endProgram();
}

void TFMain::IEnglishClick()
{
    m_ui->RBEnglish->setChecked(true);
}

void TFMain::ICzechClick()
{
    m_ui->RBCzech->setChecked(true);
}

void TFMain::STWebClick()
{
    m_shell.openWithShell(m_ui->STWeb->text());
}

void TFMain::endProgram()
{
    m_ending = true;
    close();
    QCoreApplication::quit();
}

void TFMain::showError(const QString &text)
{
    ShowError(text, BoxForm::Setup);
}

void TFMain::showInformation(const QString &text)
{
    ShowInformation(text);
}

bool TFMain::askQuestion(const QString &text, bool yesIsDefault)
{
    return AskQuestion(text, yesIsDefault, BoxForm::Setup);
}

void TFMain::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

} // namespace corvela
