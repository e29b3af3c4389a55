// The template file: the report engine's layout document with the workbench's own section
// (identifier, data sets with their SQL texts and field definitions) as the root's last child.
#include "common/datasets/DataSets.h"
#include "common/vcl/UtilVcl.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/Exception.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/report/DataSetItem.h"
#include "workbench/report/FormReport.h"

#include <QBuffer>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QSaveFile>

namespace {

// The byte-order mark a template may start with; the XML library writes none.
const QByteArray kUtf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");

// A data set that never ran has no packet; its definition is then an empty one.
const char* const kEmptyPacket =
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS/><PARAMS/></METADATA><ROWDATA/></DATAPACKET>";

QString ToCrLf(QString AText)
{
    AText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    AText.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return AText;
}

// The XML library hands every line end back as LF: a file written with CR LF gets them again.
QByteArray WithLineBreak(const QByteArray& ABytes, const QString& ALineBreak)
{
    if (ALineBreak != QLatin1String("\r\n") || !ABytes.contains('\n'))
        return ABytes;
    QByteArray out;
    out.reserve(ABytes.size() + ABytes.size() / 32);
    for (qsizetype i = 0; i < ABytes.size(); ++i) {
        if (ABytes[i] == '\n' && (i == 0 || ABytes[i - 1] != '\r'))
            out.append('\r');
        out.append(ABytes[i]);
    }
    return out;
}

// The XML library writes a declaration of its own: the file's goes in its place.
QByteArray WithDeclaration(QByteArray ABytes, const QString& ADeclaration)
{
    const qsizetype end = ABytes.startsWith("<?xml") ? ABytes.indexOf("?>") : -1;
    if (end > 0 && !ADeclaration.isEmpty())
        ABytes.replace(0, end + 2, QByteArray("<?xml ") + ADeclaration.toUtf8() + "?>");
    return ABytes;
}

// The template as its layout was read: the layout's declaration and line ends, so that an
// unchanged template saves as it was.
QByteArray InLayoutForm(const QByteArray& ABytes, const TfrxDocument& ALayout)
{
    const TfrxNode* first = ALayout.Document()->ChildCount() > 0 ? ALayout.Document()->Child(0) : nullptr;
    const bool declared = first && first->Kind() == TfrxNode::nkProcessingInstruction && first->Name() == QLatin1String("xml");
    const QByteArray shaped = WithLineBreak(WithDeclaration(ABytes, declared ? first->Data() : QString()), ALayout.LineBreak());
    return ALayout.Utf8Mark() && !shaped.startsWith(kUtf8Mark) ? kUtf8Mark + shaped : shaped;
}

}  // namespace

std::unique_ptr<QIODevice> TFormReport::BuildTemplateStream()
{
    FXml->Load(FfrxReport->SaveToData());

    TXmlNode section = FXml->NewNodeElement(QStringLiteral("QTV-Section"));
    TXmlNode reportId = FXml->NewNodeElement(QStringLiteral("QTV-Report-Id"));
    reportId = section.Add(reportId);
    reportId.SetContent(cmbIds->currentText());
    TXmlNode dataSets = section.Add(FXml->NewNodeElement(QStringLiteral("QTV-Datasets")));

    TLibXml2Object packetXml;
    for (int row = 0; row < ListViewDataSets->count(); ++row) {
        TDataSetItem* item = DataSetItem(row);
        TClientDataSet* cds = item->DataSet();
        QByteArray packet;
        if (cds->Active()) {
            cds->EmptyDataSet();
            QBuffer buffer(&packet);
            buffer.open(QIODevice::WriteOnly);
            cds->SaveToStream(&buffer, dfXMLUTF8);
        }
        packetXml.Load(packet.isEmpty() ? QByteArray(kEmptyPacket) : packet);

        TXmlNode dataSet = FXml->NewNodeElement(QStringLiteral("QTV-Dataset"));
        dataSet.SetAttribute(QStringLiteral("name"), item->DataSetName());
        TXmlNode cdata = FXml->NewCDATABlock(item->SQL());
        TXmlNode sql = dataSet.Add(FXml->NewNodeElement(QStringLiteral("QTV-SQL")));
        sql.Add(cdata);
        TXmlNode definition = dataSet.Add(FXml->NewNodeElement(QStringLiteral("QTV-Definition")));
        definition.Add(packetXml.Root().Copy());
        dataSets.Add(dataSet);
    }
    FXml->Root().Add(section);

    auto stream = std::make_unique<QBuffer>();
    stream->setData(InLayoutForm(FXml->GetBytes(), FfrxReport->Document()));
    stream->open(QIODevice::ReadWrite);
    stream->seek(0);
    return stream;
}

void TFormReport::Open(const QString& AFileName)
{
    // A window whose template did not open stays unbound: Save must ask for a name instead of
    // writing an empty template over the file that failed to open.
    const QString previousFileName = FFileName;
    const QString previousCaption = windowTitle();
    SetFileName(AFileName);
    try {
        QFile file(AFileName);
        if (!file.open(QIODevice::ReadOnly))
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
        const QByteArray bytes = file.readAll();
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        Open(&buffer);
        // What a later save compares the file with.
        FFileDigest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    } catch (Exception& e) {
        FFileName = previousFileName;
        setWindowTitle(previousCaption);
        // The message names the file: a parser's message alone does not tell which one failed.
        if (!e.Message().contains(AFileName))
            e.SetMessage(QStringLiteral("Cannot open the template \"%1\". %2").arg(AFileName, e.Message()));
        throw;
    } catch (const std::exception& e) {
        FFileName = previousFileName;
        setWindowTitle(previousCaption);
        throw Exception(QStringLiteral("Cannot open the template \"%1\". %2").arg(AFileName, QString::fromLocal8Bit(e.what())));
    }
}

