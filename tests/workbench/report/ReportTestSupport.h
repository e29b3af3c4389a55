#pragma once
// A program folder of its own, a SQLite connection "Shop" in the registry and a report window
// whose save dialog answers with a chosen file.
#include "workbench/report/FormReport.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class TTestFormReport : public TFormReport {
public:
    using TFormReport::TFormReport;
    QString NextSaveName;  // empty: the dialog is cancelled
    int DialogRuns = 0;

protected:
    bool ExecuteSaveDialog(QString& AFileName) override
    {
        ++DialogRuns;
        if (NextSaveName.isEmpty())
            return false;
        AFileName = NextSaveName;
        return true;
    }
};

class ReportEnvironment : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString Path(const QString& name) const { return FDir.filePath(name); }
    // Runs a statement on the shop database.
    void Exec(const QString& sql);

    QTemporaryDir FDir;
};

// Processes pending events (queued renames and the like).
void ProcessEvents();
