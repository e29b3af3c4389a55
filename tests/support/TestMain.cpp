// The main of every test program: an application object for Qt, then GoogleTest.
#include "support/Locales.h"

#include "platform/core/Format.h"

#include <gtest/gtest.h>

#ifdef QTV_TEST_GUI
#include <QApplication>
using TApp = QApplication;
#else
#include <QCoreApplication>
using TApp = QCoreApplication;
#endif

#include <clocale>
#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApp app(argc, argv);
    // As the program does; QTV_TEST_LC_NUMERIC instead keeps a comma locale's numbers in the C
    // library for the whole run, so that every number read or written is seen to ignore them.
    const QByteArray numeric = qgetenv("QTV_TEST_LC_NUMERIC");
    if (numeric.isEmpty()) {
        PinNumericLocale();
    } else {
        static TNumericLocaleScope scope(numeric.constData());
        if (!scope.Error().isEmpty()) {
            std::fprintf(stderr, "QTV_TEST_LC_NUMERIC: %s\n", qUtf8Printable(scope.Error()));
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
