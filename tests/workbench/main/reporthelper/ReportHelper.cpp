// A window whose report script never ends, prepared straight away ("plain") or behind the progress
// window ("progress"): the termination signal must end the program all the same. Prints
// "PREPARING" when the script starts, "STOPPED: <message>" or "CANCELLED" when the preparation
// stopped, and "EXIT <code>" when the event loop ended.
#include "platform/report/Report.h"
#include "platform/report/preview/Progress.h"
#include "workbench/main/Application.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.InstallTerminationHandler();
    const bool progress = argc > 1 && std::strcmp(argv[1], "progress") == 0;
    QWidget window;
    window.resize(300, 200);
    window.show();
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="var n: Integer;&#13;&#10;begin&#13;&#10;  n := 0;&#13;&#10;  while True do n := n + 1;&#13;&#10;end."><TfrxReportPage Name="P"><TfrxReportTitle Name="RT" Height="20"/></TfrxReportPage></TfrxReport>)");
    QTimer::singleShot(0, &window, [&] {
        std::printf("PREPARING\n");
        std::fflush(stdout);
        try {
            if (progress) std::printf(frxPrepareReport(report, &window) ? "DONE\n" : "CANCELLED\n");
            else std::printf(report.PrepareReport() ? "DONE\n" : "NOT DONE\n");
        } catch (const Exception& e) {
            std::printf("STOPPED: %s\n", qUtf8Printable(e.Message()));
        }
        std::fflush(stdout);
    });
    const int rc = app.exec();
    std::printf("EXIT %d\n", rc);
    std::fflush(stdout);
    return rc;
}
