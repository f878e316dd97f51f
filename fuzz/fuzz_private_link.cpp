// A line of an agent's private link to the filter service, as the service reads it: a parse
// that never reads beyond the line, refuses what is too long or not numbered, and gives back
// the parts the line was made of.
//
// Input: the line without its line feed.

#include "fuzz/fuzz_check.h"
#include "service/supervisor/private_link.h"

using namespace corvela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView line(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<LinkRequest> request = ParseLinkRequest(line);
    if (line.size() > kMaxLinkLine) {
        FUZZ_CHECK(!request);
        return 0;
    }
    const qsizetype blank = line.indexOf(' ');
    bool numbered = false;
    if (blank > 0)
        (void)line.first(blank).toULongLong(&numbered);
    FUZZ_CHECK(request.has_value() == numbered);
    if (!request)
        return 0;
    // The parts put together again are the line.
    QByteArray again = line.first(blank).toByteArray() + ' ' + request->command;
    if (line.size() > again.size())
        again += ' ' + request->argument.toLatin1();
    FUZZ_CHECK(again == line);
    FUZZ_CHECK(!request->command.contains(' '));
    return 0;
}
