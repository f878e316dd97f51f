#pragma once
// The console's computer list: entries, their order, the list file, and the model the window
// shows. Lives on the GUI thread.

#include <QAbstractListModel>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvela {

// One student computer. A new one is locked with internet disabled. It is online while a
// connection speaks for it.
struct TComputer
{
    explicit TComputer(QString name) : Name(std::move(name)) {}

    QString Name;
    QString MacAddress;  // "00-1A-2B-3C-4D-5E"; empty when unknown
    bool Online = false; // a live connection speaks for it
    bool Unlocked = false;
    bool InternetDisabled = true;
    QString SafeWebURL;  // empty outside safe-web mode
    bool Checked = true; // ticked for the next command; not stored
    // What the connection shows, not stored; both end with it.
    bool NotResponding = false; // online, but its agent has gone silent
    bool GrabLost = false;      // its lock screen covers the screen without holding the input
    int LockForced = 0;         // times its lock was closed by force in the student's session
    // Its agent runs in a Wayland session, without a display: it cannot lock, show a safe web
    // page or show its screen there, but obeys the internet and power commands.
    bool WaylandSession = false;
    // It is shown a screen (the console's show to the class), and whose: empty for the
    // teacher's own. Kept by the console core.
    bool Watching = false;
    QString WatchedScreen;

    bool online() const { return Online; }
    // What the connection showed is forgotten (it ended, or a new one speaks now).
    void forgetConnection()
    {
        NotResponding = false;
        GrabLost = false;
        LockForced = 0;
        WaylandSession = false;
    }
};

// A name's trailing run of decimal digits, read as a signed 32-bit number (0 when there is
// none or it does not fit), and the prefix before it.
struct SplitNameResult
{
    QStringView prefix;
    std::int32_t number = 0;
};
SplitNameResult SplitName(QStringView name);

// Whether an existing entry sorts before a new name: by prefix (UTF-16 code units, letter
// case counts), then by number. PC, PC1, PC2, PC10, Pc1, ROOM3.
bool ComesBefore(QStringView existing, QStringView newName);

// One computer as the list file stores it.
struct StoredComputer
{
    QString name;
    QString macAddress;
    bool unlocked = false;
    bool internetDisabled = false;
    QString safeWebUrl;
};

// Longest computer name taken from an agent or the list file, in UTF-16 code units.
inline constexpr qsizetype kMaxComputerNameLength = 63;
// A name the list can hold and store: not empty, at most kMaxComputerNameLength long, no
// control or format character (CR, LF, tab, a byte order mark, a direction override), no ';'
// (the list file's separator), no blank at either end.
bool IsValidComputerName(QStringView name);

// The list file: one line per computer, "name;mac;unlocked;internetDisabled;url;" + CR LF,
// booleans written as -1 and 0.
QByteArray FormatComputerList(const QList<StoredComputer> &computers);
// Reads the lines as written, and as an editor may have saved them: lines may end in LF
// alone, the last line and the last field may lack their terminator. A line that is not an
// entry (no ';', or a name that IsValidComputerName() refuses) is skipped and counted in
// damagedLines; blank lines are skipped.
QList<StoredComputer> ParseComputerList(const QByteArray &bytes, int *damagedLines = nullptr);
// A stored boolean: any number but 0 is true, "True"/"False" in any case, anything else false.
bool ParseStoredBoolean(QStringView text);

// Hardware address text to bytes: pairs of hex digits separated by one of ",-.:;", at most
// 8 bytes; nullopt for anything else.
std::optional<QByteArray> ParseMacAddress(QStringView text);
// Six 0xFF bytes and the address 16 times.
QByteArray BuildMagicPacket(const QByteArray &address);

// Where the list is kept. The shared place (beside the program, for every teacher of the
// computer) when it can be written atomically (a new file in its folder, renamed over the
// list); else the teacher's own data folder, which starts from the shared list when it has
// none yet; problem (translated) says when neither can be written.
struct ComputerListLocation
{
    QString path;
    QString readFrom;
    QString problem;
};
ComputerListLocation ChooseComputerListLocation(const QString &shared, const QString &personal);
// Whether a file can be written by write-and-rename at path.
bool CanReplaceAtomically(const QString &path);

