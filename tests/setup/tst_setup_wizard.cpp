// The setup wizard offscreen, page by page through its buttons, in front of the real install
// actions: they work on a package folder and an install root of the test's own, with stand-ins
// for the settings store, the service manager, the desktop entries and the firewall.

#include "platform/fakes/fake_service_manager.h"
#include "platform/fakes/fake_setup_system.h"
#include "platform/fakes/memory_config_store.h"
#include "platform/install/install_files.h"
#include "platform/install/linux/posix_install_files.h"
#include "platform/system/install_layout.h"
#include "platform/system/process_runner.h"
#include "resources/corvela_resources.h"
#include "setup/setup_actions.h"
#include "setup/setup_wizard.h"
#include "tests/support/test_files.h"
#include "texts/language_modules.h"
#include "wire/classroom_key.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace corvela;

namespace {

// Stands in for the shell: each text it is asked to open is appended to opened and reported as
// opened, so a test can compare the list with the publisher link the wizard shows.
class RecordingShell : public Shell
{
public:
    bool openWithShell(const QString &text) override
    {
        opened << text;
        return true;
    }
    QStringList opened;
};

// Counts the quit requests the wizard posts and ignores both values; the tests expect 0 before the
// installation-type page is entered, 1 after its first visit and 2 after a return to it.
class CountingQuitRequests : public QuitRequests
{
public:
    void post(std::int32_t, std::int32_t) override { ++posted; }
    int posted = 0;
};

// The wizard with its message boxes answered by the test: every text is recorded, questions
// get the next scripted answer (No when none is left).
class ScriptedWizard : public TFMain
{
public:
    using TFMain::TFMain;

    void showError(const QString &text) override { errors << text; }
    void showInformation(const QString &text) override { informations << text; }
    // Answers are used up in order, one per question; the yes-default flag of each question is
    // kept beside its text, so a test can check that No is preselected for the exit question and
    // Yes for the reboot question.
    bool askQuestion(const QString &text, bool yesIsDefault) override
    {
        questions << text;
        yesDefaults << yesIsDefault;
        return answers.isEmpty() ? false : answers.takeFirst();
    }

