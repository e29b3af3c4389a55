#pragma once
// The statement object of the data-access layer: one SQL text with its parameters, run on one
// connection, either opened as a data set or executed. TDataBaseQuery is the abstract contract;
// TDataBaseQueryNative implements it on a native driver (platform/db) and is what the engines'
// query classes are made of.
#include "connections/registry/Connections.h"
#include "platform/core/Variant.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Params.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class TDataBaseConnection;

class TDataBaseQuery {
public:
    virtual ~TDataBaseQuery() = default;
    TDataBaseQuery(const TDataBaseQuery&) = delete;
    TDataBaseQuery& operator=(const TDataBaseQuery&) = delete;

    // Rows affected by the last ExecSQL: -1 while it runs (and after it failed), 0 for a query
    // that was only opened.
    int AffectedRows() const { return FAffectedRows; }

    virtual void SetAutoPrepare(bool value) = 0;
    virtual void SetDataBaseConnection(TDataBaseConnection* value) = 0;
    virtual void SetParamCheck(bool value) = 0;
    virtual void SetParams(const TParams& value) = 0;   // copies
    virtual void SetSQL(const QStringList& value) = 0;  // copies
    virtual void SetUniDirectional(bool value) = 0;
    virtual bool AutoPrepare() const = 0;
    virtual TDataBaseConnection* DataBaseConnection() const = 0;
    virtual const QList<TField*>& Fields() const = 0;
    virtual TClientDataSet* DataSet() const = 0;
    virtual TDriverOption Driver() const = 0;
    virtual bool Eof() const = 0;
    virtual bool ParamCheck() const = 0;
    virtual int ParamCount() = 0;
    // The query's own parameters (live): with ParamCheck, the ":name" markers of the SQL text.
    virtual TParams& Params() = 0;
    // The query's own SQL lines (live).
    virtual QStringList& SQL() = 0;
    virtual bool UniDirectional() const = 0;
    virtual Variant GetFieldValue(const QString& FieldName) = 0;
    virtual void SetFieldValue(const QString& FieldName, const Variant& Value) = 0;
    virtual void Close() = 0;
    virtual void ExecSQL() = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual void Open() = 0;
    virtual TField* FieldByName(const QString& FieldName) = 0;

protected:
    TDataBaseQuery() = default;
    int FAffectedRows = 0;
};

// A query on a native driver. The rows of an opened query are held in a client data set, which
// is parented to the owner when one is given (freeing the query removes it from the owner).
class TDataBaseQueryNative : public TDataBaseQuery {
public:
    TDataBaseQueryNative(TDataBaseConnection* connection, QObject* AOwner = nullptr);
    ~TDataBaseQueryNative() override;

    void SetAutoPrepare(bool value) override { FAutoPrepare = value; }
    void SetDataBaseConnection(TDataBaseConnection* value) override;
    void SetParamCheck(bool value) override { FParamCheck = value; }
    void SetParams(const TParams& value) override;
    void SetSQL(const QStringList& value) override { FSQL = value; }
    void SetUniDirectional(bool value) override { FUniDirectional = value; }
    bool AutoPrepare() const override { return FAutoPrepare; }
    TDataBaseConnection* DataBaseConnection() const override { return FConnection; }
    const QList<TField*>& Fields() const override;
    TClientDataSet* DataSet() const override { return FDataSet.data(); }
    TDriverOption Driver() const override;
    bool Eof() const override;
    bool ParamCheck() const override { return FParamCheck; }
    int ParamCount() override { return Params().Count(); }
    TParams& Params() override;
    QStringList& SQL() override { return FSQL; }
    bool UniDirectional() const override { return FUniDirectional; }
    Variant GetFieldValue(const QString& FieldName) override;
    void SetFieldValue(const QString& FieldName, const Variant& Value) override;
    void Close() override;
    void ExecSQL() override;
    void First() override;
    void Next() override;
    void Open() override;
    TField* FieldByName(const QString& FieldName) override;

    // Options of the database layer's query that the engines set.
    bool RequiredFields = true;

    // The SQL text as it is sent: the lines joined by CR LF.
    QString Text() const { return FSQL.join(QStringLiteral("\r\n")); }

private:
    void SyncParams();
    void Run(bool open);

    TDataBaseConnection* FConnection = nullptr;
    QPointer<TClientDataSet> FDataSet;
    QStringList FSQL;
    TParams FParams;
    QString FParsedText;
    bool FParamsParsed = false;
    bool FParamCheck = true;
    bool FAutoPrepare = false;
    bool FUniDirectional = false;
};
