// A local copy built in a process of its own, for the tests that kill a build half way:
//   qtv-localcopy-child <database> <folder> <driver> <connection name>
// builds the copy of QTV_TEST_MYSQL's database for store 1 into the folder. Once more than 1000
// rows of a table have been written it prints "half way" and waits for its standard input to end
// (the test kills it meanwhile); a build that gets through prints "done".
#include "connections/engine/Engines.h"
#include "connections/localcopy/LocalCopy.h"
#include "platform/core/Format.h"
#include "support/DbTestServer.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: qtv-localcopy-child <database> <folder> <driver> <connection name>\n");
        return 2;
    }
    RegisterDataBaseEngines();
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MYSQL", options)) {
        std::fprintf(stderr, "QTV_TEST_MYSQL is not set\n");
        return 2;
    }
    options.Database = args[1];
    const std::shared_ptr<TConnection> definition = TestDefinition(args[4], QStringLiteral("MySQL"), options);
    bool stopped = false;
    TLocalDBBuilder builder(definition, 1, args[3].toInt(), [&](const TLocalDBProgress& p) {
        if (!stopped && p.RecNo > 1000) {
            stopped = true;
            std::printf("half way\n");
            std::fflush(stdout);
            // Until the test kills the process.
            while (std::fgetc(stdin) != EOF) {
            }
        }
    });
    builder.SetFolder(args[2]);
    try {
        builder.Execute();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    std::printf("done\n");
    return 0;
}
