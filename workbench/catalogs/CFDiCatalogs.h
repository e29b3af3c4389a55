#pragma once
// The SAT's CFDI catalog workbook merged into the catalogs seed file ("CFDiCatalogs.xml" in
// "Data", the seed format the install loads): each catalog sheet's rows whose code the file does
// not hold yet become new "row" elements with the next free ID and a new UUID; rows already in the
// file are never changed or removed. The eight catalogs (TCFDiCatalog and its subclasses) run in a
// fixed order on one document and one workbook; each holds its rows meanwhile in a client data set.
#include "common/xml/Xml.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/sheet/Sheet.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

// Progress of a run: (text, position, maximum). Called on the thread that runs the update.
using TProgressNotify = std::function<void(const QString& AText, int APosition, int AMax)>;

// Sends progress messages at most once a second, except those that close a phase.
class TProgressThrottle {
public:
    explicit TProgressThrottle(TProgressNotify ANotify) : FNotify(std::move(ANotify)) {}
    void Send(const QString& AText, int APosition, int AMax, bool AAlways = false);
    // Defers building the text until a message is due.
    bool Due() const;

private:
    TProgressNotify FNotify;
    qint64 FLastMs = -1;
};

class TCFDiCatalog {
public:
    TCFDiCatalog(TXmlObject* AXmlFile, const TWorkbook* AXlsFile, TProgressNotify AProgressNotify);
    virtual ~TCFDiCatalog();
    TCFDiCatalog(const TCFDiCatalog&) = delete;
    TCFDiCatalog& operator=(const TCFDiCatalog&) = delete;

    // Merges the catalog's sheet into the document. The caller has loaded both.
    void Process();

    TClientDataSet* DataSet() const { return FDataSet.get(); }
    virtual QString GetWorkSheetName() const = 0;
    virtual QString GetTableName() const = 0;
    // The sheet's first data row (from 0) in the edition the catalog was written for.
    virtual int GetFirstRow() const = 0;

protected:
    virtual void DefineFields();
    virtual void AfterImport() {}
    virtual void BeforeImport();
    // Adds the row unless its code is there already (in the file or earlier in the sheet).
    virtual void ImportRow(int ARow);
    virtual void CreateIndex();
    // The text of the heading above the code column, which finds the first data row.
    virtual QString GetHeadingText() const { return GetWorkSheetName(); }
    // The code of a row: the cell's text, or its displayed text for codes kept as formatted
    // numbers ("001").
    virtual QString ReadCode(int ARow) const { return CellText(ARow, 0); }
    // The catalog's own fields of a new record, from the row.
    virtual void ReadFields(int ARow) = 0;

    // Cell reading, by zero-based row and column.
    QString CellText(int ARow, int ACol) const;
    QString CellFormattedText(int ARow, int ACol) const;
    // The cell's number (a text is read as a number); Null for an empty cell.
    Variant CellNumber(int ARow, int ACol) const;
    // The cell as a time of day: a number's fraction of a day, a text in the system's time format,
    // midnight for anything else.
    TDateTime CellTime(int ARow, int ACol) const;
    // 0 when the text is exactly "No", else 1 (also for an empty cell).
    int CellYesNo(int ARow, int ACol) const;
    void SetText(const char* AFieldName, const QString& AValue);

    TXmlObject* FXmlFile;
    const TWorkbook* FXlsFile;
    const TSheet* FWorkSheet = nullptr;
    TProgressThrottle FProgress;
    std::unique_ptr<TClientDataSet> FDataSet;
    int FNewID = 1;
    QString FQueryStringLoadRows;
    // The codes in the file and those added in this run.
    QSet<QString> FCodes;

private:
    const TSheet* FindWorkSheet() const;
    int FirstDataRow() const;
    TXmlNode CatalogElement();
    void LoadRows(const TXmlNode& ACatalog);
    void ImportRows();
    void WriteRows(const TXmlNode& ACatalog);
};

class TCFDiConcept : public TCFDiCatalog {
public:
    using TCFDiCatalog::TCFDiCatalog;
    QString GetWorkSheetName() const override { return QStringLiteral("c_UsoCFDI"); }
    QString GetTableName() const override { return QStringLiteral("CFDiConcept"); }
    int GetFirstRow() const override { return 6; }

protected:
    void DefineFields() override;
    void ReadFields(int ARow) override;
};

