/*
 * Tests the computer list: the name order that places entries, the semicolon-separated file and
 * how leniently hand-edited files are read, which names are accepted, keeping a list that failed
 * to load until overwriting is allowed, the .bak copy on save, coalesced saves, where the list
 * file lives, what each row shows, and MAC parsing with wake-up packets. Each slot builds its own
 * ComputerList or calls the free functions, so no state passes between tests. The location test
 * runs its body in a forked child as uid/gid 65534, so permission bits take effect even when the
 * suite runs as root.
 */
#include "console/computer_list.h"
#include "tests/support/test_files.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::ReadFile;
using corvela::testing::WriteFile;

namespace {

// Runs body in a child process as the unprivileged user "nobody" when the test runs as root
// (as is), and returns what body returned (0-127), or -1 when the child failed.
int asOrdinaryUser(const std::function<int()> &body)
{
    // Forking keeps the privilege drop inside the child, so the parent keeps running the later
    // tests with its own rights; a failed fork returns -1.
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Groups are dropped first, then the gid, then the uid, because once the uid is no longer
        // 0 the process can no longer change its groups or gid; any failure exits with 255, which
        // the parent turns into -1.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(255);
        // Masking to 7 bits keeps a real result apart from the 255 failure code; _exit skips the
        // atexit handlers and static destructors the child inherited from the parent.
        _exit(body() & 0x7f);
    }
    int status = 0;
    // A wrong pid, a death by signal or an exit code above 127 all count as failure.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 127)
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

class TestRoster : public QObject
{
    Q_OBJECT

private slots:
    // Rows pin the rules: digit runs compare as numbers (PC2 before PC10), case matters (PC10
    // before Pc1), a bare prefix sorts first, and a digit run too large to hold counts as 0, so
    // PC99999999999 sorts before PC5.
    void order_data()
    {
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("numbers, case, prefixes")
            << QStringList{u"ROOM3"_s, u"Pc1"_s, u"PC10"_s, u"PC2"_s, u"PC"_s, u"PC1"_s}
            << QStringList{u"PC"_s, u"PC1"_s, u"PC2"_s, u"PC10"_s, u"Pc1"_s, u"ROOM3"_s};
        QTest::newRow("tie goes before the existing one")
            << QStringList{u"PC1"_s, u"PC01"_s} << QStringList{u"PC01"_s, u"PC1"_s};
        QTest::newRow("number too large counts as 0") << QStringList{u"PC5"_s, u"PC99999999999"_s}
                                                      << QStringList{u"PC99999999999"_s, u"PC5"_s};
        QTest::newRow("empty name first")
            << QStringList{u"A"_s, QString()} << QStringList{QString(), u"A"_s};
    }
    void order()
    {
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, sorted);
        QStringList list;
        // Plain insertion sort: the new name goes before the first entry it does not follow.
        // Example: with [PC1], ComesBefore("PC1", "PC01") is false because both numbers are 1, so
        // i stays 0 and PC01 lands first.
        for (const QString &name : inserted) {
            qsizetype i = 0;
            while (i < list.size() && ComesBefore(list[i], name))
                ++i;
            list.insert(i, name);
        }
        QCOMPARE(list, sorted);
        // The list model finds the same places (it searches the sorted entries), and finds
        // every entry again.
        ComputerList model(QString{});
        // The same names go through the model's own insertion, which must produce the same order
        // as the loop above.
        for (const QString &name : inserted)
            model.findOrInsert(name);
        QStringList names;
        for (int i = 0; i < model.count(); ++i) {
            names << model.at(i)->Name;
            // For each row, indexOf and find by name must lead back to that same row.
            QCOMPARE(model.indexOf(model.at(i)), i);
            QCOMPARE(model.find(model.at(i)->Name), model.at(i));
        }
        QCOMPARE(names, sorted);
    }

