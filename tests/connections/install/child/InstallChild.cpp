// An install run in a process of its own, for the tests that kill it half way:
//   qtv-install-child <database> <schema file> <seed folder>
// installs QTV_TEST_MYSQL's database from the schema file and seed folder. When the seed data
// begins it prints "seeding" and waits for its standard input to end (the test kills it
// meanwhile); an install that gets through prints "done".
#include "connections/engine/Engines.h"
#include "connections/install/Install.h"
#include "platform/core/Format.h"
#include "support/DbTestServer.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: qtv-install-child <database> <schema file> <seed folder>\n");
        return 2;
    }
    RegisterDataBaseEngines();
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MYSQL", options)) {
        std::fprintf(stderr, "QTV_TEST_MYSQL is not set\n");
        return 2;
    }
    options.Database = args[1];
    const std::shared_ptr<TConnection> definition = TestDefinition(QStringLiteral("InstallChild"), QStringLiteral("MySQL"), options);
    std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    TDBInstall install(*cnn);
    install.SetSchemaFile(args[2]);
    install.SetDataDir(args[3]);
    try {
        install.CreateUpdateDataBase(args[1], [](int, int, const QString& text) {
            if (text.startsWith(QLatin1String("Search data for "))) {
                std::printf("seeding\n");
                std::fflush(stdout);
                // Until the test kills the process.
                while (std::fgetc(stdin) != EOF) {
                }
            }
        });
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    std::printf("done\n");
    return 0;
}
