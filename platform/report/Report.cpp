/*
 * Holds a report template as a document tree of nodes with string properties, reads and changes
 * it, and keeps the state that preparing it leaves behind. Clear builds a default template;
 * LoadFromData replaces it only after checking the root class. Both empty the prepared pages,
 * variable values, logged keys and left-out messages. Data sets are registered by pointer and
 * found by user name, then by component name. Log records every message and passes it on to OnLog
 * or the debug output; LogOnce drops repeats by key.
 */
#include "platform/report/Report.h"

#include <QBuffer>
#include <QDebug>

Variant TfrxUserDataSet::Value(const QString& field) const
{
    // Fields match case-insensitively. A known field with the row outside the rows gives Null, and
    // so does a row shorter than the field list. An unknown field throws even when there are no
    // rows.
    for (int i = 0; i < FFields.size(); ++i)
        if (FFields[i].compare(field, Qt::CaseInsensitive) == 0) {
            if (FRow < 0 || FRow >= FRows.size()) return Variant::Null();
            return FRows[FRow].value(i, Variant::Null());
        }
    throw EfrxError(QStringLiteral("Unknown field \"%1\" in data set \"%2\"").arg(field, FUserName));
}

TfrxReport::TfrxReport() : FScript(std::make_unique<TfsScript>())
{
    // The constructor goes through Clear, so a new report starts with the default template.
    Clear();
}

TfrxReport::~TfrxReport() = default;

void TfrxReport::Clear()
{
    // Reset discards the previous tree and returns the new root; all properties are stored as
    // strings, as in a loaded template.
    TfrxNode* root = FDoc.Reset(QStringLiteral("TfrxReport"));
    root->SetProp(QStringLiteral("Version"), QStringLiteral("6.0"));
    root->SetProp(QStringLiteral("DotMatrixReport"), QStringLiteral("False"));
    root->SetProp(QStringLiteral("PreviewOptions.Buttons"), QStringLiteral("4095"));
    root->SetProp(QStringLiteral("ScriptLanguage"), QStringLiteral("PascalScript"));
    root->SetProp(QStringLiteral("ScriptText.Text"), QStringLiteral("begin\r\n\r\nend."));
    TfrxNode* data = root->AddElement(QStringLiteral("TfrxDataPage"));
    data->SetProp(QStringLiteral("Name"), QStringLiteral("Data"));
    data->SetProp(QStringLiteral("Height"), QStringLiteral("1000"));
    data->SetProp(QStringLiteral("Width"), QStringLiteral("1000"));
    TfrxNode* page = root->AddElement(QStringLiteral("TfrxReportPage"));
    page->SetProp(QStringLiteral("Name"), QStringLiteral("Page1"));
    page->SetProp(QStringLiteral("PaperWidth"), QStringLiteral("72"));
    page->SetProp(QStringLiteral("PaperHeight"), QStringLiteral("3003"));
    page->SetProp(QStringLiteral("PaperSize"), QStringLiteral("256"));
    page->SetProp(QStringLiteral("LeftMargin"), QStringLiteral("10"));
    page->SetProp(QStringLiteral("RightMargin"), QStringLiteral("10"));
    page->SetProp(QStringLiteral("TopMargin"), QStringLiteral("10"));
    page->SetProp(QStringLiteral("BottomMargin"), QStringLiteral("10"));
    // Prepared output and logs of any earlier template are dropped along with it.
    FPages.clear();
    FVariableValues.clear();
    FLogged.clear();
    FLeftOut.clear();
    FModified = false;
}

void TfrxReport::LoadFromData(const QByteArray& data)
{
    TfrxDocument doc;
    doc.LoadFromData(data);
    // The root class is checked on a separate document. A template with another root throws before
    // FDoc is replaced, leaving the current template untouched.
    if (doc.Root()->ClassName().compare(QLatin1String("TfrxReport"), Qt::CaseInsensitive) != 0)
        throw EfrxLoadError(QStringLiteral("Invalid report template: the root element is \"%1\", not \"TfrxReport\"").arg(doc.Root()->ClassName()));
    FDoc = std::move(doc);
    FPages.clear();
    FVariableValues.clear();
    FLogged.clear();
    FLeftOut.clear();
    FModified = false;
}

