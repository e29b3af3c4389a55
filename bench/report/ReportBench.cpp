// Times the preparation and the PDF export of a master-data report over a generated data set.
#include "platform/core/Format.h"
#include "platform/report/Report.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    // Without a display the offscreen platform is used, but a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine needs QtGui only.
    QGuiApplication app(argc, argv);
    PinNumericLocale();
    // The first argument sets the row count, with a floor of 1, so a non-numeric argument (atoi
    // gives 0) still runs one row. The default is 2000.
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    // The script bolds Amount when Qty exceeds 5, and the summary totals Amount over the master
    // band. The column header reprints on each page, and the footer shows the total page count.
    const QByteArray layout = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="procedure MDOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  if &lt;Items.&quot;Qty&quot;&gt; &gt; 5 then Amount.Font.Style := [fsBold];&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.">
  <TfrxReportPage Name="Page1" PaperWidth="215.9" PaperHeight="279.4" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxPageHeader Name="PH" Height="24" Top="0" Width="740"><TfrxMemoView Name="Title" Width="740" Height="22" Font.Size="12" Font.Style="1" Text="Ventas del periodo"/></TfrxPageHeader>
    <TfrxHeader Name="H" Height="20" Top="30" Width="740" ReprintOnNewPage="True"><TfrxMemoView Name="C1" Width="80" Height="20" Frame.Typ="15" Text="Linea"/><TfrxMemoView Name="C2" Left="80" Width="460" Height="20" Frame.Typ="15" Text="Descripcion"/><TfrxMemoView Name="C3" Left="540" Width="200" Height="20" Frame.Typ="15" HAlign="haRight" Text="Importe"/></TfrxHeader>
    <TfrxMasterData Name="MD" Height="18" Top="60" Width="740" DataSetName="Items" OnBeforePrint="MDOnBeforePrint" Stretched="True">
      <TfrxMemoView Name="Line" Width="80" Height="18" HAlign="haRight" Text="[Line#]"/>
      <TfrxMemoView Name="Desc" Left="80" Width="460" Height="18" StretchMode="smActualHeight" Text="[Items.&quot;Description&quot;]"/>
      <TfrxMemoView Name="Amount" Left="540" Width="200" Height="18" HAlign="haRight" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="#,##0.00" Text="[Items.&quot;Amount&quot;]"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="RS" Height="24" Top="100" Width="740"><TfrxMemoView Name="Total" Left="340" Width="400" Height="20" HAlign="haRight" Text="Total: [FormatFloat('#,##0.00', SUM(&lt;Items.&quot;Amount&quot;&gt;, MD))]"/></TfrxReportSummary>
    <TfrxPageFooter Name="PF" Height="20" Top="140" Width="740"><TfrxMemoView Name="Pg" Left="440" Width="300" Height="18" HAlign="haRight" Text="Pagina [Page#] de [TotalPages#]"/></TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>)";
    // The column order matches the order of the values each AppendRow gives.
    TfrxUserDataSet items(QStringLiteral("Items"), {"Description", "Qty", "Amount"});
    // Qty is i % 10, so four rows in ten (Qty 6 to 9) go bold. Amount grows by 0.25 per row, so i
    // = 3 gives 100.75.
    for (int i = 0; i < rows; ++i)
        items.AppendRow({Variant(QStringLiteral("Articulo numero %1 de la lista de precios vigente").arg(i + 1)), Variant(i % 10),
                         Variant(100.0 + i * 0.25)});
    TfrxReport report;
    report.LoadFromData(layout);
    // The layout refers to this data set by its name Items, both in DataSetName and in its
    // expressions.
    report.AddDataSet(&items);
    QElapsedTimer t;
    t.start();
    report.PrepareReport();
    const qint64 prepareMs = t.elapsed();
    // restart separates the export time from the preparation time; the printed total is their sum.
    t.restart();
    const QByteArray pdf = report.ExportToPDF();
    const qint64 pdfMs = t.elapsed();
    std::printf("rows=%d pages=%d prepare=%lld ms (two passes) pdf=%lld ms total=%lld ms pdf-size=%lld bytes\n", rows,
                report.PreparedPageCount(), static_cast<long long>(prepareMs), static_cast<long long>(pdfMs),
                static_cast<long long>(prepareMs + pdfMs), static_cast<long long>(pdf.size()));
    return 0;
}
