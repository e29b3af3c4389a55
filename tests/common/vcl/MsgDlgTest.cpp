// Message boxes: through the provider seam, and the application's own box answered by a timer.
#include "common/vcl/UtilVcl.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

namespace {

// One record per provider call. Thread notes which thread the call ran on, for the worker-thread
// case.
struct TCall {
    QString Text;
    int Flags = -1;
    QString Caption;
    QPoint Position;
    QString FirstButtonCaption;
    QThread* Thread = nullptr;
};

// Implements IMsgDlgProvider by recording every call and returning Answer, without showing any
// box.
class TRecordingProvider : public IMsgDlgProvider {
public:
    explicit TRecordingProvider(int answer) : Answer(answer) {}
    int MsgDlg(const QString& AText, int AFlags, const TMessageButtons& AButtons, const QPoint& APosition,
               const QString& ACaption) override
    {
        // Of the buttons, only the right button's caption is kept, which is enough to see whether
        // custom buttons were passed through.
        Calls.append({AText, AFlags, ACaption, APosition, AButtons.RightButton.Caption, QThread::currentThread()});
        return Answer;
    }
    // Public, so a test can change the reply between calls.
    int Answer;
    QList<TCall> Calls;
};

class MsgDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The helpers fall back to the application name when the caption is empty, and the
        // expected captions below rely on this name.
        QCoreApplication::setApplicationName(QStringLiteral("Vorn QTV Support Tools"));
        // The global provider and the fixture share ownership of one recorder, so the tests can
        // read what the helpers passed to it.
        MsgDlgProvider = Provider = std::make_shared<TRecordingProvider>(IDOK);
    }
    // Finalization clears the global provider, so the next test starts with none left over from
    // this one.
    void TearDown() override { FinalizeVclModule(); }
    std::shared_ptr<TRecordingProvider> Provider;
};

TEST_F(MsgDlgTest, HelpersAddTheirIconAndButtonsAndResolveTheCaption)
{
    using TDlg = int (*)(const QString&, int, const QString&);
    // Expected flags as Win32 values: warning adds 48 and error adds 16. A question adds 32 plus
    // MB_YESNO (4) to make 36, and keeps MB_DEFBUTTON2 (0x100). Information adds 64 to MB_OKCANCEL
    // (1) to make 65, while plain MsgDlg passes 3 through unchanged. The cast picks the MsgDlg
    // overload that takes text, flags and caption.
    const struct {
        const char* Name;
        TDlg Dlg;
        int Flags;
        const char* Caption;
        int ExpectedFlags;
        const char* ExpectedCaption;
    } cases[] = {
        {"warning, flags 0, no caption", &TUtilVcl::MsgWarningDlg, 0, "", 48, "Vorn QTV Support Tools"},
        {"error", &TUtilVcl::MsgErrorDlg, 0, "Oops", 16, "Oops"},
        {"question: Yes/No added", &TUtilVcl::MsgQuestionDlg, 0, "", 36, "Vorn QTV Support Tools"},
        {"question with Cancel default", &TUtilVcl::MsgQuestionDlg, MB_DEFBUTTON2, "Q", 36 + 0x100, "Q"},
        {"information", &TUtilVcl::MsgInformationDlg, MB_OKCANCEL, "I", 65, "I"},
        {"plain", static_cast<TDlg>(&TUtilVcl::MsgDlg), MB_YESNOCANCEL, "", 3, "Vorn QTV Support Tools"},
    };
    for (const auto& c : cases) {
        Provider->Calls.clear();
        // Each helper returns the provider's answer, IDOK here, unchanged.
        EXPECT_EQ(c.Dlg(QStringLiteral("Text"), c.Flags, QString::fromUtf8(c.Caption)), IDOK) << c.Name;
        ASSERT_EQ(Provider->Calls.size(), 1) << c.Name;
        EXPECT_EQ(Provider->Calls[0].Text, QStringLiteral("Text")) << c.Name;
        EXPECT_EQ(Provider->Calls[0].Flags, c.ExpectedFlags) << c.Name;
        EXPECT_EQ(Provider->Calls[0].Caption, QString::fromUtf8(c.ExpectedCaption)) << c.Name;
        // Without explicit arguments, the position is (0,0) and no custom button caption is
        // passed.
        EXPECT_EQ(Provider->Calls[0].Position, QPoint(0, 0)) << c.Name;
        EXPECT_TRUE(Provider->Calls[0].FirstButtonCaption.isEmpty()) << c.Name;
    }
}

TEST_F(MsgDlgTest, ProviderAnswerIsReturnedAndPositionAndButtonsPassThrough)
{
    // Both IDYES and IDNO come back as given, so the helper neither maps nor defaults the answer.
    for (int answer : {IDYES, IDNO}) {
        Provider->Answer = answer;
        EXPECT_EQ(TUtilVcl::MsgQuestionDlg(QStringLiteral("Sure?")), answer);
    }
    TMessageButtons buttons;
    buttons.Clear();
    buttons.RightButton.SetButton(QStringLiteral("Later"), IDCANCEL, true, 5000);
    Provider->Calls.clear();
    // The full overload hands the position and the custom buttons to the provider as given.
    TUtilVcl::MsgDlg(QStringLiteral("x"), 0, QStringLiteral("c"), QPoint(10, 20), buttons);
    ASSERT_EQ(Provider->Calls.size(), 1);
    EXPECT_EQ(Provider->Calls[0].Position, QPoint(10, 20));
    EXPECT_EQ(Provider->Calls[0].FirstButtonCaption, QStringLiteral("Later"));
}

