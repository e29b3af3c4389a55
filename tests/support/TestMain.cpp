// The main of every test program: an application object for Qt, then GoogleTest.
#include <gtest/gtest.h>

#ifdef QTV_TEST_GUI
#include <QApplication>
using TApp = QApplication;
#else
#include <QCoreApplication>
using TApp = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
