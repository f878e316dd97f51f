/*
 * Keeps the console's list of student computers, sorted by name, and its list file. Free functions
 * split a name into a prefix and a trailing number for ordering, check names, write and read the
 * semicolon-separated file, turn address text into bytes for a wake packet, and choose where the
 * file lives. ComputerList owns the entries in a vector kept in ComesBefore order, with a name
 * hash beside it; findOrInsert, load and remove update both together and signal the view. A
 * problem found by load() blocks save() until allowSavingOver(). requestSave() groups many changes
 * into one save() through a single-shot timer spaced by m_minSaveSpacingMs.
 */
#include "console/computer_list.h"

#include "wire/text_fields.h"

#include "platform/system/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvela {

SplitNameResult SplitName(QStringView name)
{
    // Walks back over ASCII digits only: "PC10" stops at 2, giving prefix "PC" and number 10; "PC"
    // leaves an empty tail, toLongLong fails and the number stays 0.
    qsizetype start = name.size();
    while (start > 0 && name[start - 1] >= u'0' && name[start - 1] <= u'9')
        --start;
    SplitNameResult result{name.first(start), 0};
    bool ok = false;
    const qint64 value = name.sliced(start).toLongLong(&ok);
    // A run too long for 32 bits still leaves the prefix: "A99999999999" gives prefix "A" and
    // number 0.
    if (ok && value <= std::numeric_limits<std::int32_t>::max())
        result.number = static_cast<std::int32_t>(value);
    return result;
}

bool ComesBefore(QStringView existing, QStringView newName)
{
    const SplitNameResult a = SplitName(existing);
    const SplitNameResult b = SplitName(newName);
    // True when the new prefix is greater, so the existing entry goes first: "PC2" against "PC10"
    // ties on "PC" and 10 > 2 decides. Equal rank ("PC1" and "PC01") returns false, so a partition
    // point places the new name before its equals.
    const int order = b.prefix.compare(a.prefix, Qt::CaseSensitive); // UTF-16 code units
    if (order != 0)
        return order > 0;
    return b.number > a.number;
}

