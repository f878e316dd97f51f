// The settings file as the programs read it, and what a write does to a file read that way.
//
// Input: the bytes of the machine scope's settings.reg. The values the programs read are
// read; then a value is written and removed again: every value read before must read the
// same afterwards, and the written one must read back as written.

#include "fuzz/fuzz_check.h"
#include "platform/system/linux/ini_config_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace corvela;
using namespace Qt::StringLiterals;

namespace {

struct Probe
{
    QStringView key;
    QStringView name;
};

// What the programs read, and names of the other kinds of value.
const Probe kProbes[] = {
    {kProductKey, u"Classroom"},
    {kProductKey, u"CDefault"},
    {kProductKey, u"Install"},
    {kProductKey, u"Rules"},
    {kProductKey, u"@"},
    {kLocalesKey, u"@"},
    {kLocalesKey, u"/opt/corvela/corvela"},
};

std::unique_ptr<QTemporaryDir> g_dir;

std::vector<std::optional<ConfigValue>> readAll(const IniConfigStore &store)
{
    std::vector<std::optional<ConfigValue>> values;
    for (const Probe &probe : kProbes)
        values.push_back(store.read(ConfigScope::Machine, probe.key, probe.name));
    return values;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // On tmpfs where there is one: every write syncs the file before renaming it.
    const QString base = QDir(u"/dev/shm"_s).exists() ? u"/dev/shm"_s : QDir::tempPath();
    g_dir = std::make_unique<QTemporaryDir>(base + u"/corvela-fuzz-XXXXXX"_s);
    FUZZ_CHECK(g_dir->isValid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString machineDir = g_dir->path() + u"/machine"_s;
    QDir().mkpath(machineDir);
    IniConfigStore store(machineDir, g_dir->path() + u"/user"_s);
    {
        QFile file(store.filePath(ConfigScope::Machine));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    const std::vector<std::optional<ConfigValue>> before = readAll(store);
    store.keyExists(ConfigScope::Machine, kProductKey);
    (void)store.readInteger(ConfigScope::Machine, kProductKey, u"Classroom");

    // A value of a kind chosen by the input, under a name no probe reads.
    const ConfigValue written = size % 3 == 0 ? ConfigValue(u"a \"quoted\" \\ text\r\nover lines"_s)
                                : size % 3 == 1
                                    ? ConfigValue(qint32(-7))
                                    : ConfigValue(QStringList{u"x,\"y\""_s, u""_s, u"\\"_s});
    FUZZ_CHECK(store.write(ConfigScope::Machine, kProductKey, u"FuzzWritten", written));
    FUZZ_CHECK(store.keyExists(ConfigScope::Machine, kProductKey));
    FUZZ_CHECK(store.read(ConfigScope::Machine, kProductKey, u"FuzzWritten") == written);
    FUZZ_CHECK(readAll(store) == before);

    FUZZ_CHECK(store.remove(ConfigScope::Machine, kProductKey, u"FuzzWritten"));
    FUZZ_CHECK(!store.read(ConfigScope::Machine, kProductKey, u"FuzzWritten"));
    FUZZ_CHECK(readAll(store) == before);
    return 0;
}