    QStringList errors;
    QStringList informations;
    QStringList questions;
    QList<bool> yesDefaults;
    // Filled by a test before the click that asks; when the list is empty the answer is No, so a
    // test that scripts nothing declines every question.
    QList<bool> answers;
};

// Bit flags: makePackage tests each side with &, and BothSides is TeacherSide | StudentSide (1 | 2
// = 3); NoPrograms writes only the setup's own files.
enum Package { NoPrograms = 0, TeacherSide = 1, StudentSide = 2, BothSides = 3 };
// TeacherWithoutVersion leaves an empty file where the teacher program belongs, which the
// installation-type page reports as version ?.?.?.?.
enum Installed { NothingInstalled, TeacherInstalled, StudentInstalled, TeacherWithoutVersion };

const QString kVersionedProgram = QStringLiteral(VERSIONED_PROGRAM);

// The target is removed first because QFile::copy does not overwrite an existing file; the result
// is false when the copy fails.
bool CopyProgram(const QString &to)
{
    QFile::remove(to);
    return QFile::copy(kVersionedProgram, to);
}

// Opening for writing creates the file, or cuts an existing one to zero bytes; it closes when file
// leaves scope. The result only tells whether the open worked.
bool WriteEmpty(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// Runs the wizard against real file operations under m_root and fakes for everything else; init
// resets every fake a test inspects and rebuilds the install root and the package before each
// test.
class TestSetupWizard : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Replaced by each makePackage call, so the previous package folder is deleted when its
    // QTemporaryDir is released.
    std::unique_ptr<QTemporaryDir> m_package;
    MemoryConfigStore m_config;
    PosixInstallFiles m_files;
    FakeServiceManager m_services;
    FakeProcessRunner m_processes;
    FakeFirewall m_firewall;
    FakeAutostart m_autostart;
    FakeShortcuts m_shortcuts;
    FakeUninstallEntry m_uninstallEntry;
    CountingQuitRequests m_quitRequests;
    FakePowerControl m_power;
    FakeSystemAccounts m_accounts;
    RecordingShell m_shell;
    // Read through the lambda in system() each time the actions ask, so a test that sets it before
    // open decides the administrator check.
    bool m_administrator = true;
    // Made once in initTestCase and shared by all tests; cleanup loads enu again so a test that
    // switched to Czech leaves English for the next one.
    std::unique_ptr<LanguageModules> m_languages;
    std::unique_ptr<SetupActions> m_actions;
    // Declared after m_actions, so on destruction the wizard goes first and never outlives the
    // actions it was given.
    std::unique_ptr<ScriptedWizard> m_wizard;

    // A package folder holding the programs of the given sides with everything installed
    // beside them, and the setup's own files.
    void makePackage(int sides, bool complete = true)
    {
        // A fresh folder on each call; a test calling this after init replaces the both-sides
        // package that init made.
        m_package = std::make_unique<QTemporaryDir>();
        const QString folder = m_package->path() + u'/';
        // The setup's own files are written for every package, NoPrograms included.
        QVERIFY(WriteEmpty(folder + u"setup"_s));
        QVERIFY(WriteEmpty(folder + u"setup.enu"_s));
        QVERIFY(WriteEmpty(folder + u"setup.csy"_s));
        if (sides & TeacherSide) {
            QVERIFY(CopyProgram(folder + u"corvelateacher"_s));
            for (const auto *name :
                 {"corvelateacher.enu", "corvelateacher.csy", "corvelateacher.svg"})
                QVERIFY(WriteEmpty(folder + QLatin1StringView(name)));
        }
        if (sides & StudentSide) {
            QVERIFY(CopyProgram(folder + u"corvela"_s));
            QVERIFY(CopyProgram(folder + u"corvelafw"_s));
            // With complete false, corvela.enu is left out of the student side;
            // failedInstallStaysOnPage uses this to make the install fail on a missing file.
            for (const auto *name :
                 {"corvela.enu", "corvela.csy", "corvela.svg", "corvela_safe_web.so",
                  "50-corvela-kiosk.conf", "50-corvela-x11-sessions.conf",
                  "50-corvela-x11-sessions-lightdm.conf", "50-corvela-x11-sessions-sddm.conf"})
                if (complete || qstrcmp(name, "corvela.enu") != 0)
                    QVERIFY(WriteEmpty(folder + QLatin1StringView(name)));
        }
    }

    // Records in the settings what an earlier install of a side left there.
    void markInstalled(Installed installed)
    {
        // The program folder is made before the switch, so even NothingInstalled leaves an empty
        // program folder behind.
        const QString folder = InstallPaths::ProgramFolder();
        QVERIFY(QDir().mkpath(folder));
        QString program;
        switch (installed) {
        case NothingInstalled:
            return;
        case TeacherInstalled:
            program = folder + u"corvelateacher"_s;
            QVERIFY(CopyProgram(program));
            break;
        case StudentInstalled:
            program = folder + u"corvela"_s;
            QVERIFY(CopyProgram(program));
            break;
        case TeacherWithoutVersion:
            program = folder + u"corvelateacher"_s;
            QVERIFY(WriteEmpty(program));
            break;
        }
        // An earlier install is marked by the machine Install value naming the program and by an
        // autostart entry for it; the installation-type page reads the installed side from this
        // state.
        QVERIFY(m_config.write(ConfigScope::Machine, kProductKey, u"Install", program));
        QVERIFY(m_autostart.write(program));
    }

    // Bundles references to the fakes and the real file operations for SetupActions; the
    // administrator check is a lambda, so its answer follows m_administrator at the time it is
    // asked.
    SetupSystem system()
    {
        return {m_config,
                m_files,
                m_services,
                m_processes,
                m_firewall,
                m_autostart,
                m_shortcuts,
                m_uninstallEntry,
                m_quitRequests,
                m_power,
                m_accounts,
                [this] {
                    return m_administrator;
                }};
    }

    // The actions over the current package, and the wizard shown on its first page.
    void open(const QLocale &systemLocale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        // The old wizard is destroyed before its actions are replaced, since it holds a reference
        // to them.
        m_wizard.reset();
        m_actions = std::make_unique<SetupActions>(system(), m_package->path());
        // No parent; systemLocale decides the language preselected on the first page
        // (languagePage_data: German gives English, Czech in any country gives Czech).
        m_wizard = std::make_unique<ScriptedWizard>(*m_actions, *m_languages, m_shell, nullptr,
                                                    systemLocale);
        m_wizard->show();
    }

    // qFatal ends the whole run rather than one test: a missing object name means the names every
    // helper relies on have changed.
    template<typename T> T *find(const char *name) const
    {
        T *child = m_wizard->findChild<T *>(QLatin1StringView(name));
        if (!child)
            qFatal("the wizard has no %s", name);
        return child;
    }
    QRadioButton *radio(const char *name) const { return find<QRadioButton>(name); }
    QString title() const { return find<QLabel>("LLabel")->text(); }

    void click(const char *name)
    {
        QAbstractButton *button = find<QAbstractButton>(name);
        // A failure here only returns from click; the test is already marked failed, but the
        // calling test carries on.
        QVERIFY2(button->isEnabled(), name);
        // A real mouse press and release at 8 px from the left edge and half the height, so the
        // button reacts as to a user's click.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    // The enabled buttons of the row, in order: "Exit Back Next Finish".
    QString buttons() const
    {
        // Names are checked in a fixed order and lose their leading B, so "BNext" becomes "Next"
        // and a typical result reads "Exit Back Next".
        QStringList enabled;
        for (const char *name : {"BExit", "BBack", "BNext", "BFinish"})
            if (find<QPushButton>(name)->isEnabled())
                enabled << QLatin1StringView(name).sliced(1);
        return enabled.join(u' ');
    }

    // The one visible page panel; several names when more than one shows.
    QString page() const
    {
        // All visible panels are joined, so two shown at once appear as e.g. "PSelect PLicense"
        // and fail any comparison with a single page.
        QStringList shown;
        for (const char *name : {"PLanguage", "PSelect", "PLicense", "PDefault"})
            if (!find<QWidget>(name)->isHidden())
                shown << QLatin1StringView(name);
        return shown.join(u' ');
    }

    // The checked radios among names, in the order given and joined by spaces; an empty string
    // when none is checked.
    QString checkedOf(std::initializer_list<const char *> names) const
    {
        QStringList checked;
        for (const char *name : names)
            if (radio(name)->isChecked())
                checked << QLatin1StringView(name);
        return checked.join(u' ');
    }
    QString installChoice() const
    {
        return checkedOf({"RBInstallClient", "RBInstallServer", "RBUninstall"});
    }
    QString enabledInstallChoices() const
    {
        // The enabled choices of the installation-type page, in a fixed order, so rows of
        // installTypePage_data can list them as one string.
        QStringList enabled;
        for (const char *name : {"RBInstallClient", "RBInstallServer", "RBUninstall"})
            if (radio(name)->isEnabled())
                enabled << QLatin1StringView(name);
        return enabled.join(u' ');
    }

    // From the language page (English) to the installation-type page.
    void toSelectPage()
    {
        // Assumes the wizard was just opened: the language page first, with the preselected
        // language left as it is.
        QCOMPARE(page(), u"PLanguage"_s);
        click("BNext");
        QCOMPARE(page(), u"PSelect"_s);
    }
    // side is the object name of a radio on the installation-type page, clicked before Next.
    void toLicensePage(const char *side)
    {
        toSelectPage();
        click(side);
        click("BNext");
        QCOMPARE(page(), u"PLicense"_s);
    }
    void toDefaultPage()
    {
        // Only the student side has a default-state page after the licence; the teacher side
        // finishes from the licence page.
        toLicensePage("RBInstallClient");
        click("RBAgree");
        click("BNext");
        QCOMPARE(page(), u"PDefault"_s);
    }

private slots:
    void initTestCase()
    {
        InitSetupResources();
        QVERIFY(m_root.isValid());
        // Set once before any actions exist, so the install paths the real file operations use lie
        // under the test's own root.
        qputenv("CORVELA_INSTALL_ROOT", m_root.path().toLocal8Bit());
        // Drops variables from the outer environment that would point the machine settings
        // elsewhere or mark the run as started through sudo or pkexec.
        for (const char *name : {"CORVELA_MACHINE_CONFIG_DIR", "SUDO_USER", "PKEXEC_UID"})
            qunsetenv(name);
        // The modules are looked up beside the built setup program and share m_config;
        // switchesLanguage checks that setup.csy exists there.
        m_languages = std::make_unique<LanguageModules>(m_config, QStringLiteral(SETUP_PROGRAM));
    }

    void init()
    {
        m_administrator = true;
        // Removes the product's machine settings, so nothing recorded by an earlier test counts as
        // installed.
        m_config.removeKey(ConfigScope::Machine, kProductKey);
        m_autostart.entry.clear();
        m_quitRequests.posted = 0;
        m_shell.opened.clear();
        m_power.requests.clear();
        // The folder is removed with all it holds and made again at the same path, since the
        // environment variable set in initTestCase names that path.
        QVERIFY(QDir(m_root.path()).removeRecursively());
        QVERIFY(QDir().mkpath(m_root.path()));
        // The default package for every test; tests that need another package call makePackage
        // again.
        makePackage(BothSides);
    }

    void cleanup()
    {
        m_wizard.reset();
        // Languages are shared by all tests, so English is loaded again after each one.
        m_languages->loadModule(u"enu");
    }

    void languagePage_data()
    {
        QTest::addColumn<QLocale>("system");
        QTest::addColumn<QString>("checked");
        QTest::newRow("English system")
            << QLocale(QLocale::English, QLocale::UnitedStates) << u"RBEnglish"_s;
        // A system language without a module of its own falls back to English.
        QTest::newRow("German system")
            << QLocale(QLocale::German, QLocale::Germany) << u"RBEnglish"_s;
        QTest::newRow("Czech system")
            << QLocale(QLocale::Czech, QLocale::CzechRepublic) << u"RBCzech"_s;
        QTest::newRow("Czech in Slovakia")
            << QLocale(QLocale::Czech, QLocale::Slovakia) << u"RBCzech"_s;
    }
    void languagePage()
    {
        QFETCH(QLocale, system);
        QFETCH(QString, checked);
        open(system);
        QCOMPARE(page(), u"PLanguage"_s);
        QCOMPARE(title(), u"Select language"_s);
        QCOMPARE(buttons(), u"Exit Next"_s);
        QCOMPARE(checkedOf({"RBEnglish", "RBCzech"}), checked);
        // The language page posts no quit request; it is sent on entering the installation-type
        // page.
        QCOMPARE(m_quitRequests.posted, 0);
    }

    void windowPicturesAndLink()
    {
        open();
        // A fixed size: minimum and maximum are equal and there is no maximize button, so the
        // window cannot be resized.
        QCOMPARE(m_wizard->size(), QSize(424, 320));
        QCOMPARE(m_wizard->minimumSize(), m_wizard->maximumSize());
        QVERIFY(!m_wizard->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(find<QLabel>("ILabel")->pixmap().size(), QSize(32, 32));
        QVERIFY(find<QPushButton>("BFinish")->font().bold());

        // A click on a flag chooses its language.
        QTest::mouseClick(find<QLabel>("ICzech"), Qt::LeftButton);
        QCOMPARE(checkedOf({"RBEnglish", "RBCzech"}), u"RBCzech"_s);
        QTest::mouseClick(find<QLabel>("IEnglish"), Qt::LeftButton);
        QCOMPARE(checkedOf({"RBEnglish", "RBCzech"}), u"RBEnglish"_s);

        auto *web = find<QLabel>("STWeb");
        // The link label shows the publisher text underlined with a hand cursor, and a click hands
        // exactly that text to the shell.
        QCOMPARE(web->text(), SetupActions::kPublisher.toString());
        QVERIFY(web->font().underline());
        QCOMPARE(web->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(web, Qt::LeftButton);
        QCOMPARE(m_shell.opened, QStringList{SetupActions::kPublisher.toString()});
    }

    void caption_data()
    {
        QTest::addColumn<int>("package");
        QTest::addColumn<QString>("caption");
        // The version comes from the package's programs; a student-only package still has a
        // program to read it from, and without programs the caption has no version.
        QTest::newRow("versioned package")
            << int(BothSides) << u"Corvela setup (version 1.2.3.4)"_s;
        QTest::newRow("student side only")
            << int(StudentSide) << u"Corvela setup (version 1.2.3.4)"_s;
        QTest::newRow("no package") << int(NoPrograms) << u"Corvela setup"_s;
    }
    void caption()
    {
        QFETCH(int, package);
        QFETCH(QString, caption);
        // Replaces init's both-sides package with the row's one before the wizard is opened.
        makePackage(package);
        open();
        QCOMPARE(m_wizard->windowTitle(), caption);
        toSelectPage();
        QCOMPARE(m_wizard->windowTitle(), caption);
    }

    // What the installation-type page offers for each package and installed side.
    void installTypePage_data()
    {
        QTest::addColumn<int>("package");
        QTest::addColumn<int>("installed");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("status"); // empty: the status box is hidden
        QTest::addColumn<QString>("buttons");

        // Nothing installed: the student side is preselected, Uninstall is disabled and the status
        // box stays hidden.
        QTest::newRow("nothing installed")
            << int(BothSides) << int(NothingInstalled) << u"RBInstallClient"_s
            << u"RBInstallClient RBInstallServer"_s << QString() << u"Exit Back Next"_s;
        // An installed side is preselected and Uninstall is enabled; the status line names the
        // side and its program's version.
        QTest::newRow("teacher installed")
            << int(BothSides) << int(TeacherInstalled) << u"RBInstallServer"_s
            << u"RBInstallClient RBInstallServer RBUninstall"_s
            << u"Installed Corvela - Teacher (version 1.2.3.4)"_s << u"Exit Back Next"_s;
        QTest::newRow("student installed")
            << int(BothSides) << int(StudentInstalled) << u"RBInstallClient"_s
            << u"RBInstallClient RBInstallServer RBUninstall"_s
            << u"Installed Corvela - Student (version 1.2.3.4)"_s << u"Exit Back Next"_s;
        QTest::newRow("installed program without version")
            << int(BothSides) << int(TeacherWithoutVersion) << u"RBInstallServer"_s
            << u"RBInstallClient RBInstallServer RBUninstall"_s
            << u"Installed Corvela - Teacher (version ?.?.?.?)"_s << u"Exit Back Next"_s;
        // A package without programs offers only Uninstall, and Finish replaces Next since an
        // uninstall has no later pages.
        QTest::newRow("no package, teacher installed")
            << int(NoPrograms) << int(TeacherInstalled) << u"RBUninstall"_s << u"RBUninstall"_s
            << u"Installed Corvela - Teacher (version 1.2.3.4)"_s << u"Exit Back Finish"_s;
        // Nothing to install or remove: Uninstall is checked but disabled, and only Exit and Back
        // are usable.
        QTest::newRow("no package, nothing installed")
            << int(NoPrograms) << int(NothingInstalled) << u"RBUninstall"_s << QString()
            << QString() << u"Exit Back"_s;
        // A student package over a teacher install: the teacher choice is unavailable, so
        // Uninstall is preselected instead of the installed side.
        QTest::newRow("student package, teacher installed")
            << int(StudentSide) << int(TeacherInstalled) << u"RBUninstall"_s
            << u"RBInstallClient RBUninstall"_s
            << u"Installed Corvela - Teacher (version 1.2.3.4)"_s << u"Exit Back Finish"_s;
        QTest::newRow("student package, nothing installed")
            << int(StudentSide) << int(NothingInstalled) << u"RBInstallClient"_s
            << u"RBInstallClient"_s << QString() << u"Exit Back Next"_s;
        QTest::newRow("teacher package, nothing installed")
            << int(TeacherSide) << int(NothingInstalled) << u"RBInstallServer"_s
            << u"RBInstallServer"_s << QString() << u"Exit Back Next"_s;
    }
    void installTypePage()
    {
        QFETCH(int, package);
        QFETCH(int, installed);
        QFETCH(QString, checked);
        QFETCH(QString, enabled);
        QFETCH(QString, status);
        QFETCH(QString, buttons);
        makePackage(package);
        // The int columns hold enum values, so the casts in makePackage and here are exact.
        markInstalled(Installed(installed));
        open();
        toSelectPage();

        QCOMPARE(title(), u"Select installation type"_s);
        QCOMPARE(installChoice(), checked);
        QCOMPARE(enabledInstallChoices(), enabled);
        QCOMPARE(find<QGroupBox>("GBStatus")->isHidden(), status.isEmpty());
        if (!status.isEmpty())
            QCOMPARE(find<QLabel>("LStatus")->text(), status);
        QCOMPARE(this->buttons(), buttons);
        // The classroom belongs to an install only.
        QCOMPARE(find<QWidget>("PClassroom")->isHidden(), checked == u"RBUninstall");
        // Exactly one quit request, sent by entering the installation-type page once.
        QCOMPARE(m_quitRequests.posted, 1);
        QVERIFY(m_wizard->errors.isEmpty());
    }

    // Switching between Uninstall and an install swaps Finish and Next and hides or shows the
    // classroom panel; Back returns to the language page.
    void choosingTheTypeSetsTheButtons()
    {
        markInstalled(StudentInstalled);
        open();
        toSelectPage();
        click("RBUninstall");
        QCOMPARE(buttons(), u"Exit Back Finish"_s);
        QVERIFY(find<QWidget>("PClassroom")->isHidden());
        click("RBInstallServer");
        QCOMPARE(buttons(), u"Exit Back Next"_s);
        QVERIFY(!find<QWidget>("PClassroom")->isHidden());
        click("BBack");
        QCOMPARE(page(), u"PLanguage"_s);
        QCOMPARE(buttons(), u"Exit Next"_s);
    }

    void classroomFromSettings_data()
    {
        // An invalid QVariant means no Classroom value is written at all.
        QTest::addColumn<QVariant>("stored"); // invalid: no value
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("text");
        // No value and 0 give the same page: the box unchecked and the number field showing 1.
        QTest::newRow("none") << QVariant() << false << u"1"_s;
        QTest::newRow("0") << QVariant(0) << false << u"1"_s;
        QTest::newRow("12") << QVariant(12) << true << u"12"_s;
        QTest::newRow("99") << QVariant(99) << true << u"99"_s;
    }
    void classroomFromSettings()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, checked);
        QFETCH(QString, text);
        if (stored.isValid())
            m_config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(stored.toInt()));
        open();
        toSelectPage();

        auto *box = find<QCheckBox>("CBClassroom");
        auto *edit = find<QLineEdit>("EClassroom");
        // Greyed means disabled labels and field and, beyond that, a field whose base colour is
        // the palette's button colour; usable brings back the base colour.
        const auto greyed = [&] {
            return !edit->isEnabled() && !find<QLabel>("LClassroom")->isEnabled() &&
                   !find<QLabel>("LClassroom2")->isEnabled() &&
                   edit->palette().color(QPalette::Base) ==
                       QApplication::palette(edit).color(QPalette::Button);
        };
        const auto usable = [&] {
            return edit->isEnabled() && find<QLabel>("LClassroom")->isEnabled() &&
                   find<QLabel>("LClassroom2")->isEnabled() &&
                   edit->palette().color(QPalette::Base) ==
                       QApplication::palette(edit).color(QPalette::Base);
        };
        QCOMPARE(box->isChecked(), checked);
        QCOMPARE(edit->text(), text);
        QVERIFY(checked ? usable() : greyed());

        // The box opens and greys the number.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        // The first click inverts the starting state, the second restores it.
        QVERIFY(checked ? greyed() : usable());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        QVERIFY(checked ? usable() : greyed());
    }

    // Next from the installation-type page checks the classroom number first.
    void classroomCheck_data()
    {
        // The field takes at most two digits and drops anything else ("a1b2c" gives "12", "123"
        // gives "12"); 0 and 00 are refused, and an empty field only while the box is checked.
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text"); // what the edit takes of it
        QTest::addColumn<bool>("refused");
        QTest::newRow("empty") << true << QString() << QString() << true;
        QTest::newRow("0") << true << u"0"_s << u"0"_s << true;
        QTest::newRow("00") << true << u"00"_s << u"00"_s << true;
        QTest::newRow("7") << true << u"7"_s << u"7"_s << false;
        QTest::newRow("letters dropped") << true << u"a1b2c"_s << u"12"_s << false;
        QTest::newRow("two digits at most") << true << u"123"_s << u"12"_s << false;
        QTest::newRow("empty, box unchecked") << false << QString() << QString() << false;
    }
    void classroomCheck()
    {
        QFETCH(bool, checked);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(bool, refused);
        open();
        toSelectPage();
        auto *edit = find<QLineEdit>("EClassroom");
        // The box is checked first so the field is enabled and takes the typed keys; the row's box
        // state is set only afterwards.
        find<QCheckBox>("CBClassroom")->setChecked(true);
        edit->clear();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), text);
        find<QCheckBox>("CBClassroom")->setChecked(checked);

