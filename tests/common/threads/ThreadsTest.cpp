// Background execution: errors of the work come back to the caller's thread as they were raised,
// class and all, never ending the program, and the windows keep painting while the caller waits.
#include "common/bre/BusinessRuleException.h"
#include "common/threads/ThreadBase.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <atomic>
#include <stdexcept>

namespace {

TEST(BackgroundExecutionTest, LaunchRaisesWhatTheWorkRaisedWithItsClass)
{
    struct TLaunchCase {
        const char* Name;
        TThreadProcedure Method;  // empty: no method set
        const char* Message;      // nullptr: Launch returns normally
        const char* Class;
    };
    const TLaunchCase cases[] = {
        {"conversion error", [] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); },
         "'x' is not a valid integer value", "EConvertError"},
        {"plain exception", [] { throw Exception(QStringLiteral("x")); }, "x", "Exception"},
        {"business rule", [] { throw EBusinessRuleException(7, QStringLiteral("Regla de negocio")); }, nullptr,
         "EBusinessRuleException"},
        {"normal end", [] {}, nullptr, nullptr},
        {"no method", {}, nullptr, nullptr},
    };
    for (const TLaunchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBackgroundExecution worker;
        if (c.Method)
            worker.SetMethod(c.Method);
        if (c.Class) {
            try {
                worker.Launch(QStringLiteral("Espere..."));
                FAIL() << "no error";
            } catch (const Exception& e) {
                EXPECT_EQ(e.ClassName(), QLatin1String(c.Class));
                if (c.Message) {
                    EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message));
                }
                EXPECT_EQ(worker.MsgErr(), e.Message());
            }
        } else {
            EXPECT_NO_THROW(worker.Launch());
            EXPECT_TRUE(worker.MsgErr().isEmpty());
        }
        EXPECT_TRUE(worker.isFinished());
    }

    // A caller tells errors apart by class and reads their fields, not their message texts.
    TBackgroundExecution worker;
    worker.SetMethod([&] { throw EBusinessRuleException(7, QStringLiteral("Regla de negocio")); });
    try {
        worker.Launch();
        FAIL() << "no error";
    } catch (const EBusinessRuleException& e) {
        EXPECT_EQ(e.Code(), 7);
        // The marker stays, so the main window still shows it as a business rule.
        EXPECT_EQ(ParseBusinessRuleMessage(e.Message()).Msg, QStringLiteral("Regla de negocio"));
    }
    // A second run of the same object starts clean.
    worker.SetMethod([] {});
    EXPECT_NO_THROW(worker.Launch());
    EXPECT_TRUE(worker.MsgErr().isEmpty());
}

TEST(BackgroundExecutionTest, OnExceptionHearsTheErrorOnTheWorkerThread)
{
    TBackgroundExecution worker;
    QString heard;
    Qt::HANDLE heardThread = nullptr;
    Qt::HANDLE workThread = nullptr;
    worker.SetMethod([&] {
        workThread = QThread::currentThreadId();
        throw Exception(QStringLiteral("boom"));
    });
    worker.SetOnException([&](const Exception& E, Qt::HANDLE ThreadID) {
        heard = E.Message();
        heardThread = ThreadID;
    });
    EXPECT_THROW(worker.Launch(), Exception);
    EXPECT_EQ(heard, QStringLiteral("boom"));
    EXPECT_EQ(heardThread, workThread);
    EXPECT_NE(heardThread, QThread::currentThreadId());
}

TEST(BackgroundExecutionTest, AForeignErrorComesBackUnchangedInsteadOfEndingTheProgram)
{
    TBackgroundExecution worker;
    worker.SetMethod([] { throw std::runtime_error("not ours"); });
    try {
        worker.Launch();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not ours");
    }
    EXPECT_TRUE(worker.MsgErr().isEmpty());
    // The object is reusable afterwards: a second run starts clean.
    worker.SetMethod([] {});
    EXPECT_NO_THROW(worker.Launch());
}

class TPaintCounter : public QWidget {
public:
    std::atomic<int> Paints{0};

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Qt::white);
        ++Paints;
    }
};

TEST(BackgroundExecutionTest, AWindowRepaintsWhileTheWorkRuns)
{
    TPaintCounter window;
    window.resize(120, 80);
    window.show();
    QApplication::processEvents();
    const int before = window.Paints.load();

    TBackgroundExecution worker;
    bool repainted = false;
    worker.SetMethod([&] {
        // Ask for a repaint from the worker and wait until the user-interface thread has done it.
        QMetaObject::invokeMethod(&window, [&] { window.update(); }, Qt::QueuedConnection);
        QElapsedTimer clock;
        clock.start();
        while (window.Paints.load() == before && clock.elapsed() < 10000)
            QThread::msleep(5);
        repainted = window.Paints.load() > before;
    });
    worker.Launch();
    EXPECT_TRUE(repainted);
}

}  // namespace
