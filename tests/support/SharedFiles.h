#pragma once
// Tests that need the team's shared folder beside the checkout (the SAT's schemas and
// transformations built into the program, the fixtures in ../shared/fixtures) skip with a message
// in a clone that has none, instead of failing.
#include "platform/core/Resources.h"

#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#define QTV_REQUIRE_SHARED_FIXTURES()                                                                     \
    do {                                                                                                  \
        if (!QFileInfo(QStringLiteral(QTV_SHARED_FIXTURES_DIR)).isDir())                                  \
            GTEST_SKIP() << "The shared fixtures are not there (" QTV_SHARED_FIXTURES_DIR "): see README.md"; \
    } while (0)

#define QTV_REQUIRE_SAT_RESOURCES()                                                                       \
    do {                                                                                                  \
        if (!TResources::SatBuiltIn())                                                                    \
            GTEST_SKIP() << "The SAT's schemas and transformations were not built in: see README.md";     \
    } while (0)
