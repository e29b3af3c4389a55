// Synthetic key input: events posted inside the program, seen by a real widget.
#include "common/vcl/UtilVcl.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Defined first so that it runs before any synthetic stroke changes the key state Qt tracks.
TEST(VirtualKeyTest, KeysGiveTheirCharactersWithoutModifiers)
{
    // With no modifier held, a letter key gives its lowercase character and a keypad key gives its
    // digit. Return gives a carriage return, and F1, which types nothing, gives an empty string.
    EXPECT_EQ(TUtilVcl::GetCharFromVirtualKey('A'), QStringLiteral("a"));
    EXPECT_EQ(TUtilVcl::GetCharFromVirtualKey('7'), QStringLiteral("7"));
    EXPECT_EQ(TUtilVcl::GetCharFromVirtualKey(VK_NUMPAD0 + 3), QStringLiteral("3"));
    EXPECT_EQ(TUtilVcl::GetCharFromVirtualKey(VK_RETURN), QStringLiteral("\r"));
    EXPECT_TRUE(TUtilVcl::GetCharFromVirtualKey(VK_F1).isEmpty());
}

// Logs each key press and release seen by the widget it filters. A press is logged as "+" and a
// release as "-", followed by a readable name, so a test can compare the whole sequence as one
// list.
class TKeyRecorder : public QObject {
public:
    QStringList Events;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            // The cast holds because only KeyPress and KeyRelease events, both QKeyEvent, get past
            // the check above.
            auto* k = static_cast<QKeyEvent*>(e);
            // The state after the event, as Qt reports it, then the key.
            QString name = QKeySequence(QKeyCombination(k->modifiers() & ~Qt::KeypadModifier, Qt::Key(k->key())))
                               .toString();
            // A modifier key on its own would be rendered together with its own modifier flag, so
            // it gets a plain name instead and is followed below by the state in brackets.
            if (k->key() == Qt::Key_Alt)
                name = QStringLiteral("Alt");
            else if (k->key() == Qt::Key_Control)
                name = QStringLiteral("Ctrl");
            else if (k->key() == Qt::Key_Shift)
                name = QStringLiteral("Shift");
            // Qt's Shift, Control and Alt modifier bits are 0x02000000, 0x04000000 and 0x08000000,
            // and shifting right by 25 turns them into 1, 2 and 4. For example, Ctrl and Shift
            // held together read as 3.
            if (k->key() == Qt::Key_Alt || k->key() == Qt::Key_Control || k->key() == Qt::Key_Shift)
                name += QStringLiteral("(%1)").arg(int(k->modifiers() >> 25));
            else if (k->key() == Qt::Key_unknown)
                name = QStringLiteral("char:") + k->text();
            // The keypad flag was masked out of the sequence above and is shown as a "Num" prefix
            // instead. For example, keypad 0 pressed with Alt held reads "+NumAlt+0".
            if (k->modifiers() & Qt::KeypadModifier)
                name.prepend(QStringLiteral("Num"));
            Events.append((e->type() == QEvent::KeyPress ? QStringLiteral("+") : QStringLiteral("-")) + name);
        }
        // Returning false lets every event go on to the line edit, so the keys still type text
        // that the tests can check.
        return false;
    }
};

// A window with two line edits, where the first has the focus and the recorder, so only key events
// reaching First are logged.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layout and both line edits are parented to Window, so they are deleted with the
        // fixture.
        auto* layout = new QVBoxLayout(&Window);
        First = new QLineEdit(&Window);
        Second = new QLineEdit(&Window);
        layout->addWidget(First);
        layout->addWidget(Second);
        Window.show();
        // The window is activated both through the widget and through QApplication, so that
        // focusWidget reports First and keys sent to the active window reach it.
        Window.activateWindow();
        QApplication::setActiveWindow(&Window);
        First->setFocus();
        // The show and focus changes are handled before any test checks focusWidget.
        QCoreApplication::processEvents();
        First->installEventFilter(&Recorder);
    }
    void Flush()
    {
        // Several passes let events that were posted while earlier ones were handled also be
        // delivered before the test checks the results.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    QWidget Window;
    QLineEdit* First = nullptr;
    QLineEdit* Second = nullptr;
    TKeyRecorder Recorder;
};

