// Every input that once made a reader fail is kept in fuzz/regressions/<target>/ and replayed
// here through the same function libFuzzer runs: a crash, a sanitizer report or a failed check
// ends this test as it ended the fuzzer.
#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

namespace {

QString RegressionsDir() { return QStringLiteral(QTV_FUZZ_REGRESSIONS_DIR); }

}  // namespace

TEST(FuzzRegressions, EveryKeptInputRunsThroughItsTarget)
{
    const QDir root(RegressionsDir());
    ASSERT_TRUE(root.exists()) << "no folder " << RegressionsDir().toStdString();
    int inputs = 0;
    for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const TFuzzTarget* target = FindFuzzTarget(folder.toLatin1().constData());
        ASSERT_NE(target, nullptr) << "fuzz/regressions/" << folder.toStdString() << " names no fuzz target";
        QDirIterator it(root.filePath(folder), QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            SCOPED_TRACE(path.toStdString());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            EXPECT_EQ(target->Run(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), 0);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0) << "no inputs under " << RegressionsDir().toStdString();
}

// Each target takes the inputs a fuzzer starts from: nothing, one byte, a text of no format.
TEST(FuzzRegressions, EveryTargetTakesTrivialInputs)
{
    const QByteArray inputs[] = {QByteArray(), QByteArray(1, '\0'), QByteArray("[]{}<>()'\"\r\n=%;")};
    for (const TFuzzTarget& t : FuzzTargets()) {
        SCOPED_TRACE(t.Name);
        for (const QByteArray& in : inputs)
            EXPECT_EQ(t.Run(reinterpret_cast<const uint8_t*>(in.constData()), size_t(in.size())), 0);
    }
}
