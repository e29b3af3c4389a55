// The catalogs window as a user meets it: opened from the main window's action, a run that waits
// on its workbook (a named pipe the test fills) while the window keeps answering and refuses to
// close, the message at the end, and a failed run that leaves the window usable.
#include "CatalogsTestSupport.h"

#include "common/vcl/UtilVcl.h"
#include "support/MessageBoxes.h"
#include "workbench/catalogs/CatalogsActions.h"
#include "workbench/catalogs/FormCFDiCatalogsUpdate.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <thread>

namespace {

// Answers the boxes and lets a test look at the window the moment a box is shown.
class TWatchingProvider : public TAnsweringProvider {
public:
    std::function<void(const QString&)> OnShow;
    int MsgDlg(const QString& AText, int AFlags, const TMessageButtons& AButtons, const QPoint& AAt,
               const QString& ACaption) override
    {
        if (OnShow)
            OnShow(AText);
        return TAnsweringProvider::MsgDlg(AText, AFlags, AButtons, AAt, ACaption);
    }
};

class CatalogsWindowTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;  // the program's folder
    std::shared_ptr<TWatchingProvider> Boxes = std::make_shared<TWatchingProvider>();

    std::function<QString(QWidget*, const QString&, const QString&)> SavedDialog = TFormCFDiCatalogsUpdate::OpenFileDialog;

    void SetUp() override
    {
        QTV_REQUIRE_SHARED_FIXTURES();
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
        MsgDlgProvider = Boxes;
    }
    void TearDown() override
    {
        MsgDlgProvider.reset();
        qunsetenv("QTV_PROGRAM_DIR");
        TFormCFDiCatalogsUpdate::OpenFileDialog = SavedDialog;
    }
    QString Target() const { return QDir(Dir.path()).filePath(QStringLiteral("Data/CFDiCatalogs.xml")); }
};

TEST_F(CatalogsWindowTest, OpensFromTheMainWindowWithTheProgramsFiles)
{
    ASSERT_TRUE(QFile::copy(Edition2021, Dir.filePath(QStringLiteral("catCFDI.xls"))));
    ClearMainActionRegistry();
    RegisterCFDiCatalogsActions();
    TFormMain main;
    ASSERT_TRUE(main.ActionCFDiCatalogsUpdate->isEnabled());
    main.ActionCFDiCatalogsUpdate->trigger();
    auto* form = main.findChild<TFormCFDiCatalogsUpdate*>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isWindow());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("CFDi Catalogs Create/Update"));
    EXPECT_EQ(form->EditSource->text(), Dir.filePath(QStringLiteral("catCFDI.xls")));
    EXPECT_EQ(form->EditTarget->text(), Target());
    EXPECT_TRUE(form->EditTarget->isReadOnly());
    EXPECT_TRUE(QFileInfo(Dir.filePath(QStringLiteral("Data"))).isDir());
    EXPECT_EQ(form->ButtonClose->text(), QStringLiteral("&Cerrar"));

    QStringList asked;
    TFormCFDiCatalogsUpdate::OpenFileDialog = [&](QWidget*, const QString& caption, const QString& filter) {
        asked << caption << filter;
        return QStringLiteral("/otra/carpeta/catCFDI_V_4.xls");
    };
    form->ButtonSourceFile->click();
    EXPECT_EQ(asked.value(0), QStringLiteral("Open CFDi Catalogs File"));
    EXPECT_TRUE(asked.value(1).startsWith(QLatin1String("Excel Files (*.xls *.xlsx)")));
    EXPECT_EQ(form->EditSource->text(), QStringLiteral("/otra/carpeta/catCFDI_V_4.xls"));
    ClearMainActionRegistry();
}

