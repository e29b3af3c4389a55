// Report templates, their scripts, and the expressions inside memo texts.
#include "fuzz/FuzzTargets.h"

#include "platform/report/Report.h"
#include "platform/report/Script.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace {

QString Text(const uint8_t* data, size_t size) { return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)); }

}  // namespace

int FuzzReportTemplate(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TfrxReport report;
    try {
        report.LoadFromData(bytes);
    } catch (const Exception&) {
        return 0;
    }
    // What was read is saved, and what is saved reads again.
    const QByteArray saved = report.SaveToData();
    TfrxReport again;
    try {
        again.LoadFromData(saved);
    } catch (const Exception&) {
        FuzzExpect(false, "a saved template loads again");
    }
    // It lays out (bands without data sets print their RowCount) or is refused; a script or a
    // layout that would run on is stopped after a while.
    QElapsedTimer clock;
    clock.start();
    report.OnCheckCancel = [&clock] { return clock.elapsed() > 1000; };
    report.OnLog = [](const QString&) {};
    try {
        report.PrepareReport();
    } catch (const Exception&) {
    }
    return 0;
}

int FuzzReportScript(const uint8_t* data, size_t size)
{
    const QString program = Text(data, size);
    TfsScript script;
    try {
        script.SetLines(program);
    } catch (const Exception&) {
        return 0;
    }
    // Loops run as long as the script says; only programs without them are run.
    static const QRegularExpression loops(QStringLiteral("\\b(while|repeat|for)\\b"), QRegularExpression::CaseInsensitiveOption);
    if (program.contains(loops)) return 0;
    try {
        script.Execute();
    } catch (const Exception&) {
    }
    return 0;
}

int FuzzReportExpression(const uint8_t* data, size_t size)
{
    static TfsScript* script = new TfsScript;
    try {
        script->Evaluate(Text(data, size));
    } catch (const Exception&) {
    }
    return 0;
}
