// Decoding a received line: the wire text under a receive key, the same text decoded as
// characters, and the split of the plain line into command and argument.
//
// Input: one byte chooses the key (16: the initial key; k < 16: the next k bytes, Latin-1,
// so also the empty key), the rest is the wire text of one line.

#include "fuzz/fuzz_check.h"
#include "wire/line_cipher.h"
#include "wire/text_fields.h"

using namespace corvela;

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const int keyChoice = input.byte() % 17;
    const QString key =
        keyChoice == 16 ? kInitialKey.toString() : QString::fromLatin1(input.take(keyChoice));
    const QByteArrayView wire = input.rest();

    const std::optional<QString> plain = DecodeLineFromWire(wire, key);
    // Decoding the bytes and decoding the same text as characters agree.
    FUZZ_CHECK(plain == DecodeLine(QString::fromLatin1(wire), key));
    if (!plain) {
        // Only an empty key fails, and only with something to decode.
        FUZZ_CHECK(key.isEmpty() && wire.size() >= 2 && wire.size() % 2 == 0);
        return 0;
    }
    if (wire.isEmpty() || wire.size() % 2 != 0) {
        FUZZ_CHECK(plain->isEmpty());
        return 0;
    }
    FUZZ_CHECK(plain->size() == wire.size() / 2);
    for (QChar c : *plain)
        FUZZ_CHECK(c.unicode() <= 0xFF);

    // Hex text encodes back to itself, in upper case.
    bool allHex = true;
    for (char c : wire)
        allHex = allHex && isHexDigit(c);
    if (allHex) {
        const QByteArray upper = wire.toByteArray().toUpper();
        FUZZ_CHECK(EncodeLineToWire(*plain, key) == upper);
        FUZZ_CHECK(EncodeLine(*plain, key) == QString::fromLatin1(upper));
        FUZZ_CHECK(TextToHex(HexToText(QString::fromLatin1(wire))) == QString::fromLatin1(upper));
    }

    // Command and argument: trimmed, and a line built from them splits back into them.
    const CommandLine line = SplitCommand(*plain);
    if (plain->contains(u' ')) {
        FUZZ_CHECK(!line.command.contains(u' '));
        FUZZ_CHECK(TrimControl(line.command) == line.command);
        FUZZ_CHECK(TrimControl(line.argument) == line.argument);
        const QString joined = JoinCommand(line.command, line.argument);
        const CommandLine again = SplitCommand(joined);
        FUZZ_CHECK(again.command == line.command && again.argument == line.argument);
        // And it goes over the wire unchanged.
        if (!key.isEmpty()) {
            const std::optional<QByteArray> encoded = EncodeLineToWire(joined, key);
            FUZZ_CHECK(encoded && DecodeLineFromWire(*encoded, key) == joined);
        }
    } else {
        FUZZ_CHECK(line.command == *plain && line.argument.isEmpty());
    }
    return 0;
}
