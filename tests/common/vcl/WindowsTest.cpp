// Folders and window management.
#include "common/vcl/UtilVcl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>

namespace {

// An empty window class. Q_OBJECT, built by the moc include at the end of the file, gives it its
// own class name, "TFormSample", which ExistsInstance looks up.
class TFormSample : public QMainWindow {
    Q_OBJECT
};

TEST(WindowsTest, CreateFormReusesTheOpenWindowOfItsClass)
{
    TFormSample* first = nullptr;
    // The first call creates the window and sets the pointer. The second call, made while that
    // window is open, gets the same window back.
    TUtilVcl::CreateForm(first);
    ASSERT_NE(first, nullptr);
    first->show();
    TFormSample* second = nullptr;
    TUtilVcl::CreateForm(second);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(TUtilVcl::ExistsInstance(QStringLiteral("TFormSample")));
    // The window created by CreateForm is maximized.
    EXPECT_TRUE(first->isMaximized() || first->windowState().testFlag(Qt::WindowMaximized));
    EXPECT_FALSE(TUtilVcl::ExistsInstance(QStringLiteral("TFormNone")));
    // Deleted, so no window of this class is left for later tests.
    delete first;
}

TEST(WindowsTest, FoldersOfThisSystem)
{
    const QString temp = TUtilVcl::GetTempFolderPath();
    EXPECT_TRUE(temp.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QDir(temp).exists());
    // Id 0x28 gives the home folder, and an id with no mapping, such as 9999, gives an empty
    // string.
    EXPECT_EQ(TUtilVcl::GetSpecialFolderPath(0x28), QDir::homePath());
    EXPECT_TRUE(TUtilVcl::GetSpecialFolderPath(9999).isEmpty());
    EXPECT_FALSE(TUtilVcl::GetProgramFilesFolderPath().contains(QStringLiteral("(x86)")));
    EXPECT_FALSE(TUtilVcl::Is64BitOS());
}

}  // namespace

#include "WindowsTest.moc"
