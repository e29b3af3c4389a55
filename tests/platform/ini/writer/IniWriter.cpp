// A second process of the program for the settings tests: writes numbered keys into one section of
// a settings file, one write each, as start-up writes back the values it encrypts.
// Arguments: file, section, key prefix, number of keys.
#include "platform/ini/IniFile.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: qtv-ini-writer <file> <section> <prefix> <keys>\n");
        return 2;
    }
    TIniFile ini(args[1]);
    const int keys = args[4].toInt();
    try {
        for (int i = 0; i < keys; ++i)
            ini.WriteString(args[2], QStringLiteral("%1%2").arg(args[3]).arg(i), QStringLiteral("value %1").arg(i));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
