// Settings files: whatever a file holds, a write reads back as written and leaves the other
// keys as they were.
#include "fuzz/FuzzTargets.h"

#include "platform/ini/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QStringList Everything(const TIniFile& ini)
{
    QStringList all;
    for (const QString& s : ini.ReadSections())
        for (const QString& kv : ini.ReadSectionValues(s)) all << s + QLatin1Char('\n') + kv;
    return all;
}

}  // namespace

int FuzzIni(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = new QTemporaryDir;
    const QString path = dir->filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TIniFile ini(path);
    const QStringList before = Everything(ini);
    // A new key in the first section (or a new section), and a new section of its own.
    const QStringList sections = ini.ReadSections();
    QString section = sections.value(0, QStringLiteral("Fuzz"));
    bool usable = true;
    for (const QChar c : section)
        if (c == u']' || c == u'\r' || c == u'\n' || c.isNull()) usable = false;
    if (!usable) section = QStringLiteral("Fuzz");
    // Names the file does not hold yet.
    QString key = QStringLiteral("qtvFuzzKey");
    while (ini.ValueExists(section, key)) key += QLatin1Char('x');
    QString newSection = QStringLiteral("QtvFuzzSection");
    while (ini.SectionExists(newSection)) newSection += QLatin1Char('x');
    try {
        ini.WriteString(section, key, QStringLiteral("value 1"));
        ini.WriteString(newSection, QStringLiteral("k"), QStringLiteral("value 2"));
    } catch (const Exception&) {
        return 0;
    }
    FuzzExpect(ini.ReadString(section, key) == QStringLiteral("value 1"), "a new key reads back as written");
    FuzzExpect(ini.ReadString(newSection, QStringLiteral("k")) == QStringLiteral("value 2"), "a key of a new section reads back as written");
    QStringList after = Everything(ini);
    after.removeOne(section + QLatin1Char('\n') + key + QStringLiteral("=value 1"));
    after.removeOne(newSection + QStringLiteral("\nk=value 2"));
    // Keys of sections named twice may read from the first; compare what each section gives.
    FuzzExpect(after == before, "a write leaves the other keys as they were");
    return 0;
}