    void fileFormat()
    {
        const QList<StoredComputer> computers{
            {u"PC01"_s, u"00-1A-2B-3C-4D-5E"_s, false, true, QString()},
            {u"PC02"_s, QString(), true, false, u"http://x/?a=1"_s},
        };
        // One line per computer, fields name;mac;unlocked;internetDisabled;url; ended by CR LF,
        // with -1 for true and 0 for false. PC01 is locked with internet disabled, so it gets
        // "0;-1".
        const QByteArray text = FormatComputerList(computers);
        QCOMPARE(text,
                 QByteArray("PC01;00-1A-2B-3C-4D-5E;0;-1;;\r\nPC02;;-1;0;http://x/?a=1;\r\n"));
        const QList<StoredComputer> back = ParseComputerList(text);
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[1].safeWebUrl, u"http://x/?a=1"_s);
        QVERIFY(back[0].internetDisabled && !back[0].unlocked);
    }

    void handEditedFile()
    {
        int damaged = -1;
        // Of the seven lines, four become entries, and the empty-name line and "just text" count
        // as damaged. Blank lines count as neither. "false" and "yes" read as false, and 7 reads
        // as true.
        const QList<StoredComputer> read =
            ParseComputerList("A;;1;TRUE;u;\r\n"      // any number but 0, "True" in any case
                              "B;;0;yes;u\n"          // LF alone; last field without ";"
                              ";;-1;-1;;\r\n"         // empty name: not an entry
                              "\r\n   \n"             // blank lines
                              " C ;mac;false;7;;\r\n" // fields are trimmed
                              "just text\r\n"         // not an entry
                              "D;;-1;-1;;",           // no final line end
                              &damaged);
        QCOMPARE(damaged, 2);
        QCOMPARE(read.size(), 4);
        QCOMPARE(read[0].name, u"A"_s);
        QVERIFY(read[0].unlocked && read[0].internetDisabled);
        QCOMPARE(read[0].safeWebUrl, u"u"_s);
        QVERIFY(!read[1].unlocked && !read[1].internetDisabled);
        QCOMPARE(read[1].safeWebUrl, u"u"_s);
        QCOMPARE(read[2].name, u"C"_s);
        QVERIFY(!read[2].unlocked && read[2].internetDisabled);
        QCOMPARE(read[3].name, u"D"_s);
        // Text in another 8-bit code page still loads.
        QCOMPARE(ParseComputerList("U\xE8"
                                   "ebna;;0;0;;\r\n")
                     .value(0)
                     .name,
                 u"U\u00e8ebna"_s);
        // A list saved by a Linux editor: LF only, no final line end.
        QByteArray lf;
        // Twenty LF-only lines with no final end. damaged must fall back to 0, so each parse sets
        // the counter rather than adding to it.
        for (int i = 1; i <= 20; ++i)
            lf += "PC" + QByteArray::number(i) + ";;0;-1;;" + (i < 20 ? "\n" : "");
        QCOMPARE(ParseComputerList(lf, &damaged).size(), 20);
        QCOMPARE(damaged, 0);
    }

    // A name ends up inside one line of the file, so anything that could break or fake a line (CR,
    // LF, ';', tab, escapes, U+2028) is refused. So are invisible or reordering marks (BOM,
    // U+202E), a leading blank, an empty name and anything over 63 characters.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"PC-07"_s << true;
        QTest::newRow("accented, inner blank") << u"U\u010debna 3"_s << true;
        QTest::newRow("63 characters") << QString(63, u'x') << true;
        QTest::newRow("64 characters") << QString(64, u'x') << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("CR LF and a forged entry")
            << u"X;;0;0;;\r\nPC-07;;-1;0;http://evil/"_s << false;
        QTest::newRow("LF") << u"A\nB"_s << false;
        QTest::newRow("separator") << u"A;B"_s << false;
        QTest::newRow("tab") << u"A\tB"_s << false;
        QTest::newRow("escape") << u"A\x1b[2J"_s << false;
        QTest::newRow("line separator") << u"A\u2028B"_s << false;
        QTest::newRow("byte order mark first") << u"\uFEFFPC-01"_s << false;
        QTest::newRow("direction override") << u"PC-\u202E10"_s << false;
        QTest::newRow("leading blank") << u" A"_s << false;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(IsValidComputerName(name), valid);
    }

    // Whatever the list holds, what is written reads back as the same entries.
    void fieldsTheFileCannotCarry()
    {
        // A URL holding ';' and CR LF is written so that it still reads back as one entry: ';'
        // becomes %3B and the line end is dropped.
        const QList<StoredComputer> written{
            {u"PC1"_s, u"00-11"_s, true, false, u"http://x/a;b?c=1\r\n"_s}};
        const QList<StoredComputer> back = ParseComputerList(FormatComputerList(written));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].safeWebUrl, u"http://x/a%3Bb?c=1"_s);
        QVERIFY(back[0].unlocked);
    }

    // A list that did not load is kept as it is until the teacher agrees to replace it; then
    // the old file stays as .bak.
    void listThatDidNotLoadIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("loaded");
        // Twenty bytes of binary data give no entry at all. In the next row, a control byte ruins
        // only the PC2 line, so two entries load.
        QTest::newRow("garbage") << QByteArray("\x7f"
                                               "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0",
                                               20)
                                 << 0;
        QTest::newRow("one line damaged") << QByteArray("PC1;;0;-1;;\r\nPC\x01"
                                                        "2;;0;0;;\r\nPC3;;0;0;;\r\n")
                                          << 2;
    }
    void listThatDidNotLoadIsKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, loaded);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"corvelateacher.ini"_s);
        QVERIFY(WriteFile(path, content));
        // Either way load() reports a problem. The first save is refused and leaves the file byte
        // for byte as it was.
        ComputerList list(path);
        list.load();
        QCOMPARE(list.count(), loaded);
        QVERIFY(!list.loadProblem().isEmpty());
        list.findOrInsert(u"NEW"_s);
        QVERIFY(!list.save());
        QCOMPARE(ReadFile(path), content);
        // After allowSavingOver the save succeeds, the new entry is written as locked with
        // internet disabled, and the unreadable original survives as .bak.
        list.allowSavingOver();
        QVERIFY(list.save());
        QVERIFY(ReadFile(path).contains("NEW;;0;-1;;\r\n"));
        QCOMPARE(ReadFile(path + u".bak"_s), content);
    }

    // Every save keeps the file it replaces.
    void everySaveKeepsTheFileItReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"corvelateacher.ini"_s);
        ComputerList list(path);
        list.load();
        // A missing file is a new, empty list, not a load problem.
        QVERIFY(list.loadProblem().isEmpty()); // no file yet: a new list
        list.findOrInsert(u"PC1"_s);
        QVERIFY(list.save());
        // The first save replaces nothing, so no .bak appears; the second save keeps the first
        // file's content there.
        QVERIFY(!QFileInfo::exists(path + u".bak"_s));
        list.findOrInsert(u"PC2"_s);
        QVERIFY(list.save());
        QCOMPARE(ReadFile(path + u".bak"_s), QByteArray("PC1;;0;-1;;\r\n"));
        QCOMPARE(ReadFile(path), QByteArray("PC1;;0;-1;;\r\nPC2;;0;-1;;\r\n"));
    }

    // A path that cannot be read (here a folder in its place) is a load problem, and the
    // first failed save is reported once.
    void unreadableListAndFailedSaves()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"corvelateacher.ini"_s);
        // A folder where the file should be makes both reading and writing fail.
        QVERIFY(QDir().mkdir(path));
        ComputerList list(path);
        QSignalSpy failed(&list, &ComputerList::saveFailed);
        list.load();
        QVERIFY(!list.loadProblem().isEmpty());
        list.allowSavingOver();
        QVERIFY(!list.save());
        QVERIFY(!list.save());
        // Two failed saves raise saveFailed only once, and the message names the path.
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed[0][0].toString().contains(path));
    }

    // Requests in a stream are written at most once per spacing, the first one at once.
    void savesAreCoalesced()
    {
        QTemporaryDir dir;
        ComputerList list(dir.filePath(u"corvelateacher.ini"_s));
        // About 140 requests arrive over 700 ms, one every 5 ms or more. With 200 ms spacing that
        // allows at most elapsed/200 + 2 saves, for example 700/200 + 2 = 5. There must be at
        // least two: the one written at once and a later one carrying the newest name.
        list.setMinSaveSpacing(200);
        QElapsedTimer clock;
        clock.start();
        int requests = 0;
        while (clock.elapsed() < 700) {
            list.findOrInsert(u"PC"_s + QString::number(requests++));
            list.requestSave();
            QTest::qWait(5);
        }
        const qint64 elapsed = clock.elapsed();
        // Waits for the trailing save that holds the last requested name.
        QTRY_VERIFY(ReadFile(list.path())
                        .contains(QByteArray("PC" + QByteArray::number(requests - 1) + ";")));
        QVERIFY2(list.saveCount() <= elapsed / 200 + 2,
                 qPrintable(u"%1 saves for %2 requests in %3 ms"_s.arg(list.saveCount())
                                .arg(requests)
                                .arg(elapsed)));
        QVERIFY(list.saveCount() >= 2);
    }

    // Where the list goes, decided as the teacher (an ordinary user) sees the folders: the
    // shared place when a file can be replaced there, else the teacher's own folder, started
    // from the shared list; a message when neither can be written.
    void locationFollowsWhatCanBeWritten_data()
    {
        QTest::addColumn<int>("sharedFolderMode");
        QTest::addColumn<int>("sharedFileMode"); // 0: no file
        QTest::addColumn<int>("personalFolderMode");
        QTest::addColumn<QString>("chosen"); // "shared" or "personal"
        QTest::addColumn<bool>("problem");
        QTest::addColumn<int>("loaded");
        QTest::newRow("shared folder writable")
            << 0777 << 0666 << 0777 << u"shared"_s << false << 3;
        QTest::newRow("shared file writable in a closed folder")
            << 0755 << 0666 << 0777 << u"personal"_s << false << 3;
        QTest::newRow("shared file read-only")
            << 0777 << 0644 << 0777 << u"personal"_s << false << 3;
        QTest::newRow("no shared file, closed folder")
            << 0755 << 0 << 0777 << u"personal"_s << false << 0;
        QTest::newRow("nowhere to write") << 0755 << 0644 << 0755 << u"shared"_s << true << 3;
    }
    void locationFollowsWhatCanBeWritten()
    {
        QFETCH(int, sharedFolderMode);
        QFETCH(int, sharedFileMode);
        QFETCH(int, personalFolderMode);
        QFETCH(QString, chosen);
        QFETCH(bool, problem);
        QFETCH(int, loaded);
        QTemporaryDir dir;
        // These are Qt permission flags: owner rwx and group and others r-x on the temporary
        // folder, so that uid 65534 can go through it to the folders below.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7755)));
        const QString shared = dir.filePath(u"program/corvelateacher.ini"_s);
        const QString personal = dir.filePath(u"home/corvela/corvelateacher.ini"_s);
        QVERIFY(QDir().mkpath(QFileInfo(shared).path()));
        QVERIFY(QDir().mkpath(QFileInfo(personal).path()));
        const QByteArray sharedList = "PC1;;0;-1;;\r\nPC2;;0;-1;;\r\nPC3;;-1;0;;\r\n";
        // A file mode of 0 means no shared file is made at all.
        if (sharedFileMode) {
            QVERIFY(WriteFile(shared, sharedList));
            QCOMPARE(::chmod(QFile::encodeName(shared).constData(), mode_t(sharedFileMode)), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(QFileInfo(shared).path()).constData(),
                         mode_t(sharedFolderMode)),
                 0);
        QCOMPARE(::chmod(QFile::encodeName(QFileInfo(personal).path()).constData(),
                         mode_t(personalFolderMode)),
                 0);

        // As an ordinary user (root may write anywhere), in a child process: it reports what
        // it chose and whether it could load and save there.
        const int result = asOrdinaryUser([&] {
            const ComputerListLocation location = ChooseComputerListLocation(shared, personal);
            ComputerList list(location.path, location.readFrom);
            list.load();
            list.findOrInsert(u"NEW"_s);
            const bool saved = list.save();
            // The result is packed into 7 bits: bit 0 shared chosen, bit 1 problem reported, bit 2
            // saved, and the count from bit 3 on. The writable-shared row gives 1 | 0 | 4 | (4 <<
            // 3) = 37, with 3 computers loaded plus NEW.
            return (location.path == shared ? 1 : 0) | (location.problem.isEmpty() ? 0 : 2) |
                   (saved ? 4 : 0) | (list.count() << 3);
        });
        QVERIFY(result >= 0);
        QCOMPARE((result & 1) ? u"shared"_s : u"personal"_s, chosen);
        QCOMPARE(bool(result & 2), problem);
        QCOMPARE(bool(result & 4), !problem); // saved wherever it was chosen
        // One more than loaded because NEW was added. For the no-shared-file row: personal, no
        // problem, saved, count 1, so 8 | 4 = 12.
        QCOMPARE(result >> 3, loaded + 1);
        // When the personal file is chosen it is seeded from the shared list, and the shared file
        // must stay untouched.
        if (sharedFileMode && chosen == u"personal")
            QCOMPARE(ReadFile(shared), sharedList); // left as it was
    }

    // What the list shows of each computer: the status text, its colour and the warning of a
    // lock screen that cannot hold the input. "not responding" stands for whatever the
    // computer was last told, and only while it is online.
    void shownState_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<QString>("safeWeb");
        QTest::addColumn<bool>("notResponding");
        QTest::addColumn<bool>("grabLost");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("colour");
        // Offline is always red, even when leftover not-responding or grab flags are set. An
        // online computer that is not responding shows orange, and the text "not responding"
        // replaces its state. A lost grab changes only the warning and the tooltip.
        const QColor red(255, 0, 0), blue(0, 0, 255), black(0, 0, 0), orange(210, 105, 0);
        const QString url = u"http://school/"_s;
        QTest::newRow("offline") << false << true << QString() << false << false << u"Offline"_s
                                 << red;
        // A safe-web URL is shown as the status even while the computer is offline.
        QTest::newRow("offline in safe web")
            << false << false << url << false << false << url << red;
        QTest::newRow("offline, flags left over")
            << false << false << QString() << true << true << u"Offline"_s << red;
        QTest::newRow("locked") << true << false << QString() << false << false << u"Locked"_s
                                << black;
        QTest::newRow("unlocked") << true << true << QString() << false << false
                                  << u"Unlocked, internet disabled"_s << blue;
        QTest::newRow("safe web") << true << false << url << false << false << url << black;
        QTest::newRow("not responding, unlocked")
            << true << true << QString() << true << false << u"not responding"_s << orange;
        QTest::newRow("not responding in safe web")
            << true << false << url << true << false << u"not responding"_s << orange;
        QTest::newRow("locked, grab lost")
            << true << false << QString() << false << true << u"Locked"_s << black;
        QTest::newRow("not responding, grab lost")
            << true << false << QString() << true << true << u"not responding"_s << orange;
    }
    void shownState()
    {
        QFETCH(bool, online);
        QFETCH(bool, unlocked);
        QFETCH(QString, safeWeb);
        QFETCH(bool, notResponding);
        QFETCH(bool, grabLost);
        QFETCH(QString, status);
        QFETCH(QColor, colour);
        ComputerList list({});
        TComputer *computer = list.findOrInsert(u"PC7"_s);
        computer->Online = online;
        computer->Unlocked = unlocked;
        computer->SafeWebURL = safeWeb;
        computer->NotResponding = notResponding;
        computer->GrabLost = grabLost;
        const QModelIndex row = list.index(0);
        QCOMPARE(row.data(ComputerList::StatusTextRole).toString(), status);
        // The display text is the name, two blanks, then the status in brackets.
        QCOMPARE(row.data(Qt::DisplayRole).toString(), u"PC7  ("_s + status + u')');
        QCOMPARE(row.data(Qt::ForegroundRole).value<QColor>(), colour);
        // The not-responding and grab-warning roles are true only while the computer is online,
        // whatever the flags say.
        QCOMPARE(row.data(ComputerList::NotRespondingRole).toBool(), online && notResponding);
        const bool warned = online && grabLost;
        QCOMPARE(row.data(ComputerList::GrabWarningRole).toBool(), warned);
        QCOMPARE(row.data(Qt::ToolTipRole).toString(),
                 warned ? u"The lock screen cannot hold the keyboard and mouse"_s : QString());
    }

    // Accepted: six or eight hex pairs split by any of - : . , ;, one trailing separator, and
    // blanks around the whole text. Refused: a blank as a separator, no separators, a single
    // digit, non-hex characters, nine bytes, and empty text.
    void macAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray six = QByteArray::fromHex("001A2B3C4D5E");
        QTest::newRow("dashes") << u"00-1A-2B-3C-4D-5E"_s << six;
        QTest::newRow("colons, lower case") << u"00:1a:2b:3c:4d:5e"_s << six;
        QTest::newRow("separator at the end") << u"00-1A-2B-3C-4D-5E-"_s << six;
        QTest::newRow("mixed separators, blanks around") << u" 00.1A,2B;3C:4D-5E\t"_s << six;
        QTest::newRow("eight bytes")
            << u"01-02-03-04-05-06-07-08"_s << QByteArray::fromHex("0102030405060708");
        QTest::newRow("nine bytes") << u"01-02-03-04-05-06-07-08-09"_s << QByteArray();
        QTest::newRow("no separators") << u"001A2B3C4D5E"_s << QByteArray();
        QTest::newRow("single digit at the end") << u"00-1A-2"_s << QByteArray();
        QTest::newRow("blank as separator") << u"00 1A"_s << QByteArray();
        QTest::newRow("not hex") << u"0G-11"_s << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void macAddress()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ParseMacAddress(text).value_or(QByteArray()), bytes);
    }

    void magicPacket()
    {
        // The packet is six 0xFF bytes followed by the six-byte MAC sixteen times, 6 + 16 × 6 =
        // 102 bytes.
        const QByteArray packet = BuildMagicPacket(QByteArray::fromHex("001A2B3C4D5E"));
        QCOMPARE(packet.size(), 102);
        QCOMPARE(packet.first(6), QByteArray(6, char(0xFF)));
        QCOMPARE(packet.sliced(6), QByteArray::fromHex("001A2B3C4D5E").repeated(16));
    }
};

QTEST_GUILESS_MAIN(TestRoster)
#include "tst_computer_list.moc"
