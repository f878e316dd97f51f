// The console's computer list file as read at start-up, and the hardware addresses in it.
//
// Round trip: the entries read from any file, written out again and read back, are the same
// entries. The format cannot carry a ';' or a line end inside a field, nor blanks and control
// characters at a field's ends; entries read from a file never have those, except a lone CR
// inside an address field, which the check leaves out. Every name read is one the list can
// hold (so none starts with U+FEFF, which the reader would take for a byte order mark).

#include "console/computer_list.h"
#include "fuzz/fuzz_check.h"

using namespace corvela;

namespace {

bool carriedByFormat(const StoredComputer &c)
{
    for (const QString *field : {&c.name, &c.macAddress, &c.safeWebUrl}) {
        if (field->contains(u';') || field->contains(u'\r') || field->contains(u'\n'))
            return false;
    }
    return true;
}

bool sameEntry(const StoredComputer &a, const StoredComputer &b)
{
    return a.name == b.name && a.macAddress == b.macAddress && a.unlocked == b.unlocked &&
           a.internetDisabled == b.internetDisabled && a.safeWebUrl == b.safeWebUrl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<StoredComputer> computers = ParseComputerList(bytes);

    QList<StoredComputer> carried;
    for (const StoredComputer &c : computers) {
        FUZZ_CHECK(IsValidComputerName(c.name));
        if (carriedByFormat(c))
            carried.append(c);

        // A hardware address that reads at all is 1 to 8 bytes and reads the same when
        // written with dashes.
        if (const std::optional<QByteArray> mac = ParseMacAddress(c.macAddress)) {
            FUZZ_CHECK(!mac->isEmpty() && mac->size() <= 8);
            FUZZ_CHECK(ParseMacAddress(QString::fromLatin1(mac->toHex('-'))) == mac);
            FUZZ_CHECK(BuildMagicPacket(*mac).size() == 6 + 16 * mac->size());
        }
    }

    const QList<StoredComputer> again = ParseComputerList(FormatComputerList(carried));
    FUZZ_CHECK(again.size() == carried.size());
    for (qsizetype i = 0; i < carried.size(); ++i)
        FUZZ_CHECK(sameEntry(again[i], carried[i]));
    return 0;
}
