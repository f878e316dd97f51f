#include "console/computer_list.h"

#include "shared/text_fields.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace corvela {

SplitNameResult SplitName(QStringView name)
{
    qsizetype start = name.size();
    while (start > 0 && name[start - 1] >= u'0' && name[start - 1] <= u'9')
        --start;
    SplitNameResult result{name.first(start), 0};
    bool ok = false;
    const qint64 value = name.sliced(start).toLongLong(&ok);
    if (ok && value <= std::numeric_limits<std::int32_t>::max())
        result.number = static_cast<std::int32_t>(value);
    return result;
}

bool ComesBefore(QStringView existing, QStringView newName)
{
    const SplitNameResult a = SplitName(existing);
    const SplitNameResult b = SplitName(newName);
    const int order = b.prefix.compare(a.prefix, Qt::CaseSensitive); // UTF-16 code units
    if (order != 0)
        return order > 0;
    return b.number > a.number;
}

QByteArray FormatComputerList(const QList<StoredComputer> &computers)
{
    QString text;
    for (const StoredComputer &c : computers) {
        text += c.name + u';' + c.macAddress + u';' + (c.unlocked ? u"-1" : u"0") + u';' +
                (c.internetDisabled ? u"-1" : u"0") + u';' + c.safeWebUrl + u";\r\n";
    }
    return text.toUtf8();
}

bool ParseStoredBoolean(QStringView text)
{
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    if (isNumber)
        return number != 0;
    return text.compare(u"true", Qt::CaseInsensitive) == 0;
}

QList<StoredComputer> ParseComputerList(const QByteArray &bytes)
{
    // Written as UTF-8; a file from elsewhere in an 8-bit code page still loads, as Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);

    QList<StoredComputer> computers;
    while (!text.isEmpty()) {
        QString line = FetchToken(text, u"\r\n");
        StoredComputer c;
        c.name = FetchToken(line, u";");
        c.macAddress = FetchToken(line, u";");
        c.unlocked = ParseStoredBoolean(FetchToken(line, u";"));
        c.internetDisabled = ParseStoredBoolean(FetchToken(line, u";"));
        c.safeWebUrl = FetchToken(line, u";");
        if (!c.name.isEmpty())
            computers.append(std::move(c));
    }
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
    while (p < t.size()) {
        if (p + 1 >= t.size())
            return std::nullopt; // a single digit left
        const int high = hexValue(t[p]);
        const int low = hexValue(t[p + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        if (bytes.size() > 8)
            return std::nullopt;
        p += 2;
        if (p >= t.size())
            break;
        if (!separators.contains(t[p]))
            return std::nullopt;
        ++p;
    }
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QByteArray BuildMagicPacket(const QByteArray &address)
{
    QByteArray packet(6, char(0xFF));
    packet.reserve(6 + 16 * address.size());
    for (int i = 0; i < 16; ++i)
        packet.append(address);
    return packet;
}

ComputerList::ComputerList(QString path, QObject *parent)
    : QAbstractListModel(parent), m_path(std::move(path))
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(0);
    connect(&m_saveTimer, &QTimer::timeout, this, &ComputerList::save);
}

int ComputerList::indexOf(const TComputer *computer) const
{
    for (std::size_t i = 0; i < m_computers.size(); ++i)
        if (m_computers[i].get() == computer)
            return int(i);
    return -1;
}

TComputer *ComputerList::find(QStringView name) const
{
    for (auto it = m_computers.rbegin(); it != m_computers.rend(); ++it)
        if ((*it)->Name == name)
            return it->get();
    return nullptr;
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
    if (row < 0 || computer->Checked == checked)
        return;
    computer->Checked = checked;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}

TComputer *ComputerList::findOrInsert(const QString &name)
{
    if (TComputer *computer = find(name))
        return computer;
    int row = 0;
    while (row < count() && ComesBefore(at(row)->Name, name))
        ++row;
    beginInsertRows({}, row, row);
    m_computers.insert(m_computers.begin() + row, std::make_unique<TComputer>(name));
    endInsertRows();
    return at(row);
}

void ComputerList::remove(TComputer *computer)
{
    const int row = indexOf(computer);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_computers.erase(m_computers.begin() + row);
    endRemoveRows();
}

void ComputerList::refresh()
{
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1));
}

void ComputerList::load()
{
    QFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QList<StoredComputer> stored = ParseComputerList(file.readAll());
    for (const StoredComputer &c : stored) {
        TComputer *computer = findOrInsert(c.name);
        computer->MacAddress = c.macAddress;
        computer->Unlocked = c.unlocked;
        computer->InternetDisabled = c.internetDisabled;
        computer->SafeWebURL = c.safeWebUrl;
    }
}

bool ComputerList::save()
{
    m_saveTimer.stop();
    ++m_saveCount;
    if (m_path.isEmpty())
        return false;
    QList<StoredComputer> stored;
    stored.reserve(count());
    for (const auto &c : m_computers)
        stored.append({c->Name, c->MacAddress, c->Unlocked, c->InternetDisabled, c->SafeWebURL});
    // Written to a temporary file and renamed over the list: a crash or a full disk midway
    // leaves the previous list in place.
    QSaveFile file(m_path);
    const QByteArray bytes = FormatComputerList(stored);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

void ComputerList::requestSave()
{
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

QString ComputerList::StatusText(const TComputer &computer)
{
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
        return QString(c.Name + u"  (" + StatusText(c) + u')');
    case Qt::EditRole:
        return c.Name;
    case Qt::CheckStateRole:
        return c.Checked ? Qt::Checked : Qt::Unchecked;
    case ComputerRole:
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
    default:
        return {};
    }
}

bool ComputerList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= count() || role != Qt::CheckStateRole)
        return false;
    setChecked(at(index.row()), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ComputerList::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
}

} // namespace corvela