TEST_F(KeyboardTest, TabEventMovesTheFocusOn)
{
    // Asserted, so that a focus move is never judged from the wrong starting widget.
    ASSERT_EQ(QApplication::focusWidget(), First);
    TUtilVcl::KeyboardTabEvent();
    Flush();
    EXPECT_EQ(QApplication::focusWidget(), Second);
    // Only the press is logged. Once the focus has moved to Second, First sees no further key
    // events.
    EXPECT_EQ(Recorder.Events, QStringList{QStringLiteral("+Tab")});
}

TEST_F(KeyboardTest, EuroIsTypedAsAltAndKeypad0128)
{
    TUtilVcl::SendCharKey(QChar(0x20AC));
    Flush();
    // The modifier state in brackets: 4 is Alt (Qt's bits shifted down).
    const QStringList expected = {"+Alt(4)", "+NumAlt+0", "-NumAlt+0", "+NumAlt+1", "-NumAlt+1", "+NumAlt+2",
                                  "-NumAlt+2", "+NumAlt+8", "-NumAlt+8", "-Alt(0)", QStringLiteral("+char:€"),
                                  QStringLiteral("-char:€")};
    // Alt goes down with state 4, and the keypad digits 0, 1, 2 and 8 are each pressed and
    // released with Alt held. Alt then goes up with state 0, and the character itself arrives last
    // as an unknown key carrying the text "€".
    EXPECT_EQ(Recorder.Events, expected);
    // The character really reached the line edit, so the composed sequence typed it.
    EXPECT_EQ(First->text(), QStringLiteral("€"));
}

TEST_F(KeyboardTest, CharacterCodesTakeALeadingZeroFrom128)
{
    // Each case pairs a character with the keypad digits expected to be typed for it. 'A' (65) and
    // '~' (126) are below 128 and have no leading zero, while é (233) is typed as "0233".
    const struct {
        QChar Char;
        const char* Digits;
    } cases[] = {{QChar('A'), "65"}, {QChar(0xE9), "0233"}, {QChar('~'), "126"}};
    for (const auto& c : cases) {
        // The log is cleared for each case, so the gathered digits belong to this character alone.
        Recorder.Events.clear();
        TUtilVcl::SendCharKey(c.Char);
        Flush();
        QString digits;
        // Only keypad presses are gathered, and mid(8) drops the eight-character prefix
        // "+NumAlt+", leaving just the digit.
        for (const QString& e : std::as_const(Recorder.Events))
            if (e.startsWith(QStringLiteral("+NumAlt+")))
                digits += e.mid(8);
        EXPECT_EQ(digits, QString::fromLatin1(c.Digits));
    }
    // The three characters are appended to First in the order they were sent.
    EXPECT_EQ(First->text(), QString::fromUtf8("Aé~"));
}

TEST_F(KeyboardTest, KeyStrokeHoldsModifiersInOrder)
{
    // The modifiers go down in the order Ctrl, Shift, Alt, with the state growing 2, 3, 7. They
    // come up in the reverse order, with the state falling 3, 2, 0, around one press and release
    // of S.
    TUtilVcl::PostKeyEx32('S', ssCtrl | ssShift | ssAlt, false);
    Flush();
    // State bits: 1 Shift, 2 Ctrl, 4 Alt.
    const QStringList expected = {"+Ctrl(2)", "+Shift(3)", "+Alt(7)", "+Ctrl+Alt+Shift+S", "-Ctrl+Alt+Shift+S",
                                  "-Alt(3)", "-Shift(2)", "-Ctrl(0)"};
    EXPECT_EQ(Recorder.Events, expected);
    Recorder.Events.clear();
    // The same key typed without and then with ssShift gives lowercase and then uppercase text.
    TUtilVcl::PostKeyEx32('K', 0, false);
    TUtilVcl::PostKeyEx32('K', ssShift, false);
    Flush();
    EXPECT_EQ(First->text(), QStringLiteral("kK"));
}

TEST_F(KeyboardTest, ClearingTheBufferDropsPendingKeys)
{
    TUtilVcl::SendCharKey(QChar('x'));
    // The buffer is cleared before Flush delivers the posted keys for 'x', so none of them is
    // logged and nothing is typed.
    TUtilVcl::ClearKeyboardBuffer();
    Flush();
    EXPECT_TRUE(Recorder.Events.isEmpty());
    EXPECT_TRUE(First->text().isEmpty());
}

}  // namespace
