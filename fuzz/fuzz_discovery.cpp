// Discovery datagrams as they are received: the console reads an agent's "?" request, the
// agent checks for the console's "@" reply.

#include "fuzz/fuzz_check.h"
#include "wire/discovery.h"
#include "wire/text_fields.h"

using namespace corvela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView datagram(reinterpret_cast<const char *>(data),
                                  static_cast<qsizetype>(size));

    FUZZ_CHECK(IsDiscoveryReply(datagram) == (size == 1 && data[0] == '@'));

    const QStringList addresses = ParseDiscoveryRequest(datagram);
    for (const QString &address : addresses) {
        FUZZ_CHECK(!address.isEmpty());
        FUZZ_CHECK(TrimControl(address) == address);
        FUZZ_CHECK(!address.contains(u"\r\n"));
        for (QChar c : address)
            FUZZ_CHECK(c.unicode() < 0x80);
    }
    if (addresses.isEmpty())
        return 0;

    // What was understood, sent again as a request, reads back the same and is no longer
    // than what came in.
    const QByteArray request = BuildDiscoveryRequest(addresses);
    FUZZ_CHECK(request.size() <= std::min(datagram.size(), kDiscoveryReceiveBytes));
    FUZZ_CHECK(ParseDiscoveryRequest(request) == addresses);
    return 0;
}