bool IsValidComputerName(QStringView name)
{
    // Length counts UTF-16 code units, so a name of 63 such units passes and one of 64 fails.
    if (name.isEmpty() || name.size() > kMaxComputerNameLength)
        return false;
    // Kept as it is in the file: no blank at either end (reading trims them).
    if (name.front().isSpace() || name.back().isSpace())
        return false;
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        // Format characters (a byte order mark, direction overrides) would make one name
        // look like another, or not survive the file.
        if (c == u';' || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

namespace {
// A field as the file can carry it: no separator, no line break.
QString storable(const QString &text)
{
    QString result = text;
    // Names never hold ';', but an address or URL can; the percent form keeps the field count
    // fixed.
    result.replace(u';', u"%3B"_s); // a URL keeps its meaning
    result.remove(u'\r');
    result.remove(u'\n');
    return result;
}
} // namespace

QByteArray FormatComputerList(const QList<StoredComputer> &computers)
{
    QString text;
    for (const StoredComputer &c : computers) {
        // Every field, the last included, ends in ';': {"PC1", "", unlocked, internet enabled, ""}
        // becomes "PC1;;-1;0;;" then CR LF.
        text += storable(c.name) + u';' + storable(c.macAddress) + u';' +
                (c.unlocked ? u"-1" : u"0") + u';' + (c.internetDisabled ? u"-1" : u"0") + u';' +
                storable(c.safeWebUrl) + u";\r\n";
    }
    return text.toUtf8();
}

bool ParseStoredBoolean(QStringView text)
{
    bool isNumber = false;
    // "-1" and "5" are true and "0" false; empty text is no number and not "true", so it reads as
    // false.
    const qlonglong number = text.toLongLong(&isNumber);
    if (isNumber)
        return number != 0;
    return text.compare(u"true", Qt::CaseInsensitive) == 0;
}

QList<StoredComputer> ParseComputerList(const QByteArray &bytes, int *damagedLines)
{
    // Written as UTF-8; a file from elsewhere in an 8-bit code page still loads, as Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // One bad UTF-8 sequence makes the whole buffer Latin-1, not only the bad line.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);

    QList<StoredComputer> computers;
    int damaged = 0;
    QStringView rest(text);
    while (!rest.isEmpty()) {
        // Splitting on LF alone takes both CR LF and LF endings; a last line with no LF is the
        // rest of the text.
        const qsizetype lf = rest.indexOf(u'\n');
        QStringView line = lf < 0 ? rest : rest.first(lf);
        rest = lf < 0 ? QStringView() : rest.sliced(lf + 1);
        if (line.endsWith(u'\r'))
            line.chop(1);
        // A line that TrimControl leaves empty is skipped without counting it as damaged.
        if (TrimControl(line).isEmpty())
            continue;
        if (!line.contains(u';')) {
            ++damaged;
            continue;
        }
        // The trailing ';' leaves an empty sixth field, which nothing reads.
        const QList<QStringView> fields = line.split(u';');
        // A short line still loads: "PC1;" yields an empty address, both booleans false and no
        // URL.
        const auto field = [&fields](qsizetype i) {
            return i < fields.size() ? TrimControl(fields[i]) : QStringView();
        };
        StoredComputer c;
        // Two lines with one name both come back here; load() merges them, the later one winning.
        c.name = field(0).toString();
        if (!IsValidComputerName(c.name)) {
            ++damaged;
            continue;
        }
        c.macAddress = field(1).toString();
        c.unlocked = ParseStoredBoolean(field(2));
        c.internetDisabled = ParseStoredBoolean(field(3));
        c.safeWebUrl = field(4).toString();
        computers.append(std::move(c));
    }
    if (damagedLines)
        *damagedLines = damaged;
    return computers;
}

std::optional<QByteArray> ParseMacAddress(QStringView text)
{
    static constexpr QStringView separators = u",-.:;";
    const auto hexValue = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        return -1;
    };
    const QStringView t = TrimControl(text);
    QByteArray bytes;
    qsizetype p = 0;
    // Each pass takes two hex digits, then needs one separator before the next pair: "00-1A" gives
    // two bytes, "001A" stops at the '1' after the first pair. The separators may be mixed.
    while (p < t.size()) {
        if (p + 1 >= t.size())
            return std::nullopt; // a single digit left
        const int high = hexValue(t[p]);
        const int low = hexValue(t[p + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        // Up to 8 bytes are taken; the ninth makes the whole text fail.
        if (bytes.size() > 8)
            return std::nullopt;
        p += 2;
        // Text that ends right after a pair or after one separator leaves the loop with the bytes
        // read so far.
        if (p >= t.size())
            break;
        if (!separators.contains(t[p]))
            return std::nullopt;
        ++p;
    }
    // Empty or all-trimmed text never enters the loop and comes out as nullopt.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QByteArray BuildMagicPacket(const QByteArray &address)
{
    QByteArray packet(6, char(0xFF));
    // A 6-byte address gives 6 + 16 * 6 = 102 bytes; the address length itself is not checked
    // here.
    packet.reserve(6 + 16 * address.size());
    for (int i = 0; i < 16; ++i)
        packet.append(address);
    return packet;
}

bool CanReplaceAtomically(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // QSaveFile writes a temporary file in the folder and renames it, so the folder must be
    // writable; the target must be absent or writable and not a folder.
    return folder.isDir() && folder.isWritable() && !file.isDir() &&
           (!file.exists() || file.isWritable());
}

ComputerListLocation ChooseComputerListLocation(const QString &shared, const QString &personal)
{
    if (CanReplaceAtomically(shared))
        return {shared, {}, {}};
    // The personal folder is made first so that CanReplaceAtomically can find it.
    QDir().mkpath(QFileInfo(personal).absolutePath());
    const QFileInfo sharedFile(shared);
    // The shared list is offered to a new personal list only when it is a readable file.
    const QString readFrom = sharedFile.isFile() && sharedFile.isReadable() ? shared : QString();
    if (CanReplaceAtomically(personal))
        return {personal, readFrom, {}};
    // Nowhere to save: the list still shows what can be read.
    const bool personalExists = QFileInfo::exists(personal);
    // Neither place is writable: an existing personal list is still shown, else a readable shared
    // one, read directly as path so that readFrom stays empty.
    return {personalExists || readFrom.isEmpty() ? personal : shared,
            {},
            QCoreApplication::translate("TFCorvelaTeacher",
                                        "The computer list cannot be saved: neither %1 nor %2 "
                                        "can be written. Changes last only until the console "
                                        "closes.")
                .arg(shared, personal)};
}

ComputerList::ComputerList(QString path, QString readFrom, QObject *parent)
    : QAbstractListModel(parent), m_path(std::move(path)), m_readFrom(std::move(readFrom))
{
    m_saveTimer.setSingleShot(true);
    // Interval 0 is only the default; requestSave() starts the timer with its own wait.
    m_saveTimer.setInterval(0);
    connect(&m_saveTimer, &QTimer::timeout, this, &ComputerList::save);
}

int ComputerList::indexOf(const TComputer *computer) const
{
    // A pointer that the name hash does not hold under its own name is in no row, so it returns -1
    // without a search.
    if (!computer || m_byName.value(computer->Name) != computer)
        return -1;
    // Entries are in ComesBefore order; a tie sorts the newer name first, so look around the
    // first entry of that rank.
    const auto first =
        std::partition_point(m_computers.begin(), m_computers.end(), [computer](const auto &entry) {
            return ComesBefore(entry->Name, computer->Name);
        });
    for (auto it = first; it != m_computers.end(); ++it) {
        if (it->get() == computer)
            return int(it - m_computers.begin());
        // The name now comes before the entry, so all later entries are of higher rank.
        if (ComesBefore(computer->Name, (*it)->Name))
            break; // past the rank
    }
    // Linear search for a pointer the ranked walk did not find.
    for (std::size_t i = 0; i < m_computers.size(); ++i) // not reached for a sorted list
        if (m_computers[i].get() == computer)
            return int(i);
    return -1;
}

TComputer *ComputerList::find(QStringView name) const
{
    // The view is copied into a QString key on each call.
    return m_byName.value(name.toString());
}

QList<TComputer *> ComputerList::checkedComputers() const
{
    QList<TComputer *> checked;
    for (const auto &computer : m_computers)
        if (computer->Checked)
            checked.append(computer.get());
    return checked;
}

void ComputerList::setChecked(TComputer *computer, bool checked)
{
    const int row = indexOf(computer);
    // Nothing changes and no signal is sent for an unknown pointer or an unchanged tick.
    if (row < 0 || computer->Checked == checked)
        return;
    computer->Checked = checked;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}

TComputer *ComputerList::findOrInsert(const QString &name)
{
    if (TComputer *computer = find(name))
        return computer;
    // The first place whose entry does not come before the name.
    const auto place =
        std::partition_point(m_computers.begin(), m_computers.end(),
                             [&name](const auto &entry) { return ComesBefore(entry->Name, name); });
    // With PC1, PC2 and PC10 in the list, "PC3" comes after PC1 and PC2 but not after PC10, so it
    // goes to row 2.
    const int row = int(place - m_computers.begin());
    beginInsertRows({}, row, row);
    TComputer *computer = insertAt(row, name);
    endInsertRows();
    return computer;
}

TComputer *ComputerList::insertAt(int row, const QString &name)
{
    // insertAt sends no model signal; callers wrap it in insert or reset notifications. The vector
    // owns the entry; the hash holds a plain pointer to it.
    auto entry = std::make_unique<TComputer>(name);
    TComputer *computer = entry.get();
    m_computers.insert(m_computers.begin() + row, std::move(entry));
    m_byName.insert(name, computer);
    return computer;
}

void ComputerList::remove(TComputer *computer)
{
    const int row = indexOf(computer);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    // The hash entry goes first, since erase destroys the TComputer whose Name is the key.
    m_byName.remove(computer->Name);
    m_computers.erase(m_computers.begin() + row);
    endRemoveRows();
}

void ComputerList::refresh()
{
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1));
}

void ComputerList::refresh(TComputer *computer)
{
    const int row = indexOf(computer);
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

void ComputerList::load()
{
    // A new load starts with no problem, which lets save() write again unless a new problem is
    // found.
    m_loadProblem.clear();
    if (m_path.isEmpty())
        return;
    // A dangling symbolic link counts as the list's own file, so loading fails and reports it
    // instead of taking the other list over.
    const bool own = QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink();
    const QString source = own ? m_path : m_readFrom;
    // With no file at either place the list stays as it is, with no problem.
    if (source.isEmpty() || (!own && !QFileInfo::exists(source)))
        return; // a new list
    const auto problem = [](const char *text) {
        return QCoreApplication::translate("TFCorvelaTeacher", text);
    };
    QFile file(source);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        // Ours: kept untouched until the teacher decides. Another location's: simply not
        // taken over.
        if (own)
            m_loadProblem = problem("%1 cannot be read: %2").arg(source, file.errorString());
        return;
    }
    int damaged = 0;
    const QList<StoredComputer> stored = ParseComputerList(bytes, &damaged);
    // Damaged lines in another place's list are not reported; in the list's own file they block
    // save() until allowSavingOver(), while the good lines still load.
    if (damaged > 0 && own)
        m_loadProblem = QCoreApplication::translate(
                            "TFCorvelaTeacher",
                            "%1 holds %n line(s) that are not computer entries.", nullptr, damaged)
                            .arg(source);

    // Read whole, then shown at once.
    beginResetModel();
    // Entries already in the list stay; a stored name updates its entry's stored fields, and
    // Checked is left as it was.
    for (const StoredComputer &c : stored) {
        TComputer *computer = find(c.name);
        if (!computer) {
            const auto place = std::partition_point(
                m_computers.begin(), m_computers.end(),
                [&c](const auto &entry) { return ComesBefore(entry->Name, c.name); });
            computer = insertAt(int(place - m_computers.begin()), c.name);
        }
        computer->MacAddress = c.macAddress;
        computer->Unlocked = c.unlocked;
        computer->InternetDisabled = c.internetDisabled;
        computer->SafeWebURL = c.safeWebUrl;
    }
    endResetModel();
}

bool ComputerList::save()
{
    // A pending timed save is dropped, since this one writes the current list.
    m_saveTimer.stop();
    ++m_saveCount;
    // Count and clock move even when nothing is written, so requestSave() spaces its waits from
    // attempts as well.
    m_sinceSave.start();
    // Refused quietly: a blocked save emits no saveFailed.
    if (m_path.isEmpty() || !savingAllowed())
        return false;
    QList<StoredComputer> stored;
    stored.reserve(count());
    for (const auto &c : m_computers)
        stored.append({c->Name, c->MacAddress, c->Unlocked, c->InternetDisabled, c->SafeWebURL});
    // Written to a temporary file and renamed over the list: a crash or a full disk midway
    // leaves the previous list in place. The previous list stays as .bak.
    QSaveFile file(m_path);
    const QByteArray bytes = FormatComputerList(stored);
    bool saved = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    // The backup is taken from the file still at path, after the new content is written to the
    // temporary file and before commit renames it over path.
    if (saved && QFileInfo::exists(m_path)) {
        const QString backup = m_path + u".bak"_s;
        // QFile::copy does not replace an existing file, so the old backup is removed first.
        QFile::remove(backup);
        if (!LinkFile(m_path, backup))
            QFile::copy(m_path, backup);
    }
    saved = saved && file.commit();
    // Only the first failure is reported; later ones just return false.
    if (!saved && !m_saveFailureReported) {
        m_saveFailureReported = true;
        emit saveFailed(QCoreApplication::translate("TFCorvelaTeacher",
                                                    "The computer list cannot be saved to %1: %2")
                            .arg(m_path, file.errorString()));
    }
    return saved;
}

void ComputerList::requestSave()
{
    // A pending save will write the latest state, so a second request adds nothing.
    if (m_saveTimer.isActive())
        return;
    const qint64 wait =
        m_sinceSave.isValid() ? qMax<qint64>(0, m_minSaveSpacingMs - m_sinceSave.elapsed()) : 0;
    m_saveTimer.start(int(wait));
}

QString ComputerList::StatusText(const TComputer &computer)
{
    const QString state = StateText(computer);
    // An offline, silent or not-watching computer shows only its state.
    if (!computer.online() || computer.NotResponding || !computer.Watching)
        return state;
    return computer.WatchedScreen.isEmpty()
               ? QCoreApplication::translate("TFCorvelaTeacher",
                                             "%1, watching the teacher's screen")
                     .arg(state)
               : QCoreApplication::translate("TFCorvelaTeacher", "%1, watching %2's screen")
                     .arg(state, computer.WatchedScreen);
}

QString ComputerList::StateText(const TComputer &computer)
{
    // A silent agent may no longer show what it was told last, a safe-web address included.
    if (computer.online() && computer.NotResponding)
        return QCoreApplication::translate("TFCorvelaTeacher", "not responding");
    // Whatever it was told, its screen shows none of it.
    if (computer.online() && computer.WaylandSession)
        return QCoreApplication::translate("TFCorvelaTeacher",
                                           "Wayland session: cannot lock or show the screen");
    if (!computer.SafeWebURL.isEmpty())
        return computer.SafeWebURL;
    if (!computer.online())
        return QCoreApplication::translate("TFCorvelaTeacher", "Offline");
    if (!computer.Unlocked)
        return QCoreApplication::translate("TFCorvelaTeacher", "Locked");
    if (computer.InternetDisabled)
        return QCoreApplication::translate("TFCorvelaTeacher", "Unlocked, internet disabled");
    return QCoreApplication::translate("TFCorvelaTeacher", "Unlocked, internet enabled");
}

QColor ComputerList::StatusColour(const TComputer &computer)
{
    // The checks go in order, so an offline computer that was not responding is drawn red.
    if (!computer.online())
        return QColor(255, 0, 0);
    if (computer.NotResponding)
        return QColor(210, 105, 0);
    if (computer.WaylandSession)
        return QColor(0, 120, 120);
    return computer.Unlocked ? QColor(0, 0, 255) : QColor(0, 0, 0);
}

QString ComputerList::GrabWarningText()
{
    return QCoreApplication::translate("TFCorvelaTeacher",
                                       "The lock screen cannot hold the keyboard and mouse");
}

QString ComputerList::LockForcedText(int times)
{
    return QCoreApplication::translate("TFCorvelaTeacher", "The lock was closed by force %1 times")
        .arg(times);
}

int ComputerList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ComputerList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const TComputer &c = *at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // For example "PC1  (Locked)", with two blanks before the status.
        return QString(c.Name + u"  (" + StatusText(c) + u')');
    case Qt::EditRole:
        return c.Name;
    case Qt::CheckStateRole:
        return c.Checked ? Qt::Checked : Qt::Unchecked;
    case ComputerRole:
        // The address stays valid until remove() destroys the entry.
        return QVariant::fromValue(quintptr(&c));
    case OnlineRole:
        return c.online();
    case UnlockedRole:
        return c.Unlocked;
    case InternetDisabledRole:
        return c.InternetDisabled;
    case SafeWebUrlRole:
        return c.SafeWebURL;
    case StatusTextRole:
        return StatusText(c);
    case Qt::ForegroundRole:
        return StatusColour(c);
    case NotRespondingRole:
        // These three roles and LockForcedRole report connection data only while online, so
        // leftover values from an ended connection are not shown.
        return c.online() && c.NotResponding;
    case GrabWarningRole:
        return c.online() && c.GrabLost;
    case LockForcedRole:
        return c.online() ? c.LockForced : 0;
    case WaylandSessionRole:
        return c.online() && c.WaylandSession;
    case Qt::ToolTipRole: {
        // An offline entry gets no tooltip at all.
        if (!c.online())
            return {};
        QStringList warnings;
        if (c.GrabLost)
            warnings << GrabWarningText();
        if (c.LockForced > 0)
            warnings << LockForcedText(c.LockForced);
        // Its state text cannot say what the internet does there.
        if (c.WaylandSession)
            warnings << (c.InternetDisabled
                             ? QCoreApplication::translate("TFCorvelaTeacher", "Internet disabled")
                             : QCoreApplication::translate("TFCorvelaTeacher", "Internet enabled"));
        return warnings.isEmpty() ? QVariant() : QVariant(warnings.join(u'\n'));
    }
    default:
        return {};
    }
}

bool ComputerList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= count() || role != Qt::CheckStateRole)
        return false;
    // Any value other than Qt::Checked, partial included, unticks; true is returned even when the
    // tick was already so.
    setChecked(at(index.row()), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ComputerList::flags(const QModelIndex &index) const
{
    // Every item, the invalid root index included, gets a tick box.
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
}

} // namespace corvela
