// The program's application object keeps the C library's numbers C's: on a desktop whose locale
// writes decimals with a comma, Qt sets that locale when the object is made.
#include "support/Locales.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

QByteArray Output(const QString& program, const QStringList& args, const char* locale)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return "<did not finish>";
    return p.readAllStandardOutput();
}

TEST(ApplicationNumbers, StayCsUnderACommaLocale)
{
    for (const char* locale : kCommaLocales) {
        SCOPED_TRACE(locale);
        const QString error = ProvideLocale(locale);  // and LOCPATH for the programs started here
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // Any other program there writes a comma,
        ASSERT_EQ(Output(QStringLiteral("/usr/bin/printf"), {QStringLiteral("%.2f"), QStringLiteral("677.83")}, locale),
                  "677,83");
        // ours a point.
        EXPECT_EQ(Output(QStringLiteral(QTV_APPHELPER), {QStringLiteral("numbers")}, locale), "677.83\n");
    }
}

}  // namespace
