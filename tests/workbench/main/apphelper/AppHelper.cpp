// Raises exceptions where Qt calls back into the program and reports, one line each, the boxes
// the display asked for ("BOX|flags|caption|text"); ends with "DONE" and exit code 0 when no
// exception escaped.
#include "common/bre/BusinessRuleException.h"
#include "common/log/Logger.h"
#include "common/stacktrace/StackTrace.h"
#include "common/vcl/UtilVcl.h"
#include "workbench/main/Application.h"

#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

class TPrintingProvider : public IMsgDlgProvider {
public:
    int MsgDlg(const QString& AText, int AFlags, const TMessageButtons&, const QPoint&, const QString& ACaption) override
    {
        std::printf("BOX|%d|%s|%s\n", AFlags, qUtf8Printable(ACaption), qUtf8Printable(AText));
        std::fflush(stdout);
        return IDOK;
    }
};

class TThrowingWidget : public QWidget {
protected:
    void keyPressEvent(QKeyEvent*) override { throw Exception(QStringLiteral("from a key handler")); }
};

}  // namespace

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "numbers") == 0) {
        // How the C library writes a number once the application object exists.
        std::printf("%.2f\n", 677.83);
        return 0;
    }
    TApplication::setApplicationName(QStringLiteral("Helper Title"));
    GlobalLogger = new TLoggerFile();
    InitializeStackTrace();
    MsgDlgProvider = std::make_shared<TPrintingProvider>();

    TThrowingWidget widget;
    widget.show();
    QTimer::singleShot(0, [] { throw EBusinessRuleException(7, QStringLiteral("from a timer")); });
    QMetaObject::invokeMethod(
        &app, [] { throw Exception(QStringLiteral("from a queued call")); }, Qt::QueuedConnection);
    QCoreApplication::postEvent(&widget, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    QTimer::singleShot(50, [] { throw std::runtime_error("not ours"); });
    QTimer::singleShot(100, &app, [] {
        std::printf("DONE\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    const int rc = app.exec();
    FinalizeStackTrace();
    delete GlobalLogger;
    GlobalLogger = nullptr;
    return rc;
}