TEST_F(MsgDlgTest, BoxAskedFromAWorkerThreadIsShownOnTheUiThread)
{
    Provider->Answer = IDYES;
    // The question is asked from a pool thread. Meanwhile this loop keeps the UI thread handling
    // events, which a call forwarded to it needs in order to run, and it waits at most 10 ms per
    // pass.
    QFuture<int> result = QtConcurrent::run([] { return TUtilVcl::MsgQuestionDlg(QStringLiteral("From a worker")); });
    while (!result.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(result.result(), IDYES);
    ASSERT_EQ(Provider->Calls.size(), 1);
    // The provider ran on the application's main thread and not on the worker.
    EXPECT_EQ(Provider->Calls[0].Thread, QCoreApplication::instance()->thread());
}

TEST_F(MsgDlgTest, FinalizationReleasesTheProvider)
{
    // The weak pointer watches the recorder's lifetime. After the fixture lets go of it, the
    // global provider is the last owner, and finalization must drop that owner for the pointer to
    // expire.
    std::weak_ptr<TRecordingProvider> weak = Provider;
    Provider.reset();
    FinalizeVclModule();
    EXPECT_EQ(MsgDlgProvider, nullptr);
    EXPECT_TRUE(weak.expired());
}

// Without a provider, the application's own box: a timer presses a button, as a user would.
struct TBoxSeen {
    // What the box showed, copied by the timer before it answers.
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
};

// Runs the application's own QMessageBox. Because no provider is set, a timer finds the modal box
// and presses a button on it.
class NativeBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears any provider left by an earlier test, so the dialog falls through to the real
        // box.
        FinalizeVclModule();
        QCoreApplication::setApplicationName(QStringLiteral("Vorn QTV Support Tools"));
    }
    // Runs the dialog while a timer answers the box; returns the result and what the box showed.
    template <class F>
    int Run(F dialog, QMessageBox::StandardButton press, TBoxSeen& seen)
    {
        // Shared, because the lambda owns its copy through the connection while the caller reads
        // the results only after the dialog returns.
        auto shared = std::make_shared<TBoxSeen>();
        // The timer has no parent and deletes itself through deleteLater once it has handled a
        // box.
        auto* timer = new QTimer();
        QObject::connect(timer, &QTimer::timeout, [timer, shared, press] {
            // Every 20 ms it checks the active modal widget, and it returns to try again until
            // that widget is a QMessageBox.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped first, so a later tick never acts on the same box twice.
            timer->stop();
            timer->deleteLater();
            shared->Title = box->windowTitle();
            shared->Text = box->text();
            shared->Icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                shared->Buttons.append(b->text().remove(QLatin1Char('&')));
            // NoButton means closing the box without pressing a button. The cases show this gives
            // IDOK for a lone OK and IDCANCEL when Cancel is offered.
            if (press == QMessageBox::NoButton)
                box->reject();
            else
                box->button(press)->click();
        });
        timer->start(20);
        // The dialog blocks in the box's own event loop, and that is where the timer fires.
        const int result = dialog();
        seen = *shared;
        return result;
    }
};

// Each case gives the flags, which button to press, and the expected result, icon and button
// count. The error flag maps to QMessageBox::Critical, and with no icon flag the box has NoIcon.
// The title is always the application name, because the caption is empty.
TEST_F(NativeBoxTest, AnswersGiveTheSystemResults)
{
    const struct {
        const char* Name;
        int Flags;
        QMessageBox::StandardButton Press;
        int Expected;
        QMessageBox::Icon Icon;
        int ButtonCount;
    } cases[] = {
        {"question Yes", MB_ICONQUESTION + MB_YESNO, QMessageBox::Yes, IDYES, QMessageBox::Question, 2},
        {"question No", MB_ICONQUESTION + MB_YESNO, QMessageBox::No, IDNO, QMessageBox::Question, 2},
        {"warning OK", MB_ICONWARNING, QMessageBox::Ok, IDOK, QMessageBox::Warning, 1},
        {"warning closed", MB_ICONWARNING, QMessageBox::NoButton, IDOK, QMessageBox::Warning, 1},
        {"error OK/Cancel cancelled", MB_ICONERROR + MB_OKCANCEL, QMessageBox::NoButton, IDCANCEL,
         QMessageBox::Critical, 2},
        {"Yes/No/Cancel Cancel", MB_YESNOCANCEL + MB_ICONINFORMATION, QMessageBox::Cancel, IDCANCEL,
         QMessageBox::Information, 3},
        {"Retry/Cancel Retry", MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY, QMessageBox::NoIcon, 2},
    };
    for (const auto& c : cases) {
        TBoxSeen seen;
        const int result =
            Run([&] { return TUtilVcl::MsgDlg(QStringLiteral("Body"), c.Flags, QString()); }, c.Press, seen);
        EXPECT_EQ(result, c.Expected) << c.Name;
        EXPECT_EQ(seen.Icon, c.Icon) << c.Name;
        EXPECT_EQ(seen.Buttons.size(), c.ButtonCount) << c.Name;
        EXPECT_EQ(seen.Title, QStringLiteral("Vorn QTV Support Tools")) << c.Name;
        EXPECT_EQ(seen.Text, QStringLiteral("Body")) << c.Name;
    }
}

}  // namespace
