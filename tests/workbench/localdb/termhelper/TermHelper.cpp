// The workbench's main window with "Build Local Database" on the connection "ERP" of the settings
// file given as the first argument, building store 1 into SQLite as soon as the window shows.
// Prints "RUNNING" once the build has started, "BOX: <text>" for every message box, and
// "EXIT <code>" when the event loop ended: the test sends the termination signal meanwhile.
#include "common/vcl/UtilVcl.h"
#include "connections/engine/Engines.h"
#include "connections/registry/Connections.h"
#include "workbench/localdb/LocalDBActions.h"
#include "workbench/localdb/LocalDBForm.h"
#include "workbench/main/Application.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

class TPrintingBoxes : public IMsgDlgProvider {
public:
    int MsgDlg(const QString& AText, int, const TMessageButtons&, const QPoint&, const QString&) override
    {
        std::printf("BOX: %s\n", qUtf8Printable(AText));
        std::fflush(stdout);
        return IDOK;
    }
};

void Choose(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

}  // namespace

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.InstallTerminationHandler();
    if (argc < 2)
        return 2;
    RegisterDataBaseEngines();
    GlobalConnections = std::make_unique<TConnections>(QString::fromLocal8Bit(argv[1]), QStringList{QStringLiteral("qtv")});
    MsgDlgProvider = std::make_shared<TPrintingBoxes>();
    RegisterLocalDBActions();
    int rc = 0;
    {
        TFormMain main;
        FormMain = &main;
        main.show();
        QTimer::singleShot(0, &main, [&main] {
            main.ActionBuildLocalDatabase->trigger();
            auto* form = main.findChild<TFormBuildLocalDB*>();
            if (!form)
                return;
            Choose(form->cmbConnections, QStringLiteral("ERP"));
            Choose(form->cmbStores, QStringLiteral("1"));
            Choose(form->cmbDriver, QStringLiteral("SQLite"));
            form->Button1->click();
            std::printf(form->IsRunning() ? "RUNNING\n" : "NOT RUNNING\n");
            std::fflush(stdout);
        });
        rc = app.exec();
    }
    GlobalConnections.reset();
    std::printf("EXIT %d\n", rc);
    std::fflush(stdout);
    return rc;
}
