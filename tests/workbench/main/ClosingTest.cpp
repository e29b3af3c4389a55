// Closing the main window while a tool runs: every window is asked first, nothing closes while one
// refuses, and the refusing one comes forward with its reason. An end request (the termination
// signal) that arrives during the run is kept, and the program closes when the run has ended,
// with the usual questions for unsaved work.
#include "workbench/main/CloseQuery.h"
#include "workbench/main/MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QAbstractButton>
#include <QTimer>

namespace {

// A tool window whose run the test starts and ends; closing is refused while it runs.
class TRunningTool : public QWidget, public ICloseQuery {
public:
    bool Running = false;
    QString CloseRefusal() const override { return Running ? QStringLiteral("The copy of store 12 is running.") : QString(); }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (Running)
            e->ignore();
    }
};

// A window with unsaved work: its question is answered by the test.
class TEditor : public QWidget, public ICloseQuery {
public:
    bool Changed = true;
    bool Answer = true;  // true: the user agrees to close
    int Asked = 0;
    int* AskedOutside = nullptr;  // counted also where the window may be gone
    bool Asking = false;
    QString CloseRefusal() const override { return QString(); }
    bool QueryCloseWindow() override
    {
        ++Asked;
        if (AskedOutside)
            ++*AskedOutside;
        return !Changed || Answer;
    }
    void SetCloseAsked(bool AAsked) override { Asking = AAsked; }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        // Asked already by the main window: no second question.
        if (!Asking && Changed && !QueryCloseWindow())
            e->ignore();
    }
};

struct TWindows {
    TFormMain Main;
    QPointer<TEditor> Report;
    QPointer<TEditor> Catalogs;
    QPointer<TRunningTool> Tool;
    int ReportAsked = 0;
    TWindows()
    {
        Main.show();
        Report = new TEditor();
        Report->AskedOutside = &ReportAsked;
        Report->setWindowTitle(QStringLiteral("ventas.fr3"));
        Main.AddChildWindow(Report);
        Catalogs = new TEditor();
        Catalogs->Changed = false;
        Catalogs->setWindowTitle(QStringLiteral("CFDi Catalogs Create/Update"));
        Main.ShowToolWindow(Catalogs);
        Tool = new TRunningTool();
        Tool->setWindowTitle(QStringLiteral("Build Local Database"));
        Main.ShowToolWindow(Tool);
        Tool->Running = true;
        Main.MdiArea()->setActiveSubWindow(Main.MdiArea()->subWindowList().first());
        QApplication::setActiveWindow(&Main);
    }
    QMessageBox* Notice() const { return Tool ? Tool->findChild<QMessageBox*>(QStringLiteral("CloseRefusedBox")) : nullptr; }
};

}  // namespace

TEST(Closing, ARunningToolKeepsEveryWindowAndComesForward)
{
    TWindows w;
    EXPECT_FALSE(w.Main.close());
    QCoreApplication::processEvents();
    // Nothing was closed, nothing was asked, the running window is in front with its reason.
    EXPECT_TRUE(w.Main.isVisible());
    ASSERT_TRUE(w.Report && w.Catalogs && w.Tool);
    EXPECT_TRUE(w.Report->isVisible());
    EXPECT_TRUE(w.Catalogs->isVisible());
    EXPECT_EQ(w.Report->Asked, 0);
    // Active: the tool window, or its notice in front of it.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QWidget* active = QApplication::activeWindow();
        return active && (active == w.Tool.data() || active->parentWidget() == w.Tool.data());
    }, 5000));
    ASSERT_NE(w.Notice(), nullptr);
    EXPECT_TRUE(w.Notice()->isVisible());
    EXPECT_EQ(w.Notice()->text(), TFormMain::CloseRefusedText.arg(w.Tool->CloseRefusal()));
    EXPECT_FALSE(w.Main.TerminationPending());

    // Once the run has ended the close asks its questions and closes everything.
    w.Tool->Running = false;
    EXPECT_TRUE(w.Main.close());
    EXPECT_EQ(w.Report->Asked, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.Report.isNull());
    EXPECT_TRUE(w.Tool.isNull());
    EXPECT_TRUE(w.Catalogs.isNull());
}

// A question answered with Cancel keeps every window, also the ones asked before it.
TEST(Closing, ACancelledQuestionKeepsEveryWindow)
{
    TWindows w;
    w.Tool->Running = false;
    w.Catalogs->Changed = true;
    w.Catalogs->Answer = false;
    EXPECT_FALSE(w.Main.close());
    EXPECT_EQ(w.Report->Asked, 1);
    EXPECT_EQ(w.Catalogs->Asked, 1);
    ASSERT_TRUE(w.Report && w.Catalogs && w.Tool);
    EXPECT_TRUE(w.Report->isVisible());
    EXPECT_TRUE(w.Tool->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w.Catalogs.data(); }, 5000));
}

// The end request during a run: the running window says the program will close when the run ends;
// when it ends the program closes, asking the usual question first.
TEST(Closing, AnEndRequestDuringARunIsKept)
{
    TWindows w;
    w.Main.TerminationRequested();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.Main.isVisible());
    EXPECT_TRUE(w.Main.TerminationPending());
    ASSERT_NE(w.Notice(), nullptr);
    EXPECT_EQ(w.Notice()->text(), TFormMain::EndPendingText.arg(w.Tool->CloseRefusal()));
    EXPECT_EQ(w.Report->Asked, 0);

    w.Tool->Running = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Main.isVisible(); }, 10000));
    EXPECT_EQ(w.ReportAsked, 1);
    EXPECT_FALSE(w.Main.TerminationPending());
}

// Answered with Cancel after the run, the question keeps the program: the user decided.
TEST(Closing, AnEndRequestGivesWayToTheUsersCancel)
{
    TWindows w;
    w.Report->Answer = false;
    w.Main.TerminationRequested();
    w.Tool->Running = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.ReportAsked == 1; }, 10000));
    EXPECT_TRUE(w.Main.isVisible());
    EXPECT_FALSE(w.Main.TerminationPending());
}

namespace {

// A window whose question is a real modal box, as a report's Save / Discard / Cancel is.
class TAskingEditor : public QWidget, public ICloseQuery {
public:
    int Asked = 0;
    QString CloseRefusal() const override { return QString(); }
    bool QueryCloseWindow() override
    {
        ++Asked;
        QMessageBox box(QMessageBox::Warning, windowTitle(), QStringLiteral("Save the changes?"),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("AskingBox"));
        box.setEscapeButton(QMessageBox::Cancel);
        return box.exec() != QMessageBox::Cancel;
    }
};

}  // namespace

// The end request arrives while the program's close is asking a question: the box it closes was
// not the user's answer, so the close starts again and asks once more; the answer then decides.
TEST(Closing, AnEndRequestDuringAQuestionAsksAgain)
{
    TFormMain main;
    main.show();
    QPointer<TAskingEditor> editor = new TAskingEditor();
    editor->setWindowTitle(QStringLiteral("ventas.fr3"));
    main.AddChildWindow(editor);
    int boxes = 0;
    QTimer answers;
    QObject::connect(&answers, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("AskingBox"))
                continue;
            // The first box meets the end request; the second is answered by the user.
            if (++boxes == 1)
                main.TerminationRequested();
            else
                box->button(QMessageBox::Discard)->click();
            return;
        }
    });
    answers.start(10);
    main.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !main.isVisible(); }, 10000))
        << "the end request was dropped with the box it closed";
    answers.stop();
    EXPECT_EQ(boxes, 2);
    EXPECT_FALSE(main.TerminationPending());
}
