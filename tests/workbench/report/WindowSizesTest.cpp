// Windows open within the screen's free area, sized for it: the report window takes most of the
// main window's work area, the designer and the preview fit the screen, and a tool window opens
// below the main window's menu and tool bars.
#include "ReportTestSupport.h"

#include "platform/report/designer/Designer.h"
#include "platform/report/preview/Preview.h"
#include "workbench/main/MainWindow.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

namespace {

class WindowSizes : public ReportEnvironment {
protected:
    void SetUp() override
    {
        ReportEnvironment::SetUp();
        ClearMainActionRegistry();
        RegisterReportWindowFactory([](TFormMain&) { return new TTestFormReport(); });
    }
    void TearDown() override
    {
        ClearMainActionRegistry();
        ReportEnvironment::TearDown();
    }
    static QRect Available(const QWidget& w)
    {
        QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
        return screen->availableGeometry();
    }
};

}  // namespace

TEST_F(WindowSizes, ReportWindowsFillMostOfTheWorkArea)
{
    TFormMain main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.ActionNew->trigger();
    main.ActionNew->trigger();
    const QList<QMdiSubWindow*> frames = main.MdiArea()->subWindowList();
    ASSERT_EQ(frames.size(), 2);
    const QRect area = main.MdiArea()->viewport()->rect();
    for (QMdiSubWindow* frame : frames) {
        SCOPED_TRACE(frame->windowTitle().toStdString());
        EXPECT_TRUE(area.contains(frame->geometry())) << frame->geometry().width() << "x" << frame->geometry().height();
        EXPECT_GE(frame->width(), area.width() * 8 / 10);
        EXPECT_GE(frame->height(), area.height() * 8 / 10);
    }
    // The second one steps aside, so that both title bars can be seen.
    EXPECT_NE(frames[0]->geometry().topLeft(), frames[1]->geometry().topLeft());
    for (QMdiSubWindow* frame : frames)
        static_cast<TFormReport*>(frame->widget())->frxReport()->SetModified(false);
}

TEST_F(WindowSizes, DesignerAndPreviewFitTheScreen)
{
    TFormMain main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QRect available = Available(main);
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="80"><TfrxMasterData Name="MD" Height="20" RowCount="3"><TfrxMemoView Name="M" Width="200" Height="20" Text="Row [Line#]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
    ASSERT_TRUE(report.PrepareReport());
    {
        TfrxDesigner designer(&report, &main);
        designer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&designer));
        EXPECT_TRUE(available.contains(designer.frameGeometry()))
            << designer.frameGeometry().width() << "x" << designer.frameGeometry().height() << " on "
            << available.width() << "x" << available.height();
        EXPECT_LE(designer.width(), 1240);
        designer.reject();
    }
    {
        TfrxPreviewForm preview(&report, &main);
        preview.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
        EXPECT_TRUE(available.contains(preview.frameGeometry()))
            << preview.frameGeometry().width() << "x" << preview.frameGeometry().height();
        // Larger than a fixed small window where the screen has room.
        EXPECT_GE(preview.height(), std::min(760, available.height() - 60));
        preview.reject();
    }
}

TEST_F(WindowSizes, ToolWindowsOpenBelowTheMenuAndWithinTheScreen)
{
    TFormMain main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QRect available = Available(main);
    const int workTop = main.MdiArea()->mapToGlobal(QPoint(0, 0)).y();
    ASSERT_GT(workTop, main.menuBar()->mapToGlobal(QPoint(0, 0)).y());
    const struct {
        const char* Name;
        QSize Size;
        bool BelowMenu;
    } cases[] = {{"small", QSize(400, 200), true}, {"larger than the screen", QSize(3000, 2000), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QPointer<QWidget> tool = new QWidget();
        tool->resize(c.Size);
        main.ShowToolWindow(tool);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
        EXPECT_TRUE(available.contains(tool->frameGeometry()))
            << tool->frameGeometry().x() << "," << tool->frameGeometry().y() << " " << tool->frameGeometry().width()
            << "x" << tool->frameGeometry().height();
        if (c.BelowMenu) {
            EXPECT_GE(tool->frameGeometry().top(), workTop);
        }
        tool->close();
    }
}