// The list as the window shows it: entries in name order, each ticked or not, and the list
// file they are loaded from and saved to. Entries are owned here; a TComputer pointer stays
// valid until its entry is removed.
class ComputerList : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        ComputerRole = Qt::UserRole + 1, // TComputer* as quintptr
        OnlineRole,
        UnlockedRole,
        InternetDisabledRole,
        SafeWebUrlRole,
        StatusTextRole,
        NotRespondingRole,
        GrabWarningRole,    // the lock screen cannot hold the keyboard and mouse
        LockForcedRole,     // times the lock was closed by force (int; 0 while offline)
        WaylandSessionRole, // online in a Wayland session: no lock, safe web or screen
    };

    // path: the list file, read at load() and written by save(). readFrom: where load() reads
    // when path does not exist yet (the list another location held), empty for none.
    explicit ComputerList(QString path, QString readFrom = {}, QObject *parent = nullptr);

    int count() const { return int(m_computers.size()); }
    TComputer *at(int index) const { return m_computers.at(std::size_t(index)).get(); }
    int indexOf(const TComputer *computer) const;
    TComputer *find(QStringView name) const;
    QList<TComputer *> checkedComputers() const;
    void setChecked(TComputer *computer, bool checked);
    // The entry of that name, inserted in its place when there is none yet.
    TComputer *findOrInsert(const QString &name);
    void remove(TComputer *computer);
    // Every entry's status repainted.
    void refresh();
    // The entry's status repainted.
    void refresh(TComputer *computer);

    // Reads the list file into the list. A file that exists but cannot be read, or holds
    // lines that are not entries, is kept: loadProblem() says why, and save() leaves it alone
    // until allowSavingOver() (the teacher agreed to replace it).
    void load();
    QString loadProblem() const { return m_loadProblem; }
    bool savingAllowed() const { return m_loadProblem.isEmpty() || m_saveOverProblem; }
    void allowSavingOver() { m_saveOverProblem = true; }
    // Writes the list now, atomically (a failed write keeps the previous file), keeping the
    // previous file as path + ".bak". False when not allowed or failed; the first failure
    // is reported through saveFailed().
    bool save();
    // Saves soon: once the current event has been handled, and at most once per
    // minSaveSpacing, so that a stream of changes costs one write per second, not one each.
    void requestSave();
    void setMinSaveSpacing(int ms) { m_minSaveSpacingMs = ms; }
    // Writes of the list file so far (successful or not).
    int saveCount() const { return m_saveCount; }
    const QString &path() const { return m_path; }

    static QString StatusText(const TComputer &computer);
    // The state without the screen it watches.
    static QString StateText(const TComputer &computer);
    // The colour the entry is drawn in: red offline, orange not responding, teal in a Wayland
    // session, blue unlocked, black locked.
    static QColor StatusColour(const TComputer &computer);
    // The glyph drawn beside an entry in a Wayland session (a screen that cannot be reached).
    static constexpr QStringView kNoScreenGlyph = u":/console/glyphs/no_screen.svg";
    // Shown on an entry whose lock screen cannot hold the input.
    static QString GrabWarningText();
    // Shown on an entry whose lock was closed by force.
    static QString LockForcedText(int times);

signals:
    // The list could not be written (the first time only): text says why.
    void saveFailed(const QString &text);

public:
    // QAbstractListModel
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    TComputer *insertAt(int row, const QString &name);

    QString m_path;
    QString m_readFrom;
    std::vector<std::unique_ptr<TComputer>> m_computers;
    QHash<QString, TComputer *> m_byName;
    QTimer m_saveTimer;
    QElapsedTimer m_sinceSave;
    int m_minSaveSpacingMs = 1000;
    int m_saveCount = 0;
    QString m_loadProblem;
    bool m_saveOverProblem = false;
    bool m_saveFailureReported = false;
};

} // namespace corvela