        click("BNext");
        if (refused) {
            // The refusal is a single error with this exact text; the page and the typed number
            // stay as they were.
            QCOMPARE(m_wizard->errors, QStringList{u"Classroom number must greater than 0"_s});
            QCOMPARE(page(), u"PSelect"_s);
            QCOMPARE(edit->text(), text);
        } else {
            QVERIFY(m_wizard->errors.isEmpty());
            QCOMPARE(page(), u"PLicense"_s);
        }
    }

    void licensePage_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("accepted"); // the buttons once the licence is accepted
        QTest::newRow("student") << u"RBInstallClient"_s << u"Exit Back Next"_s;
        // The teacher side finishes from the licence page, so Finish appears where the student
        // side gets Next.
        QTest::newRow("teacher") << u"RBInstallServer"_s << u"Exit Back Finish"_s;
    }
    void licensePage()
    {
        QFETCH(QString, side);
        QFETCH(QString, accepted);
        open();
        toLicensePage(qPrintable(side));
        QCOMPARE(title(), u"Please read the following license agreement carefully"_s);
        const auto *text = find<QTextEdit>("RELicense");
        QVERIFY(text->isReadOnly());
        QVERIFY(text->toPlainText().contains(u"CORVELA LICENSE AGREEMENT"_s));
        QVERIFY(text->toPlainText().contains(u"Velmora"_s));
        // Focus is on the licence text when the page opens.
        QCOMPARE(m_wizard->focusWidget(), text);

        // Two visits: the second checks that returning to the page starts again from "not
        // accepted".
        for (int visit = 0; visit < 2; ++visit) {
            QCOMPARE(checkedOf({"RBAgree", "RBDoNotAgree"}), u"RBDoNotAgree"_s);
            QCOMPARE(buttons(), u"Exit Back"_s);
            click("RBAgree");
            QCOMPARE(buttons(), accepted);
            click("RBDoNotAgree");
            QCOMPARE(buttons(), u"Exit Back"_s);
            click("RBAgree");
            // Leaving the page and coming back starts again from "not accepted".
            click("BBack");
            QCOMPARE(page(), u"PSelect"_s);
            QCOMPARE(installChoice(), side);
            click("BNext");
            QCOMPARE(page(), u"PLicense"_s);
        }
    }

    void defaultStatePage()
    {
        open();
        toDefaultPage();
        QCOMPARE(title(), u"Default state of the student computer"_s);
        QCOMPARE(buttons(), u"Exit Back Finish"_s);
        const auto states = {"RBLocked", "RBUnlocked", "RBUnlockedFW"};
        QCOMPARE(checkedOf(states), u"RBUnlocked"_s);
        // The page opens with Unlocked checked and focused; coming back through the licence page
        // resets both the licence and this choice.
        QCOMPARE(m_wizard->focusWidget(), radio("RBUnlocked"));

        click("RBLocked");
        click("BBack");
        QCOMPARE(page(), u"PLicense"_s);
        QCOMPARE(checkedOf({"RBAgree", "RBDoNotAgree"}), u"RBDoNotAgree"_s);
        QCOMPARE(buttons(), u"Exit Back"_s);
        click("RBAgree");
        click("BNext");
        // The page opens on its default choice again.
        QCOMPARE(checkedOf(states), u"RBUnlocked"_s);
    }

    // Going back to the installation-type page runs its steps again: the quit request, and
    // the installed side chosen again.
    void backToInstallTypeDetectsAgain()
    {
        markInstalled(TeacherInstalled);
        open();
        toLicensePage("RBInstallClient");
        QCOMPARE(m_quitRequests.posted, 1);
        click("BBack");
        // The student choice made before is replaced by the installed teacher side once the page
        // is entered again, and another quit request is posted.
        QCOMPARE(installChoice(), u"RBInstallServer"_s);
        QCOMPARE(m_quitRequests.posted, 2);
    }

    // Exit asks first; No keeps the page and every choice.
    void closeQuestion_data()
    {
        QTest::addColumn<int>("page"); // 0 language, 1 type, 2 licence, 3 default state
        QTest::addColumn<bool>("yes");
        for (int page = 0; page < 4; ++page) {
            QTest::addRow("page %d, No", page) << page << false;
            QTest::addRow("page %d, Yes", page) << page << true;
        }
    }
    void closeQuestion()
    {
        QFETCH(int, page);
        QFETCH(bool, yes);
        open();
        // Each case changes a choice away from its default, so a reset after No would show in the
        // comparison below.
        switch (page) {
        case 0:
            click("RBCzech");
            break;
        case 1:
            toSelectPage();
            click("RBInstallServer");
            find<QCheckBox>("CBClassroom")->setChecked(true);
            find<QLineEdit>("EClassroom")->setText(u"42"_s);
            break;
        case 2:
            toLicensePage("RBInstallServer");
            click("RBAgree");
            break;
        case 3:
            toDefaultPage();
            click("RBUnlockedFW");
            break;
        }
        const QString pageBefore = this->page();
        const QString buttonsBefore = buttons();
        // Every checked radio across the pages plus the classroom field after a bar, e.g.
        // "RBEnglish RBInstallServer|42".
        const auto choices = [this]() -> QString {
            return checkedOf({"RBEnglish", "RBCzech", "RBInstallClient", "RBInstallServer",
                              "RBUninstall", "RBAgree", "RBDoNotAgree", "RBLocked", "RBUnlocked",
                              "RBUnlockedFW"}) +
                   u'|' + find<QLineEdit>("EClassroom")->text();
        };
        const QString choicesBefore = choices();

        // One answer for the single exit question; the recorded default must be No.
        m_wizard->answers = {yes};
        click("BExit");
        QCOMPARE(m_wizard->questions, QStringList{u"Do you want to terminate the setup"_s});
        QCOMPARE(m_wizard->yesDefaults, QList<bool>{false});
        // Yes closes the window; No keeps it shown with the page, buttons and choices unchanged.
        QCOMPARE(m_wizard->isVisible(), !yes);
        if (!yes) {
            QCOMPARE(this->page(), pageBefore);
            QCOMPARE(buttons(), buttonsBefore);
            QCOMPARE(choices(), choicesBefore);
        }
    }

    // The real question box: No is its default button, and No keeps the window open.
    void closeQuestionBoxDefaultsToNo()
    {
        auto actions = std::make_unique<SetupActions>(system(), m_package->path());
        // The real TFMain, not ScriptedWizard, so a real QMessageBox appears; close() waits in
        // that box, and the timer polls every 10 ms for it as the active modal widget.
        TFMain wizard(*actions, *m_languages, m_shell);
        wizard.show();
        QString asked;
        bool noIsDefault = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                answer.stop();
                asked = box->text();
                // Whether No is the default button is noted before No is clicked, which should
                // keep the window open.
                noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
                box->button(QMessageBox::No)->click();
            }
        });
        answer.start(10);
        wizard.close();
        QCOMPARE(asked, u"Do you want to terminate the setup"_s);
        QVERIFY(noIsDefault);
        QVERIFY(wizard.isVisible());
    }

    void nonAdministratorIsRefused()
    {
        // Set before open, so the administrator check answers false from the first time it is
        // asked.
        m_administrator = false;
        markInstalled(TeacherInstalled);
        open();
        // Leaving the language page refuses a non-administrator: one error, the window closed, no
        // quit request and the recorded install untouched.
        click("BNext");
        QCOMPARE(m_wizard->errors,
                 QStringList{u"To install/uninstall Corvela you must have administrators rights\n"
                             u"Logoff and logon as an administrator and run the setup again\n\n"
                             u"The setup will be terminated now"_s});
        QVERIFY(!m_wizard->isVisible());
        // Ended without the close question, and without touching anything.
        QVERIFY(m_wizard->questions.isEmpty());
        QCOMPARE(m_quitRequests.posted, 0);
        QCOMPARE(m_config.readString(ConfigScope::Machine, kProductKey, u"Install"),
                 InstallPaths::ProgramFolder() + u"corvelateacher"_s);
    }

    // Finish hands the pages' choices to the install, which ends the program after its
    // closing question.
    void finishInstalls_data()
    {
        // The expected ports fit 55000 plus ten times the classroom: none gives 55000, 3 gives
        // 55030, 7 gives 55070, 99 gives 55990. The stored default is 2 for Locked, 1 for Unlocked
        // with the internet disabled, 0 for Unlocked and absent for a teacher.
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("classroom"); // empty: the box stays unchecked
        QTest::addColumn<QString>("state");     // the default-state choice, student side only
        QTest::addColumn<int>("storedClassroom");
        QTest::addColumn<QVariant>("storedDefault");
        QTest::addColumn<QString>("port");
        QTest::newRow("teacher, classroom 7")
            << u"RBInstallServer"_s << u"7"_s << QString() << 7 << QVariant() << u"55070"_s;
        QTest::newRow("teacher, one classroom")
            << u"RBInstallServer"_s << QString() << QString() << 0 << QVariant() << u"55000"_s;
        QTest::newRow("student, locked")
            << u"RBInstallClient"_s << QString() << u"RBLocked"_s << 0 << QVariant(2) << u"55000"_s;
        QTest::newRow("student, internet disabled, classroom 99")
            << u"RBInstallClient"_s << u"99"_s << u"RBUnlockedFW"_s << 99 << QVariant(1)
            << u"55990"_s;
        QTest::newRow("student, unlocked")
            << u"RBInstallClient"_s << u"3"_s << u"RBUnlocked"_s << 3 << QVariant(0) << u"55030"_s;
    }
    void finishInstalls()
    {
        QFETCH(QString, side);
        QFETCH(QString, classroom);
        QFETCH(QString, state);
        QFETCH(int, storedClassroom);
        QFETCH(QVariant, storedDefault);
        QFETCH(QString, port);
        const bool student = side == u"RBInstallClient";
        open();
        toSelectPage();
        click(qPrintable(side));
        // An empty classroom column leaves the box unchecked, which is stored as Classroom 0.
        if (!classroom.isEmpty()) {
            find<QCheckBox>("CBClassroom")->setChecked(true);
            find<QLineEdit>("EClassroom")->setText(classroom);
        }
        click("BNext");
        click("RBAgree");
        // Only the student side has the default-state page; the teacher side finishes from the
        // licence page.
        if (student) {
            click("BNext");
            click(qPrintable(state));
        }
        // No to the reboot question, so no power request is recorded.
        m_wizard->answers = {false}; // no restart
        click("BFinish");

        QVERIFY2(m_wizard->errors.isEmpty(), qPrintable(m_wizard->errors.join(u'\n')));
        // The only question is the completion text, which ends with the reboot question and has
        // Yes preselected.
        QCOMPARE(m_wizard->questions.size(), 1);
        const QString &done = m_wizard->questions.constFirst();
        QVERIFY2(done.startsWith(u"Installation completed\n\n"_s), qPrintable(done));
        QVERIFY(done.contains(u"port "_s + port + u" (TCP+UDP)"_s));
        // The hint about a non-administrator account appears for the student side only.
        QCOMPARE(done.contains(u"NON-ADMINISTRATOR"_s), student);
        // A teacher's computer made the classroom's key: the message says how to pass it on.
        QCOMPARE(done.contains(u"The classroom key is in "_s + InstallPaths::ClassroomKeyFile()),
                 !student);
        QCOMPARE(done.contains(u"--classroom-key FILE"_s), !student);
        QVERIFY(done.endsWith(u"Reboot the computer now?"_s));
        QCOMPARE(m_wizard->yesDefaults, QList<bool>{true});
        QVERIFY(m_power.requests.isEmpty());
        // The program ends without the close question, and without a busy cursor left over.
        QVERIFY(!m_wizard->isVisible());
        // The busy cursor set during the install is gone again once the program has ended.
        QVERIFY(!QApplication::overrideCursor());

        const QString program =
            InstallPaths::ProgramFolder() + (student ? u"corvela"_s : u"corvelateacher"_s);
        QCOMPARE(m_config.readString(ConfigScope::Machine, kProductKey, u"Install"), program);
        QVERIFY(QFile::exists(program));
        QCOMPARE(m_config.readInteger(ConfigScope::Machine, kProductKey, u"Classroom"),
                 storedClassroom);
        // CDefault is written only for a student install; a teacher row expects no value.
        const std::optional<qint32> stored =
            m_config.readInteger(ConfigScope::Machine, kProductKey, u"CDefault");
        QCOMPARE(stored.has_value(), storedDefault.isValid());
        if (stored)
            QCOMPARE(*stored, storedDefault.toInt());
    }

    void finishUninstalls()
    {
        markInstalled(TeacherInstalled);
        open();
        toSelectPage();
        click("RBUninstall");
        click("BFinish");
        // An uninstall reports with an information box and asks nothing; it removes the Install
        // value and the installed program.
        QCOMPARE(m_wizard->informations, QStringList{u"Uninstallation completed"_s});
        QVERIFY(m_wizard->questions.isEmpty());
        QVERIFY(!m_wizard->isVisible());
        QVERIFY(!m_config.readString(ConfigScope::Machine, kProductKey, u"Install"));
        QVERIFY(!QFile::exists(InstallPaths::ProgramFolder() + u"corvelateacher"_s));
    }

    // The student page's key file: below the default states, within the fixed window; a file
    // that is no key keeps the page open with nothing installed; one chosen through Browse...
    // is installed.
    void studentPageTakesTheClassroomKey()
    {
        open();
        toDefaultPage();
        // The top of a widget in the wizard's coordinates; with a negative y it gives the bottom
        // edge (top plus height) instead.
        const auto topIn = [this](const char *name, int y = 0) {
            auto *widget = find<QWidget>(name);
            return widget->mapTo(m_wizard.get(), QPoint(0, y < 0 ? widget->height() : 0)).y();
        };
        const int states = topIn("GBDefault", -1); // its bottom edge
        const int bevel = topIn("Bevel");
        for (const char *name : {"LKeyFile", "EKeyFile", "BKeyFile"}) {
            auto *control = find<QWidget>(name);
            QVERIFY2(control->isVisible(), name);
            const QRect shown(control->mapTo(m_wizard.get(), QPoint(0, 0)), control->size());
            // Each control lies wholly inside the window, no higher than the bottom of the
            // default-state group and above the bevel.
            QVERIFY2(m_wizard->rect().contains(shown) && shown.top() >= states &&
                         shown.bottom() < bevel,
                     name);
        }
        QVERIFY(find<QLineEdit>("EKeyFile")->width() >= 150);
        QVERIFY(find<QLineEdit>("EKeyFile")->text().isEmpty());

        const QString usb = m_root.path() + u"/usb/"_s;
        QVERIFY(QDir().mkpath(usb));
        QVERIFY(testing::WriteFile(usb + u"notes.txt"_s, "not a key\n"));
        find<QLineEdit>("EKeyFile")->setText(usb + u"notes.txt"_s);
        // A file that is no key: one error naming it, the page kept with focus on the key field,
        // no question, and neither the Install value nor the program folder created.
        click("BFinish");
        QCOMPARE(m_wizard->errors,
                 QStringList{u"The file "_s + usb +
                             u"notes.txt is not a classroom key. Use a copy of the file "
                             "classroom.key of the teacher's computer."_s});
        QCOMPARE(page(), u"PDefault"_s);
        QVERIFY(m_wizard->isVisible());
        QCOMPARE(m_wizard->focusWidget(), find<QLineEdit>("EKeyFile"));
        QVERIFY(m_wizard->questions.isEmpty());
        QVERIFY(!m_config.readString(ConfigScope::Machine, kProductKey, u"Install"));
        QVERIFY(!QFileInfo::exists(InstallPaths::ProgramFolder()));

        // Browse... opens Qt's own file dialog in the folder of the file named.
        const QByteArray key = NewClassroomKey();
        // A real key, written in the format a key file holds, beside the rejected file.
        QVERIFY(testing::WriteFile(usb + u"classroom.key"_s, FormatClassroomKey(key)));
        QString dialogFolder;
        QTimer answer;
        // Waits for the modal file dialog, records the folder it opened in, then selects the key
        // and accepts.
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            dialogFolder = dialog->directory().absolutePath();
            dialog->selectFile(usb + u"classroom.key"_s);
            static_cast<QDialog *>(dialog)->accept(); // through QDialog: public there
        });
        answer.start(10);
        // The click opens the modal dialog; the timer answers it from inside the dialog's own
        // event loop.
        click("BKeyFile");
        QCOMPARE(dialogFolder, QDir(usb).absolutePath());
        QCOMPARE(find<QLineEdit>("EKeyFile")->text(), usb + u"classroom.key"_s);

        m_wizard->errors.clear();
        // The earlier error is cleared and the reboot question answered No.
        m_wizard->answers = {false};
        click("BFinish");
        QVERIFY2(m_wizard->errors.isEmpty(), qPrintable(m_wizard->errors.join(u'\n')));
        QVERIFY(!m_wizard->isVisible());
        // The installed key file holds exactly the bytes of the chosen file.
        QCOMPARE(testing::ReadFile(InstallPaths::ClassroomKeyFile()), FormatClassroomKey(key));
    }

    // A failed install is reported by the actions; the wizard stays where it was.
    void failedInstallStaysOnPage()
    {
        // Leaves corvela.enu out of the package, so the install fails while writing its files.
        makePackage(StudentSide, false); // without corvela.enu
        open();
        toDefaultPage();
        click("RBLocked");
        click("BFinish");
        // A single disk error; the page, the chosen state and the buttons stay, and the busy
        // cursor is gone again.
        QCOMPARE(m_wizard->errors.size(), 1);
        QVERIFY2(m_wizard->errors.constFirst().startsWith(u"Error writing to disk"_s),
                 qPrintable(m_wizard->errors.constFirst()));
        QVERIFY(m_wizard->isVisible());
        QCOMPARE(page(), u"PDefault"_s);
        QCOMPARE(checkedOf({"RBLocked", "RBUnlocked", "RBUnlockedFW"}), u"RBLocked"_s);
        QCOMPARE(buttons(), u"Exit Back Finish"_s);
        QVERIFY(!QApplication::overrideCursor());
    }

    // Next from the language page reads the window again from the chosen language module.
    void switchesLanguage()
    {
        // Modules are looked for beside the built setup program; the test stops with a message
        // when the Czech one is missing.
        const QString modules = QFileInfo(QStringLiteral(SETUP_PROGRAM)).path();
        QVERIFY2(QFile::exists(modules + u"/setup.csy"_s), "setup.csy was not built");
        markInstalled(TeacherInstalled);
        open(QLocale(QLocale::Czech, QLocale::CzechRepublic));
        // A Czech system already gives the actions the Czech locale before any page is left.
        QCOMPARE(m_actions->locale(), kLocaleCzech);
        click("BNext");
        // Events posted by the module switch must not undo the page's own texts.
        QCoreApplication::processEvents();
        QCOMPARE(page(), u"PSelect"_s);
        QCOMPARE(title(), u"Výběr typu instalace"_s);
        QCOMPARE(find<QPushButton>("BNext")->text(), u"Další >"_s);
        QCOMPARE(radio("RBInstallClient")->text(), u"Instalovat Corvela - Student"_s);
        QCOMPARE(find<QLabel>("LKeyFile")->text(), u"Soubor klíče učebny:"_s);
        QCOMPARE(find<QPushButton>("BKeyFile")->text(), u"Procházet..."_s);
        QCOMPARE(find<QGroupBox>("GBStatus")->title(), u" Současný stav "_s);
        QCOMPARE(find<QLabel>("LStatus")->text(),
                 u"Nainstalováno Corvela - Učitel (verze 1.2.3.4)"_s);
        QCOMPARE(m_wizard->windowTitle(), u"Instalace Corvela (verze 1.2.3.4)"_s);
        QCOMPARE(m_wizard->size(), QSize(424, 320));
        QVERIFY(m_wizard->isVisible());
        QCOMPARE(m_actions->locale(), kLocaleCzech);

        // The licence in Czech, the setup's own messages too.
        click("BNext");
        QCOMPARE(page(), u"PLicense"_s);
        QVERIFY(find<QTextEdit>("RELicense")->toPlainText().contains(u"LICENČNÍ SMLOUVA"_s));
        // Read while the Czech module is loaded, so the same call returns the Czech completion
        // text.
        QCOMPARE(SetupActions::installDoneText(true, 55000, true),
                 u"Instalace byla dokončena\n\nPokud používáte firewall, nezapomeňte povolit "
                 u"komunikaci na portu 55000 (TCP+UDP)\n\nPro používání programu musíte mít "
                 u"uživatelský účet BEZ práv administrátora\n\nRestartovat počítač nyní?"_s);

        // Back to English.
        click("BBack");
        // The student choice made here is replaced by the detected teacher side when the page is
        // entered again below.
        click("RBInstallClient");
        click("BBack");
        QCOMPARE(page(), u"PLanguage"_s);
        QCOMPARE(title(), u"Výběr jazyka"_s);
        QCOMPARE(checkedOf({"RBEnglish", "RBCzech"}), u"RBCzech"_s);
        click("RBEnglish");
        click("BNext");
        QCoreApplication::processEvents();
        QCOMPARE(title(), u"Select installation type"_s);
        QCOMPARE(find<QPushButton>("BNext")->text(), u"Next >"_s);
        QCOMPARE(find<QLabel>("LStatus")->text(),
                 u"Installed Corvela - Teacher (version 1.2.3.4)"_s);
        QCOMPARE(installChoice(), u"RBInstallServer"_s);
        QCOMPARE(m_actions->locale(), kLocaleEnglish);
    }

    // A language module that does not load leaves the window as it is; the wizard goes on.
    void missingLanguageModule()
    {
        QTemporaryDir empty;
        // Module path inside an empty folder, so no module loads: the texts stay English while the
        // actions still take the Czech locale.
        LanguageModules nowhere(m_config, empty.filePath(u"setup"_s));
        m_actions = std::make_unique<SetupActions>(system(), m_package->path());
        ScriptedWizard wizard(*m_actions, nowhere, m_shell, nullptr,
                              QLocale(QLocale::Czech, QLocale::CzechRepublic));
        wizard.show();
        // The local wizard is not m_wizard, so the helpers do not reach it; the button is clicked
        // directly.
        wizard.findChild<QPushButton *>(u"BNext"_s)->click();
        QCOMPARE(wizard.findChild<QLabel *>(u"LLabel"_s)->text(), u"Select installation type"_s);
        QVERIFY(wizard.isVisible());
        QCOMPARE(m_actions->locale(), kLocaleCzech);
    }
};

// QTEST_MAIN gives the test a QApplication, which the wizard's widgets and its message and file
// dialogs need.
QTEST_MAIN(TestSetupWizard)
#include "tst_setup_wizard.moc"
