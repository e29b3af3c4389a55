// A second process of the program for the log tests: logs numbered lines into the log folder of
// the program folder it is given, with a small size cap so that the files rotate often.
// Arguments: program folder, tag, number of lines, cap in bytes.
#include "common/log/Logger.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: qtv-log-writer <program folder> <tag> <lines> <cap>\n");
        return 2;
    }
    qputenv("QTV_PROGRAM_DIR", args[1].toLocal8Bit());
    TLoggerFile log;
    log.SetMaxFileSize(args[4].toLongLong());
    log.SetKeptPieces(0);  // every piece stays: the test counts every line
    const int lines = args[3].toInt();
    for (int i = 0; i < lines; ++i)
        log.Log(QStringLiteral("%1 L%2 end").arg(args[2]).arg(i), llDebug);
    return 0;
}