void TFormReport::Open(QIODevice* AStream)
{
    if (AStream == nullptr)
        throw Exception(QStringLiteral("No template to open"));
    if (!AStream->isSequential())
        AStream->seek(0);
    // Older designers wrote accented texts as Windows-1252 bytes under a UTF-8 declaration.
    const QByteArray bytes = frxTemplateUtf8(AStream->readAll());
    TLibXml2Object document;
    try {
        document.Load(bytes);
    } catch (const Exception&) {
        // The layout's own reader tells the line, column, object and property of a fault.
        TfrxDocument probe;
        probe.LoadFromData(bytes);
        throw;
    }
    document.XPathInit();

    struct TTemplateDataSet {
        QString Name;
        QString Packet;
        QString SQL;
    };
    QString reportId;
    QList<TTemplateDataSet> entries;
    const TXmlNodeList sections = document.SelectNodes(QStringLiteral("//QTV-Section"));
    // A layout without the workbench's section is a template without data sets.
    if (sections.Length > 0) {
        TLibXml2Object section;
        section.Load(sections.Item[0].Xml());
        section.XPathInit();
        sections.Item[0].Delete();
        if (section.ExistsNode(QStringLiteral("//QTV-Report-Id")))
            reportId = section.GetNodeValue(QStringLiteral("//QTV-Report-Id"));
        const TXmlNodeList nodes = section.SelectNodes(QStringLiteral("//QTV-Datasets/QTV-Dataset"));
        for (const TXmlNode& node : nodes.Item) {
            TTemplateDataSet entry;
            entry.Name = node.GetAttribute(QStringLiteral("name"));
            TXmlNodeList packets, sqls;
            node.SelectNodes(QStringLiteral(".//DATAPACKET"), &packets);
            node.SelectNodes(QStringLiteral(".//QTV-SQL"), &sqls);
            if (packets.Length == 0)
                throw Exception(QStringLiteral("Data set \"%1\" of the template has no field definitions (DATAPACKET).")
                                    .arg(entry.Name));
            if (sqls.Length == 0)
                throw Exception(QStringLiteral("Data set \"%1\" of the template has no SQL (QTV-SQL).").arg(entry.Name));
            entry.Packet = packets.Item[0].Xml();
            entry.SQL = ToCrLf(sqls.Item[0].GetContent());
            entries.append(entry);
        }
    }

    // Everything was read: only now does the window change. The layout keeps the file's line ends.
    const QByteArray layout = WithLineBreak(WithDeclaration(document.GetBytes(), frxTemplateDeclaration(bytes)), frxLineBreakOf(bytes));
    FfrxReport->LoadFromData(bytes.startsWith(kUtf8Mark) ? kUtf8Mark + layout : layout);
    cmbIds->setEditText(reportId);
    for (const TTemplateDataSet& entry : std::as_const(entries)) {
        QListWidgetItem* listEntry = AddDataSetItem(entry.Name);
        TDataSetItem* item = DataSetItem(ListViewDataSets->row(listEntry));
        // A definition without fields belongs to a data set that never ran: it stays closed.
        if (entry.Packet.contains(QLatin1String("<FIELD ")) || entry.Packet.contains(QLatin1String("<FIELD>")))
            LoadFromString(item->DataSet(), entry.Packet);
        item->SetSQL(entry.SQL);
    }
    ListViewSelectItem();
    // What the engine left out of the former template is no longer shown.
    ShowLeftOut();
    // A template just read has nothing to save.
    FfrxReport->SetModified(false);
}

bool TFormReport::ExecuteSaveDialog(QString& AFileName)
{
    QFileDialog dialog(this, DialogTitle);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(DialogFilter);
    dialog.setDefaultSuffix(DialogDefaultExt);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!AFileName.isEmpty())
        dialog.selectFile(AFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    AFileName = dialog.selectedFiles().first();
    return true;
}

QByteArray TFormReport::FileDigest(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

bool TFormReport::ConfirmOverwrite(const QString& AFileName)
{
    // Another window, or another program, saved over the file since this window read or wrote it.
    if (AFileName != FFileName || FFileDigest.isEmpty() || !QFileInfo::exists(AFileName))
        return true;
    if (FileDigest(AFileName) == FFileDigest)
        return true;
    return TUtilVcl::MsgQuestionDlg(FileChangedQuestion.arg(AFileName), 0, windowTitle()) == IDYES;
}

void TFormReport::WriteTemplate(const QString& AFileName)
{
    const std::unique_ptr<QIODevice> stream = BuildTemplateStream();
    // Written beside and renamed over the old file: a failed save leaves the old template whole.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
    const QByteArray bytes = stream->readAll();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw EFCreateError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, file.errorString()));
    if (AFileName == FFileName)
        FFileDigest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

void TFormReport::Save()
{
    if (FFileName.isEmpty()) {
        QString fileName;
        if (!ExecuteSaveDialog(fileName))
            return;
        SetFileName(fileName);
        FFileDigest.clear();
    } else if (!ConfirmOverwrite(FFileName)) {
        return;
    }
    // SQL typed without a data set is saved as one rather than lost.
    AdoptUnboundSQL();
    WriteTemplate(FFileName);
    FfrxReport->SetModified(false);
}

void TFormReport::SaveAs()
{
    QString fileName = FFileName;
    if (!ExecuteSaveDialog(fileName))
        return;
    if (!ConfirmOverwrite(fileName))
        return;
    AdoptUnboundSQL();
    WriteTemplate(fileName);
}