void TfrxReport::LoadFromStream(QIODevice* stream) { LoadFromData(stream->readAll()); }

void TfrxReport::LoadFromFile(const QString& fileName)
{
    TfrxDocument probe;
    // The file goes through a probe document and back to bytes, so file loads pass the same root
    // check as data loads.
    probe.LoadFromFile(fileName);
    LoadFromData(probe.SaveToData());
}

QByteArray TfrxReport::SaveToData() const { return FDoc.SaveToData(); }
void TfrxReport::SaveToStream(QIODevice* stream) const { FDoc.SaveToStream(stream); }
void TfrxReport::SaveToFile(const QString& fileName) const { FDoc.SaveToFile(fileName); }

QList<TfrxNode*> TfrxReport::Pages() const { return Root()->Elements(QStringLiteral("TfrxReportPage")); }

// A template without the property reads as PascalScript.
QString TfrxReport::ScriptLanguage() const { return Root()->Prop(QStringLiteral("ScriptLanguage"), QStringLiteral("PascalScript")); }

QString TfrxReport::ScriptText() const { return Root()->Prop(QStringLiteral("ScriptText.Text")); }

void TfrxReport::SetScriptText(const QString& text)
{
    Root()->SetProp(QStringLiteral("ScriptText.Text"), text);
    FModified = true;
}

bool TfrxReport::DoublePass() const { return Root()->PropBool(QStringLiteral("EngineOptions.DoublePass"), false); }

QList<QPair<QString, QString>> TfrxReport::Variables() const
{
    QList<QPair<QString, QString>> r;
    if (TfrxNode* vars = Root()->FirstElement(QStringLiteral("Variables")))
        for (TfrxNode* item : vars->Elements()) {
            const QString name = item->Prop(QStringLiteral("Name"));
            // Names with a leading blank are categories.
            if (name.isEmpty() || name.startsWith(QLatin1Char(' '))) continue;
            r.append({name, item->Prop(QStringLiteral("Value"))});
        }
    return r;
}

void TfrxReport::SetVariable(const QString& name, const Variant& value)
{
    for (auto it = FVariableValues.begin(); it != FVariableValues.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            *it = value;
            return;
        }
    FVariableValues.insert(name, value);
}

QStringList TfrxReport::TemplateDataSets() const
{
    QStringList r;
    if (TfrxNode* ds = Root()->FirstElement(QStringLiteral("Datasets")))
        for (TfrxNode* item : ds->Elements()) r.append(item->Prop(QStringLiteral("DataSetName"), item->Prop(QStringLiteral("DataSet"))));
    return r;
}

void TfrxReport::AddDataSet(TfrxDataSource* dataSet)
{
    // Null pointers and sets already in the list are ignored.
    if (dataSet && !FDataSets.contains(dataSet)) FDataSets.append(dataSet);
}

void TfrxReport::RemoveDataSet(TfrxDataSource* dataSet) { FDataSets.removeAll(dataSet); }

TfrxDataSource* TfrxReport::FindDataSet(const QString& name) const
{
    // All sets are searched by user name before any by component name. An empty component name
    // never matches.
    const QString n = name.trimmed();
    for (TfrxDataSource* ds : FDataSets)
        if (ds->UserName().compare(n, Qt::CaseInsensitive) == 0) return ds;
    for (TfrxDataSource* ds : FDataSets)
        if (!ds->ComponentName().isEmpty() && ds->ComponentName().compare(n, Qt::CaseInsensitive) == 0) return ds;
    return nullptr;
}

void TfrxReport::Log(const QString& message)
{
    // Every message is kept until the next Clear or load, whether or not OnLog is set.
    FLeftOut.append(message);
    if (OnLog) OnLog(message);
    else qWarning().noquote() << "report:" << message;
}

void TfrxReport::LogOnce(const QString& key, const QString& message)
{
    // A key logs once until the next Clear or load empties the set.
    if (FLogged.contains(key)) return;
    FLogged.insert(key);
    Log(message);
}
