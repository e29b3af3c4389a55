#pragma once
// Tests that need the team's shared folder beside the checkout (the SAT's schemas and
// transformations built into the program, the fixtures in ../shared/fixtures) skip with a message
// in a clone that has none, instead of failing. Every reader of the shared fixtures finds them
// through SharedFixturesDir(), so that pointing QTV_TEST_SHARED_FIXTURES at another folder (an
// empty one, as scripts/test does to check these skips) moves every reader at once.
#include "platform/core/Resources.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

// The shared fixtures folder: QTV_TEST_SHARED_FIXTURES when set, else the build's
// QTV_SHARED_DIR/fixtures.
inline QString SharedFixturesDir()
{
    const QString chosen = qEnvironmentVariable("QTV_TEST_SHARED_FIXTURES");
    return chosen.isEmpty() ? QStringLiteral(QTV_SHARED_FIXTURES_DIR) : chosen;
}

// A file of the shared fixtures by its path inside them ("certs/EKU9003173C9.cer").
inline QString SharedFixturePath(const QString& relative)
{
    return QDir(SharedFixturesDir()).filePath(relative);
}

// A file of the SAT's tree the build embedded, by its path below sitio_internet/
// ("cfd/3/cfdv33.xsd"): the very files the program carries, for the oracles (xsltproc, xmllint).
// Tests that read them check QTV_REQUIRE_SAT_RESOURCES first.
inline QString SatSourcePath(const QString& relative)
{
    return QStringLiteral(QTV_SAT_DIR "/www.sat.gob.mx/sitio_internet/") + relative;
}

// Whether the shared fixtures are there: a folder that holds something.
inline bool SharedFixturesPresent()
{
    const QDir dir(SharedFixturesDir());
    return dir.exists() && !dir.isEmpty();
}

#define QTV_REQUIRE_SHARED_FIXTURES()                                                                      \
    do {                                                                                                   \
        if (!SharedFixturesPresent())                                                                      \
            GTEST_SKIP() << "The shared fixtures are not there (" << SharedFixturesDir().toStdString()     \
                         << "): see README.md";                                                            \
    } while (0)

#define QTV_REQUIRE_SAT_RESOURCES()                                                                       \
    do {                                                                                                  \
        if (!TResources::SatBuiltIn())                                                                    \
            GTEST_SKIP() << "The SAT's schemas and transformations were not built in: see README.md";     \
    } while (0)
