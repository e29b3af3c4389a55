#pragma once
// The driver tests reach the loopback MariaDB server through the shared test-server helpers.
#include "support/DbTestServer.h"

#include <gtest/gtest.h>

#include <initializer_list>

// The column of a result with that name, or null.
inline const TDbColumn* Col(const TDbColumns& cols, const char* name)
{
    for (const TDbColumn& c : cols)
        if (c.Name == QLatin1String(name))
            return &c;
    return nullptr;
}

// What a driver must report for one column of a result.
struct TColumnExpect {
    const char* name;
    TDbColumnType type;
    int size;
    bool required, key, autoinc;
    const char* origin;
};

// The column is as described.
inline void ExpectColumn(const TDbColumn& c, const TColumnExpect& e)
{
    EXPECT_EQ(c.Type, e.type) << e.name;
    EXPECT_EQ(c.Size, e.size) << e.name;
    EXPECT_EQ(c.Required, e.required) << e.name;
    EXPECT_EQ(c.Key, e.key) << e.name;
    EXPECT_EQ(c.AutoIncrement, e.autoinc) << e.name;
    EXPECT_EQ(c.Origin(), QString::fromLatin1(e.origin)) << e.name;
}

// The result has exactly these columns, each as described; call it in ASSERT_NO_FATAL_FAILURE.
inline void ExpectColumns(const TDbColumns& cols, std::initializer_list<TColumnExpect> expects)
{
    ASSERT_EQ(cols.size(), int(expects.size()));
    for (const TColumnExpect& e : expects) {
        const TDbColumn* c = Col(cols, e.name);
        ASSERT_NE(c, nullptr) << e.name;
        ExpectColumn(*c, e);
    }
}