class TCFDiCurrency : public TCFDiCatalog {
public:
    using TCFDiCatalog::TCFDiCatalog;
    QString GetWorkSheetName() const override { return QStringLiteral("c_Moneda"); }
    QString GetTableName() const override { return QStringLiteral("CFDiCurrency"); }
    int GetFirstRow() const override { return 5; }

protected:
    void DefineFields() override;
    void ReadFields(int ARow) override;
};

class TCFDiItem : public TCFDiCatalog {
public:
    using TCFDiCatalog::TCFDiCatalog;
    QString GetWorkSheetName() const override { return QStringLiteral("c_ClaveProdServ"); }
    QString GetTableName() const override { return QStringLiteral("CFDiItem"); }
    int GetFirstRow() const override { return 5; }

protected:
    void DefineFields() override;
    void ReadFields(int ARow) override;
    // New codes get the group codes (ending in 00, 0000, 000000) above them as parents.
    void AfterImport() override;
};

class TCFDiUnit : public TCFDiCatalog {
public:
    using TCFDiCatalog::TCFDiCatalog;
    QString GetWorkSheetName() const override { return QStringLiteral("c_ClaveUnidad"); }
    QString GetTableName() const override { return QStringLiteral("CFDiUnit"); }
    int GetFirstRow() const override { return 6; }

protected:
    void DefineFields() override;
    void ReadFields(int ARow) override;
};

class TCFDiTax : public TCFDiCatalog {
public:
    using TCFDiCatalog::TCFDiCatalog;
    QString GetWorkSheetName() const override { return QStringLiteral("c_Impuesto"); }
    QString GetTableName() const override { return QStringLiteral("CFDiTax"); }
    int GetFirstRow() const override { return 5; }

protected:
    void DefineFields() override;
    QString ReadCode(int ARow) const override { return CellFormattedText(ARow, 0); }
    void ReadFields(int ARow) override;
};

class TCFDiTaxRegime : public TCFDiCatalog {
public:
    using TCFDiCatalog::TCFDiCatalog;
    QString GetWorkSheetName() const override { return QStringLiteral("c_RegimenFiscal"); }
    QString GetTableName() const override { return QStringLiteral("CFDiTaxRegime"); }
    int GetFirstRow() const override { return 6; }

protected:
    void DefineFields() override;
    void ReadFields(int ARow) override;
};

class TCFDiTenderType : public TCFDiCatalog {
public:
    using TCFDiCatalog::TCFDiCatalog;
    QString GetWorkSheetName() const override { return QStringLiteral("c_FormaPago"); }
    QString GetTableName() const override { return QStringLiteral("CFDiTenderType"); }
    int GetFirstRow() const override { return 6; }

protected:
    void DefineFields() override;
    QString ReadCode(int ARow) const override { return CellFormattedText(ARow, 0); }
    void ReadFields(int ARow) override;
};

// The postal codes come in two sheets of one table: each instance loads the rows of both (so the
// second continues the first's IDs and skips the first's codes) and adds to its own sheet's element.
class TCFDiZipcode : public TCFDiCatalog {
public:
    TCFDiZipcode(const QString& AWorkSheetName, TXmlObject* AXmlFile, const TWorkbook* AXlsFile,
                 TProgressNotify AProgressNotify);
    QString GetWorkSheetName() const override { return FWorkSheetName; }
    QString GetTableName() const override { return QStringLiteral("CFDiZipCode"); }
    int GetFirstRow() const override { return 7; }

protected:
    void DefineFields() override;
    QString GetHeadingText() const override { return QStringLiteral("c_CodigoPostal"); }
    void ReadFields(int ARow) override;

private:
    QString FWorkSheetName;
};

// The whole update, on the calling thread: loads the target (a new document when the file does
// not exist), reads the workbook, merges the catalogs in order and writes the target through a
// temporary file in its folder, renamed over it; any failure leaves the target as it was. One run
// at a time holds the target (a lock file beside it); another is refused. Raises Exception with
// the message for the user.
void UpdateCFDiCatalogs(const QString& ASourceFile, const QString& ATargetFile, const TProgressNotify& AProgress);

// The catalog sheet names in processing order.
QStringList CFDiCatalogSheetNames();