TEST_F(CatalogsWindowTest, ARunKeepsTheWindowBusyAndAnsweringUntilItEnds)
{
    // The worker waits on the pipe until the test, called back by the window's own event loop,
    // has looked at the window and feeds the workbook in.
    const QString pipe = Dir.filePath(QStringLiteral("catCFDI.xls"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QPointer<TFormCFDiCatalogsUpdate> form = new TFormCFDiCatalogsUpdate();
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    EXPECT_EQ(form->EditSource->text(), pipe);

    const QByteArray workbook = ReadBytes(Edition2021);
    std::thread feeder;
    bool looked = false;
    QTimer::singleShot(0, form, [&] {
        looked = true;
        EXPECT_TRUE(form->IsRunning());
        EXPECT_FALSE(form->ButtonStart->isEnabled());
        EXPECT_FALSE(form->ButtonClose->isEnabled());
        EXPECT_FALSE(form->ButtonSourceFile->isEnabled());
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
        feeder = std::thread([&] {
            QFile f(pipe);
            if (f.open(QIODevice::WriteOnly))
                f.write(workbook);
        });
    });
    form->ButtonStart->click();
    if (feeder.joinable())
        feeder.join();

    EXPECT_TRUE(looked);
    EXPECT_EQ(Boxes->Texts(), QStringList{TFormCFDiCatalogsUpdate::DoneText});
    // Done: the window closed itself.
    EXPECT_TRUE(form.isNull() || !form->isVisible());
    delete form.data();
    EXPECT_EQ(XPathCount(Target(), QStringLiteral("/data/c_ClaveProdServ/rows/row")), 165);
}

TEST_F(CatalogsWindowTest, AFailedRunIsShownAndTheWindowStaysUsable)
{
    QDir().mkpath(Dir.filePath(QStringLiteral("Data")));
    const QByteArray seed("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<data>\r\n</data>\r\n");
    WriteBytes(Target(), seed);
    const QString text = Dir.filePath(QStringLiteral("notas.txt"));
    WriteBytes(text, QByteArray("no es un libro"));

    TFormCFDiCatalogsUpdate form;
    form.show();
    form.EditSource->setText(text);
    form.ButtonStart->click();
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_TRUE(Boxes->Shown.first().Text.contains(QLatin1String("is not a workbook"))) << Boxes->Shown.first().Text.toStdString();
    EXPECT_EQ(Boxes->Shown.first().Flags & 0xF0, MB_ICONERROR);
    EXPECT_TRUE(ReadBytes(Target()) == seed);
    // The window says the run failed, its bar empty.
    EXPECT_EQ(form.LabelProgress->text(), TFormCFDiCatalogsUpdate::FailedText);
    EXPECT_EQ(form.ProgressBar->value(), 0);
    EXPECT_FALSE(form.IsRunning());
    EXPECT_TRUE(form.ButtonStart->isEnabled());
    EXPECT_TRUE(form.ButtonClose->isEnabled());
    EXPECT_TRUE(form.isVisible());

    // The same window runs again with a workbook. When its message says the run is done, the
    // window says so too, its bar full.
    Boxes->Shown.clear();
    form.EditSource->setText(Edition2019);
    QString labelAtTheMessage;
    int barAtTheMessage = -1;
    int barMaximum = 0;
    Boxes->OnShow = [&](const QString&) {
        labelAtTheMessage = form.LabelProgress->text();
        barAtTheMessage = form.ProgressBar->value();
        barMaximum = form.ProgressBar->maximum();
    };
    form.ButtonStart->click();
    EXPECT_EQ(Boxes->Texts(), QStringList{TFormCFDiCatalogsUpdate::DoneText});
    EXPECT_EQ(Boxes->Shown.value(0).Flags & 0xF0, MB_ICONINFORMATION);
    EXPECT_EQ(XPathCount(Target(), QStringLiteral("/data/c_Impuesto/rows/row")), 3);
    EXPECT_EQ(labelAtTheMessage, TFormCFDiCatalogsUpdate::DoneText);
    EXPECT_GT(barMaximum, 0);
    EXPECT_EQ(barAtTheMessage, barMaximum);
}

}  // namespace
