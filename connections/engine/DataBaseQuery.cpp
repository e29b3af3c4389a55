/*
 * Runs one SQL text on a connection's native driver and keeps the rows in a client data set that
 * the query creates and deletes. Parameters come from the text lazily: SyncParams rebuilds them
 * only when the text changed since it last parsed. SetParams marks the current text as parsed, so
 * a copied set survives until the text changes. Open and ExecSQL both go through Run, which checks
 * for a cancel, connects when needed and builds the driver parameters. It then either loads rows
 * through a loader using the connection's map rules or executes and records the affected-row
 * count.
 */
#include "connections/engine/DataBaseQuery.h"

#include "connections/engine/DataBaseConnection.h"
#include "platform/db/DataSetLoader.h"

TDataBaseQueryNative::TDataBaseQueryNative(TDataBaseConnection* connection, QObject* AOwner)
    : FDataSet(new TClientDataSet(AOwner))
{
    SetDataBaseConnection(connection);
    if (connection)
        RequiredFields = connection->RequiredFields();
}

TDataBaseQueryNative::~TDataBaseQueryNative()
{
    // Also removes the data set from its owner's children.
    delete FDataSet.data();
}

void TDataBaseQueryNative::SetDataBaseConnection(TDataBaseConnection* value)
{
    // Refuses a connection without a native session, since Run calls straight through
    // GetInternalDataBaseConnection; a null connection is accepted here and Run then raises
    // instead.
    if (value && !value->GetInternalDataBaseConnection())
        throw EInvalidOperation(QStringLiteral("Invalid class typecast"));
    FConnection = value;
}

void TDataBaseQueryNative::SetParams(const TParams& value)
{
    FParams = value;
    // Recording the text now keeps the next SyncParams from rebuilding and discarding the
    // parameters just copied in.
    FParsedText = Text();
    FParamsParsed = true;
}

const QList<TField*>& TDataBaseQueryNative::Fields() const
{
    return FDataSet->FieldList();
}

TDriverOption TDataBaseQueryNative::Driver() const
{
    return FConnection ? FConnection->Driver() : drUnknow;
}

bool TDataBaseQueryNative::Eof() const
{
    // A closed data set counts as ended, so a read loop on a query never opened stops at once.
    return !FDataSet->Active() || FDataSet->Eof();
}

void TDataBaseQueryNative::SyncParams()
{
    // Without ParamCheck, parameters are neither derived from the text nor sent.
    if (!FParamCheck)
        return;
    const QString text = Text();
    if (FParamsParsed && text == FParsedText)
        return;
    // The markers of the new text, keeping what was bound to names that stay.
    TParams fresh;
    for (const QString& name : ParamNames(text)) {
        TParam& p = fresh.AddParam(name);
        // Only type and value carry over by name: text going from ":a :b" to ":b :c" keeps b's
        // binding, adds c as null and drops a.
        if (const TParam* old = FParams.FindParam(name)) {
            p.DataType = old->DataType;
            p.SetValue(old->Value());
        }
    }
    FParams = fresh;
    FParsedText = text;
    FParamsParsed = true;
}

TParams& TDataBaseQueryNative::Params()
{
    SyncParams();
    return FParams;
}

Variant TDataBaseQueryNative::GetFieldValue(const QString& FieldName)
{
    return FieldByName(FieldName)->Value();
}

void TDataBaseQueryNative::SetFieldValue(const QString& FieldName, const Variant& Value)
{
    FieldByName(FieldName)->SetValue(Value);
}

void TDataBaseQueryNative::Close()
{
    FDataSet->Close();
}

void TDataBaseQueryNative::First()
{
    FDataSet->First();
}

void TDataBaseQueryNative::Next()
{
    FDataSet->Next();
}

TField* TDataBaseQueryNative::FieldByName(const QString& FieldName)
{
    return FDataSet->FieldByName(FieldName);
}

namespace {

// Field types outside these groups, ftUnknown included, go as Auto and leave the kind to the
// driver.
TDbParam::TKind KindOf(TFieldType type)
{
    switch (type) {
    case ftDate: return TDbParam::Date;
    case ftTime: return TDbParam::Time;
    case ftDateTime:
    case ftTimeStamp: return TDbParam::DateTime;
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
    case ftGraphic:
    case ftTypedBinary: return TDbParam::Blob;
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo: return TDbParam::Text;
    default: return TDbParam::Auto;
    }
}

} // namespace

void TDataBaseQueryNative::Run(bool open)
{
    if (!FConnection)
        throw EDatabaseError(QStringLiteral("Connection is not assigned"));
    TDbDriver* driver = FConnection->GetInternalDataBaseConnection();
    // After a Cancel nothing more is sent, and no server is waited for to connect first.
    driver->CheckCancelled();
    if (!driver->Connected())
        FConnection->Open();
    // Parameters go to the engine only when the caller bound some (CopyParams also sets
    // AutoPrepare; markers left without a value are then NULL); otherwise the text is sent as it
    // stands, colons and all.
    TDbParams params;
    if (FParamCheck) {
        SyncParams();
        bool bound = false;
        for (int i = 0; i < FParams.Count(); ++i) {
            const TParam& p = FParams[i];
            // Example: two markers, both null and ftUnknown, with AutoPrepare off, leave bound
            // false, so the list is cleared and the text goes unparameterised.
            bound = bound || p.DataType != ftUnknown || !p.IsNull();
            params.append({p.Name, p.Value(), KindOf(p.DataType)});
        }
        if (!bound && !FAutoPrepare)
            params.clear();
    }
    const QString text = Text();
    if (open) {
        FDataSet->Close();
        TDbDataSetLoader loader(*FDataSet, RequiredFields);
        loader.SetMapRules(&FConnection->DataTypeMap());
        driver->Execute(text, params, &loader);
        // An opened query reports zero affected rows; a statement that yields no result set fails,
        // quoting at most 200 characters of its trimmed text.
        FAffectedRows = 0;
        if (!loader.HadResult())
            throw EDatabaseError(QStringLiteral("The statement returned no rows: %1").arg(text.trimmed().left(200)));
    } else {
        // Set before running so a failing statement leaves -1 behind.
        FAffectedRows = -1;
        driver->Execute(text, params, nullptr);
        FAffectedRows = static_cast<int>(driver->AffectedRows());
    }
}

void TDataBaseQueryNative::ExecSQL()
{
    Run(false);
}

void TDataBaseQueryNative::Open()
{
    Run(true);
}
