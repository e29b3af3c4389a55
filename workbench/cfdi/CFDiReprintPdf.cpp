/*
 * Renders a stamped CFDI's PDF again and stores it in its CFDiFile row. ReprintPdf uses inner
 * joins to find the file row together with its register's store and workstation, first in
 * CFDiDocument and then in CFDiOnAccountPayment. It picks the Report template of that store,
 * workstation and report type, renders into a memory buffer on the user-interface thread, and
 * writes the bytes with the update time and the tool user. WhyNotPrintable runs only after both
 * inner joins found nothing, and tells which part was missing.
 */
#include "workbench/cfdi/CFDiReprintPdf.h"

#include "common/util/Util.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/report/FormReport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QThread>


// Uses left joins on the same tables, so a row whose CFDiFile or Register is missing still comes
// back, with an empty FileRow or RegisterRow.
QString TCFDiReprintPdf::WhyNotPrintable(const QString& AUUID)
{
    // A document that is there but cannot be printed is told apart from one that is not there.
    TDataBaseConnection& cnn = Connection();
    for (const QString& table : {QStringLiteral("CFDiDocument"), QStringLiteral("CFDiOnAccountPayment")}) {
        TClientDataSet row;
        row.SetData(cnn.Select(QStringList{QStringLiteral("SELECT C.UUID, C.CFDiFileID, C.RegisterID, F.ID AS FileRow, R.ID AS RegisterRow"),
                                           QStringLiteral("FROM ") + table + QStringLiteral(" C"),
                                           QStringLiteral("LEFT JOIN CFDiFile F ON F.ID=C.CFDiFileID"),
                                           QStringLiteral("LEFT JOIN Register R ON R.ID=C.RegisterID"), QStringLiteral("WHERE C.UUID={0:s}")},
                               {Variant(AUUID)}));
        // A UUID absent from CFDiDocument falls through to the payment table, in the same order
        // ReprintPdf looks.
        if (row.IsEmpty())
            continue;
        row.First();
        const QString uuid = row.FieldByName(QStringLiteral("UUID"))->AsString();
        const int fileID = TUtil::VarToInt(row.FieldByName(QStringLiteral("CFDiFileID"))->Value());
        // When FileRow gives 0, no file row matched: a CFDiFileID of 0 means the row names no
        // file, and any other value names a file row that is gone.
        if (TUtil::VarToInt(row.FieldByName(QStringLiteral("FileRow"))->Value()) == 0)
            return fileID == 0 ? QStringLiteral("The %1 %2 has no stamped file: it names no CFDiFile row").arg(table, uuid)
                               : QStringLiteral("The %1 %2 has no stamped file: its CFDiFile row %3 does not exist").arg(table, uuid).arg(fileID);
        // Reached with a file row present: the caller's inner join found nothing, so the Register
        // row is the part that is missing.
        return QStringLiteral("The %1 %2 cannot be printed: its Register row %3 does not exist, so its store and workstation (and their "
                              "template) are unknown")
            .arg(table, uuid)
            .arg(TUtil::VarToInt(row.FieldByName(QStringLiteral("RegisterID"))->Value()));
    }
    return QStringLiteral("UUID not found");
}

void TCFDiReprintPdf::ReprintPdf(const QString& AUUID)
{
    TDataBaseConnection& cnn = Connection();
    // Both tables are read the same way; the inner joins return no row unless the document has
    // both its file row and its register row.
    const auto fileOf = [&](const QString& ATable) {
        auto row = std::make_unique<TClientDataSet>();
        row->SetData(cnn.Select(QStringList{QStringLiteral("SELECT F.*, R.StoreID, R.Workstation"), QStringLiteral("FROM ") + ATable + QStringLiteral(" C"),
                                            QStringLiteral("INNER JOIN CFDiFile F ON F.ID=C.CFDiFileID"),
                                            QStringLiteral("INNER JOIN Register R ON R.ID=C.RegisterID"), QStringLiteral("WHERE C.UUID={0:s}")},
                                {Variant(AUUID)}));
        return row;
    };
    QString documentUUID = AUUID;
    QString paymentUUID;
    int reportType = CFDiDocumentReportType;
    std::unique_ptr<TClientDataSet> file = fileOf(QStringLiteral("CFDiDocument"));
    // A payment CFDI is rendered by its payment UUID with an empty document UUID, so the render
    // gets exactly one of the two.
    if (file->IsEmpty()) {
        file = fileOf(QStringLiteral("CFDiOnAccountPayment"));
        documentUUID.clear();
        paymentUUID = AUUID;
        reportType = CFDiPaymentReportType;
    }
    if (file->IsEmpty())
        throw Exception(WhyNotPrintable(AUUID));
    file->First();
    // A file row whose XML holds only blanks counts as unstamped, so no PDF is rendered from it.
    if (file->FieldByName(QStringLiteral("XML"))->AsString().trimmed().isEmpty())
        throw Exception(QStringLiteral("The %1 %2 has no stamped file: its CFDiFile row %3 holds no XML")
                            .arg(reportType == CFDiDocumentReportType ? QStringLiteral("CFDiDocument") : QStringLiteral("CFDiOnAccountPayment"), AUUID)
                            .arg(file->FieldByName(QStringLiteral("ID"))->AsInteger()));
    const Variant storeID = file->FieldByName(QStringLiteral("StoreID"))->Value();
    const Variant workstation = file->FieldByName(QStringLiteral("Workstation"))->Value();

    TClientDataSet report;
    // StoreID and Workstation come from the document's register row, so the template follows where
    // the document was issued; the first matching report is used.
    report.SetData(cnn.Select(QStringLiteral("SELECT * FROM Report WHERE StoreID={0} AND Workstation={1:s} AND ReportTypeID={2}"),
                              {storeID, workstation, Variant(reportType)}));
    if (report.IsEmpty())
        throw Exception(FormatParams(QStringLiteral("No hay reporte configurado para la generación del pdf: StoreID={0}, Workstation={1}"),
                                     {storeID, workstation}));
    report.First();

    AddLog(QStringLiteral("Generando pdf..."));
    QBuffer templ;
    templ.setData(report.FieldByName(QStringLiteral("Template"))->AsBytes());
    templ.open(QIODevice::ReadOnly);
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    const QString connectionName = cnn.Name();
    // The render writes the PDF into the in-memory buffer, and it gets the connection by name so
    // it opens that connection itself.
    RunOnUserInterfaceThread([&] { TFormReport::RenderPDF(connectionName, &templ, documentUUID, paymentUUID, &pdf); });

    // The row is written only after the render returned, with the buffer's bytes, the current time
    // and the tool's user ID.
    UpdateCFDiRow(cnn, QStringLiteral("CFDiFile"), file->FieldByName(QStringLiteral("ID"))->AsInteger(),
                  {{ftDateTime, QStringLiteral("LastUpdate"), Variant(Now())},
                   {ftInteger, QStringLiteral("LastUpdateUserID"), Variant(CFDiToolUserID)},
                   {ftBlob, QStringLiteral("PDF"), Variant(pdf.data())}});
    AddLog(QStringLiteral("[OK] CFDi PDF Saved"));
}
