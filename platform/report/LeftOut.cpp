#include "platform/report/LeftOut.h"

#include "platform/report/Report.h"

#include <QMap>

namespace {

// A template property that changes what prints, and when its value asks for something.
struct TNotApplied {
    const char* Name;
    enum TTest { ttTrue, ttFalse, ttText, ttAboveOne, ttNonZero, ttNot } Test;
    const char* Usual = "";  // ttNot: the value that asks for nothing
};

// Properties the format defines whose effect this engine does not draw. A property an item class
// reads (its property table has it) is applied, whatever this list says.
const TNotApplied kNotApplied[] = {
    {"KeepTogether", TNotApplied::ttTrue},      {"KeepChild", TNotApplied::ttTrue},
    {"KeepHeader", TNotApplied::ttTrue},        {"KeepFooter", TNotApplied::ttTrue},
    {"FooterAfterEach", TNotApplied::ttTrue},   {"ResetPageNumbers", TNotApplied::ttTrue},
    {"Columns", TNotApplied::ttAboveOne},       {"MirrorMargins", TNotApplied::ttTrue},
    {"EndlessHeight", TNotApplied::ttTrue},     {"EndlessWidth", TNotApplied::ttTrue},
    {"PrintOnLastPage", TNotApplied::ttFalse},  {"Printable", TNotApplied::ttFalse},
    {"Highlight.Condition", TNotApplied::ttText},
    {"SuppressRepeated", TNotApplied::ttTrue},  {"Duplicates", TNotApplied::ttNot, "dmShow"},
    {"Underlines", TNotApplied::ttTrue},        {"CharSpacing", TNotApplied::ttNonZero},
    {"ParagraphGap", TNotApplied::ttNonZero},   {"AutoWidth", TNotApplied::ttTrue},
    {"Frame.Style", TNotApplied::ttNot, "fsSolid"}, {"Frame.DropShadow", TNotApplied::ttTrue},
    {"FillType", TNotApplied::ttNot, "ftBrush"},
};

bool AsksForSomething(const TNotApplied& p, const QString& value)
{
    const QString v = value.trimmed();
    bool ok = false;
    switch (p.Test) {
    case TNotApplied::ttTrue: return v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    case TNotApplied::ttFalse: return v.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0;
    case TNotApplied::ttText: return !v.isEmpty();
    case TNotApplied::ttAboveOne: {
        const double d = QString(v).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        return ok && d > 1;
    }
    case TNotApplied::ttNonZero: {
        const double d = QString(v).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        return ok && d != 0;
    }
    case TNotApplied::ttNot: return !v.isEmpty() && v.compare(QLatin1String(p.Usual), Qt::CaseInsensitive) != 0;
    }
    return false;
}

}  // namespace

QString frxObjectTitle(const TfrxComponent& item)
{
    return item.Name.isEmpty() ? item.ClassName() : QStringLiteral("%1 (%2)").arg(item.Name, item.ClassName());
}

void frxLogPropertiesNotApplied(TfrxReport& report, TfrxComponent& tree)
{
    QMap<QString, QStringList> found;  // property name -> objects, in template order
    QStringList order;
    tree.ForEach([&](TfrxComponent* item) {
        // Objects of classes the engine does not know are told as a whole.
        if (!item->Node() || dynamic_cast<TfrxUnknownComponent*>(item) || dynamic_cast<TfrxUnknownView*>(item)) return;
        for (const auto& a : item->Node()->Attributes())
            for (const TNotApplied& p : kNotApplied) {
                if (a.first.compare(QLatin1String(p.Name), Qt::CaseInsensitive) != 0) continue;
                if (item->Props().Find(a.first) || !AsksForSomething(p, a.second)) break;
                const QString name = QString::fromLatin1(p.Name);
                if (!found.contains(name)) order << name;
                found[name] << frxObjectTitle(*item);
                break;
            }
    });
    for (const QString& name : std::as_const(order))
        report.LogOnce(QStringLiteral("property:") + name,
                       QStringLiteral("%1 is not applied by this engine (kept in the template): %2").arg(name, found[name].join(QStringLiteral(", "))));
}
