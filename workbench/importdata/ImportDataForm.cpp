/*
 * A window that turns XML definition files in a templates folder into empty workbook templates. It
 * later reads filled workbooks back into data sets and sends them to a remote server through a
 * method chosen by process name. Generating runs on the UI thread. Processing first tests the
 * connection, then reads and sends each workbook on a background worker that reports progress
 * through queued calls. Both runs hold a lock file on the folder and run inside a busy guard that
 * keeps the window open. Both check a cancel flag between workbooks, while AssignValue and
 * SheetValueForField convert cells strictly into typed fields.
 */
#include "workbench/importdata/ImportDataForm.h"

#include "common/crypto/CryptoServices.h"
#include "common/datasets/DataSets.h"
#include "common/log/Logger.h"
#include "common/threads/ThreadBase.h"
#include "common/util/Util.h"
#include "common/vcl/UtilVcl.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rpc/SQLConnection.h"
#include "platform/sheet/NumberFormat.h"
#include "platform/sheet/XlsxReader.h"
#include "platform/sheet/XlsxWriter.h"
#include "workbench/main/ExceptionDisplay.h"
#include "workbench/servermethods/ServerMethods.h"

#include <QBuffer>
#include <QComboBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cctype>
#include <cmath>
#include <limits>

namespace {

// What a process name sends: the server method and how it is called.
struct TSendMethod {
    const char* ProcessName;
    const char* Method;
    // Receives the request information, the main packet and the detail packet. Each macro below
    // builds a call that passes only what its method takes.
    std::function<void(TQTVServerMethodsClient&, const Variant& RID, const Variant& AMain, const Variant& ADetail)> Call;
};

// #Method keeps the method's name as text, which SendToCentral writes to the log. This form passes
// the request and main packet only.
#define QTV_SEND_MAIN(Process, Method)                                                                         \
    {Process, #Method, [](TQTVServerMethodsClient& c, const Variant& rid, const Variant& main, const Variant&) { \
         c.Method(rid, main);                                                                                  \
     }}
// For methods that take the second sheet's packet too. It is Null when the workbook had no detail
// sheet.
#define QTV_SEND_MAIN_DETAIL(Process, Method)                                                                       \
    {Process, #Method, [](TQTVServerMethodsClient& c, const Variant& rid, const Variant& main, const Variant& detail) { \
         c.Method(rid, main, detail);                                                                               \
     }}
// For methods with a third parameter that is given null. The detail packet is not passed.
#define QTV_SEND_MAIN_NO_CALLBACK(Process, Method)                                                             \
    {Process, #Method, [](TQTVServerMethodsClient& c, const Variant& rid, const Variant& main, const Variant&) { \
         c.Method(rid, main, nullptr);                                                                         \
     }}

const QList<TSendMethod>& SendMethods()
{
    // A function-local static, built on first use and shared by every window. Lookup is
    // case-insensitive and linear, and the first matching process name wins.
    static const QList<TSendMethod> methods{
        QTV_SEND_MAIN("ExportMovTypes", ERP_Intelisis_SendMovTypes),
        QTV_SEND_MAIN("ExportCompanyCfg", ERP_Intelisis_SendCompanyCfg),
        QTV_SEND_MAIN("ExportCfgOption", ERP_Intelisis_SendCfgOption),
        QTV_SEND_MAIN("ExportCurrencies", ERP_Intelisis_SendCurrencies),
        QTV_SEND_MAIN("ExportTenderTypes", ERP_Intelisis_SendTenderTypes),
        QTV_SEND_MAIN("ExportTenderTypesDenomination", ERP_Intelisis_SendTenderTypesDenomination),
        QTV_SEND_MAIN("ExportTenderTypesSurcharge", ERP_Intelisis_SendTenderTypesSurcharge),
        QTV_SEND_MAIN("ExportCreditCardPrefix", ERP_Intelisis_SendCreditCardPrefix),
        QTV_SEND_MAIN("ExportBranches", ERP_Intelisis_SendBranches),
        QTV_SEND_MAIN("ExportBranchesPicture", ERP_Intelisis_SendBranchesPictures),
        QTV_SEND_MAIN("ExportCostCenter", ERP_Intelisis_SendCostCenters),
        QTV_SEND_MAIN("ExportOptions", ERP_Intelisis_SendOptions),
        QTV_SEND_MAIN_DETAIL("ExportOptionList", ERP_Intelisis_SendOptionLists),
        QTV_SEND_MAIN_NO_CALLBACK("ExportOptionsDetail", ERP_Intelisis_SendOptionsDetails),
        QTV_SEND_MAIN("ExportUnits", ERP_Intelisis_SendUnits),
        QTV_SEND_MAIN("ExportItems", ERP_Intelisis_SendItems),
        QTV_SEND_MAIN("ExportItemUnits", ERP_Intelisis_SendItemUnits),
        QTV_SEND_MAIN("ExportItemsPicture", ERP_Intelisis_SendItemsPicture),
        QTV_SEND_MAIN_NO_CALLBACK("ExportItemOptions", ERP_Intelisis_SendItemOptions),
        QTV_SEND_MAIN_NO_CALLBACK("ExportCombinations", ERP_Intelisis_SendItemCombinatinos),
        QTV_SEND_MAIN("ExportItemBarcodes", ERP_Intelisis_SendItemBarcodes),
        QTV_SEND_MAIN_DETAIL("ExportItemKits", ERP_Intelisis_SendItemKits),
        QTV_SEND_MAIN("ExportStores", ERP_Intelisis_SendStores),
        QTV_SEND_MAIN("ExportWarehouses", ERP_Intelisis_SendWarehouses),
        QTV_SEND_MAIN("ExportStoreAffiliate", ERP_Intelisis_SendStoresAffiliate),
        QTV_SEND_MAIN("ExportReason", ERP_Intelisis_SendReason),
        QTV_SEND_MAIN("ExportUsers", ERP_Intelisis_SendUsers),
        QTV_SEND_MAIN("ExportUsersConfiguration", ERP_Intelisis_SendUsersConfiguration),
        QTV_SEND_MAIN("ExportPriceLists", ERP_Intelisis_SendPriceLists),
        QTV_SEND_MAIN_NO_CALLBACK("ExportPriceListsDetail", ERP_Intelisis_SendPriceListsDetail),
        QTV_SEND_MAIN("ExportItemsPriceList", ERP_Intelisis_SendItemPriceLists),
        QTV_SEND_MAIN("ExportCustomers", ERP_Intelisis_SendCustomers),
        QTV_SEND_MAIN("ExportCustomersPicture", ERP_Intelisis_SendCustomersPicture),
        QTV_SEND_MAIN_NO_CALLBACK("ExportItemSerials", ERP_Intelisis_SendItemSerials),
        QTV_SEND_MAIN_NO_CALLBACK("ExportInventory", ERP_Intelisis_SendInventory),
        QTV_SEND_MAIN_NO_CALLBACK("ExportInventoryCosts", ERP_Intelisis_SendInventoryCosts),
        QTV_SEND_MAIN_DETAIL("ExportPricePolicy", ERP_Intelisis_SendOffer),
        QTV_SEND_MAIN("ExportValeSeries", ERP_Intelisis_SendValeSeries),
        QTV_SEND_MAIN("ExportFlightNumbers", ERP_Intelisis_SendFlightsNumber),
        QTV_SEND_MAIN_DETAIL("ExportWebPurchaseOrders", ERP_Intelisis_SendWebPurchaseOrders),
    };
    return methods;
}

const TSendMethod* FindSendMethod(const QString& AProcessName)
{
    // The pointer points into the static list and stays valid for the life of the program.
    for (const TSendMethod& m : SendMethods())
        if (AProcessName.compare(QLatin1String(m.ProcessName), Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

// The DATAPACKET elements of a definition file, each as its own XML text.
QStringList DefinitionPackets(const QString& AFileName)
{
    // Existence is checked first, so a missing file gets its own message rather than a parser
    // error.
    if (!QFileInfo::exists(AFileName))
        throw Exception(QStringLiteral("The definition file \"%1\" does not exist").arg(AFileName));
    TLibXml2Object xml;
    try {
        xml.LoadFromFile(AFileName);
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("The definition file \"%1\" cannot be read: %2").arg(AFileName, e.Message().trimmed()));
    }
    xml.XPathInit();
    // Packets are found at any depth, in document order. That order becomes the sheet order "Data
    // 1", "Data 2" both when generating and when reading back.
    const TXmlNodeList nodes = xml.SelectNodes(QStringLiteral("//DATAPACKET"));
    QStringList packets;
    for (const TXmlNode& node : nodes.Item)
        packets.append(node.Xml());
    // A file with no packet raises, so callers never get an empty list.
    if (packets.isEmpty())
        throw Exception(QStringLiteral("The definition file \"%1\" holds no data packet (DATAPACKET)").arg(AFileName));
    return packets;
}

// A data set made from a definition packet; a packet it cannot load names the file.
void LoadDefinition(TClientDataSet& ADataSet, const QString& APacket, const QString& AFileName, int AIndex)
{
    try {
        // AIndex counts from zero; the message shows it from one.
        LoadFromString(&ADataSet, APacket);
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("Packet %1 of the definition file \"%2\" cannot be read: %3")
                            .arg(AIndex + 1)
                            .arg(AFileName, e.Message()));
    }
}

bool IsTextField(TFieldType t)
{
    return t == ftString || t == ftMemo || t == ftFmtMemo || t == ftFixedChar || t == ftWideString ||
           t == ftFixedWideChar || t == ftWideMemo;
}

bool IsIntegerField(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint || t == ftLongWord ||
           t == ftShortint || t == ftByte;
}

// The values an integer field can hold (its packet stores it in that many bytes).
std::pair<qint64, qint64> IntegerRange(TFieldType t)
{
    switch (t) {
    case ftShortint: return {-128, 127};
    case ftByte: return {0, 255};
    case ftSmallint: return {-32768, 32767};
    case ftWord: return {0, 65535};
    // The upper bound needs a 64-bit literal because it does not fit a signed 32-bit int.
    case ftLongWord: return {0, 4294967295LL};
    case ftLargeint: return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    // ftInteger, ftAutoInc and any other integer type take the signed 32-bit range.
    default: return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    }
}

bool IsFloatField(TFieldType t)
{
    return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd || t == ftExtended || t == ftSingle;
}

bool IsDateField(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp;
}

bool IsBytesField(TFieldType t)
{
    return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftTypedBinary || t == ftStream;
}

}  // namespace

// A static, assignable function. BtnGenerateClick calls it only when it is set, so it can be
// replaced or emptied without touching the window.
std::function<void(const QString&)> TFormImportData::OpenFolder = [](const QString& AFolder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(AFolder));
};

TFormImportData::TFormImportData(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormImportData"));
    setWindowTitle(QStringLiteral("Import Data"));

    GroupRemote = new QGroupBox(QStringLiteral("Conexión motor de sincronización central"), this);
    ComboRemoteProtocol = new QComboBox(GroupRemote);
    ComboRemoteProtocol->setObjectName(QStringLiteral("ComboRemoteProtocol"));
    ComboRemoteProtocol->addItems({QStringLiteral("http"), QStringLiteral("https")});
    EditRemoteServer = new QLineEdit(GroupRemote);
    EditRemoteServer->setObjectName(QStringLiteral("EditRemoteServer"));
    EditRemotePort = new QLineEdit(GroupRemote);
    EditRemotePort->setObjectName(QStringLiteral("EditRemotePort"));
    EditRemoteAccessToken = new QLineEdit(GroupRemote);
    EditRemoteAccessToken->setObjectName(QStringLiteral("EditRemoteAccessToken"));
    BtnTestConnection = new QPushButton(QStringLiteral("&Probar Conexión"), GroupRemote);
    BtnTestConnection->setObjectName(QStringLiteral("BtnTestConnection"));
    auto* remote = new QFormLayout(GroupRemote);
    remote->addRow(QStringLiteral("Protocol"), ComboRemoteProtocol);
    remote->addRow(QStringLiteral("URL Servidor"), EditRemoteServer);
    remote->addRow(QStringLiteral("Puerto"), EditRemotePort);
    remote->addRow(QStringLiteral("Access Token"), EditRemoteAccessToken);
    remote->addRow(QString(), BtnTestConnection);

    BtnGenerate = new QPushButton(QStringLiteral("Generate Excel Template Files"), this);
    BtnGenerate->setObjectName(QStringLiteral("BtnGenerate"));
    BtnProcess = new QPushButton(QStringLiteral("Process Excel Template Files"), this);
    BtnProcess->setObjectName(QStringLiteral("BtnProcess"));
    BtnClose = new QPushButton(QStringLiteral("&Cerrar"), this);
    BtnClose->setObjectName(QStringLiteral("BtnClose"));
    BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    // Cancel starts disabled. SetRunning enables it only while a cancellable run is going.
    BtnCancel->setEnabled(false);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(BtnGenerate);
    buttons->addWidget(BtnProcess);
    buttons->addStretch();
    buttons->addWidget(BtnCancel);
    buttons->addWidget(BtnClose);

    lblMain = new QLabel(this);
    lblMain->setObjectName(QStringLiteral("lblMain"));
    ProgressBarMain = new QProgressBar(this);
    ProgressBarMain->setObjectName(QStringLiteral("ProgressBarMain"));
    lblDetail = new QLabel(this);
    lblDetail->setObjectName(QStringLiteral("lblDetail"));
    ProgressBarDetail = new QProgressBar(this);
    ProgressBarDetail->setObjectName(QStringLiteral("ProgressBarDetail"));
    ProgressBarMain->setValue(0);
    ProgressBarDetail->setValue(0);
    lblMain->clear();
    lblDetail->clear();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupRemote);
    layout->addLayout(buttons);
    layout->addWidget(lblMain);
    layout->addWidget(ProgressBarMain);
    layout->addWidget(lblDetail);
    layout->addWidget(ProgressBarDetail);
    resize(560, 320);

    // The three action buttons go through GuardedCall. Close and Cancel are connected directly.
    connect(BtnTestConnection, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnTestConnectionClick(); }); });
    connect(BtnGenerate, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnGenerateClick(); }); });
    connect(BtnProcess, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnProcessClick(); }); });
    connect(BtnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

TFormImportData::~TFormImportData() = default;

QString TFormImportData::TemplateFolder()
{
    // The folder is under the current directory, not the program's folder. It ends with a
    // separator, so file names are appended directly.
    return TUtil::GetCurrentDir() + QStringLiteral("ImportTemplates") + QDir::separator();
}

void TFormImportData::closeEvent(QCloseEvent* e)
{
    // The worker uses the window until it ends.
    if (FRunning) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

void TFormImportData::SetRunning(bool ARunning)
{
    FRunning = ARunning;
    // Every control that starts or ends a run is disabled while one is going. The remote text
    // fields stay editable, but each run copies them when it starts.
    for (QPushButton* b : {BtnTestConnection, BtnGenerate, BtnProcess, BtnClose})
        b->setEnabled(!ARunning);
    ComboRemoteProtocol->setEnabled(!ARunning);
    // Cancel is enabled only for a running, cancellable run whose cancel has not yet been asked. A
    // second click therefore cannot arm it again.
    BtnCancel->setEnabled(ARunning && FCancellable && !FCancelRequested.load());
}

void TFormImportData::BtnCancelClick()
{
    if (!FRunning)
        return;
    // The flag is atomic because the processing worker reads it between workbooks.
    FCancelRequested = true;
    BtnCancel->setEnabled(false);
    lblDetail->setText(QStringLiteral("Cancelling..."));
}

void TFormImportData::RunInBackground(const std::function<void()>& AWork)
{
    // Callers rely on this returning only after AWork has ended. BtnProcessClick's work captures
    // its locals by reference and reads them right afterwards.
    TBackgroundExecution worker;
    worker.SetMethod(AWork);
    worker.Launch();
}

TFormImportData::TRemoteSettings TFormImportData::RemoteSettings() const
{
    // Server and port are trimmed. The access token is taken exactly as typed, and the protocol
    // comes from the fixed combo items.
    return {ComboRemoteProtocol->currentText(), EditRemoteServer->text().trimmed(), EditRemotePort->text().trimmed(),
            EditRemoteAccessToken->text(), CAFile};
}

QString TFormImportData::HostProblem(const QString& AHost)
{
    // Returns an empty string for an acceptable host, or else a phrase that TestRemoteConnection
    // fits into its sentence after "not a host name:".
    if (AHost.isEmpty())
        return QStringLiteral("it is empty");
    if (AHost.contains(QLatin1String("://")))
        return QStringLiteral("it holds a scheme (\"://\")");
    for (const QChar c : AHost) {
        if (c.isSpace())
            return QStringLiteral("it holds a space");
        if (c == u'/' || c == u'\\' || c == u'?' || c == u'#')
            return QStringLiteral("it holds a path (\"%1\")").arg(c);
        if (c == u'@')
            return QStringLiteral("it holds a user (\"@\")");
    }
    // A colon is part of an IPv6 address, and a port anywhere else.
    if (AHost.contains(u':')) {
        // For example, "[::1]" loses its brackets, then has two colons and only hex digits and
        // colons, so it is accepted. "server:8080" has one colon and gets the port message.
        QString bare = AHost;
        if (bare.startsWith(u'[') && bare.endsWith(u']'))
            bare = bare.mid(1, bare.size() - 2);
        bool ipv6 = bare.count(u':') >= 2;
        for (const QChar c : bare)
            ipv6 = ipv6 && (c == u':' || c == u'.' || (c.unicode() < 128 && std::isxdigit(c.unicode())));
        if (!ipv6)
            return QStringLiteral("it holds a port (\":\"); the port goes in \"Puerto\"");
        return QString();
    }
    // Without a colon only letters, digits, dots, hyphens and underscores pass. isLetterOrNumber
    // also accepts non-ASCII letters.
    for (const QChar c : AHost)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_'))
            return QStringLiteral("it holds \"%1\"").arg(c);
    return QString();
}

std::unique_ptr<TSQLConnection> TFormImportData::CreateRemoteConnection(const TRemoteSettings& ASettings,
                                                                        int ACallTimeoutMs)
{
    auto connection = std::make_unique<TSQLConnection>();
    // No login dialog and no kept connection: each use opens and closes its own connection.
    connection->LoginPrompt = false;
    connection->KeepConnection = false;
    connection->DriverName = QStringLiteral("Datasnap");
    // The plain protocol carries the access token readable on the network; https does not.
    const bool https = ASettings.Protocol.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    connection->SetParam(QStringLiteral("CommunicationProtocol"), https ? QStringLiteral("https") : QStringLiteral("tcp/ip"));
    // The CA file is passed only with https, and only when one is set.
    if (https && !ASettings.CAFile.isEmpty())
        connection->SetParam(QStringLiteral("CAFile"), ASettings.CAFile);
    connection->SetParam(QStringLiteral("HostName"), ASettings.Host);
    connection->SetParam(QStringLiteral("Port"), ASettings.Port);
    connection->SetParam(QStringLiteral("BuferKBSize"), QStringLiteral("64"));
    connection->SetParam(QStringLiteral("ConnectTimeout"), QStringLiteral("10000"));
    connection->SetParam(QStringLiteral("DSAuthenticationUser"), QStringLiteral("-1"));
    connection->SetParam(QStringLiteral("DSAuthenticationPassword"), ASettings.AccessToken);
    // A zero or negative timeout leaves the parameter unset.
    if (ACallTimeoutMs > 0)
        connection->SetParam(QStringLiteral("CommunicationTimeout"), QString::number(ACallTimeoutMs));
    return connection;
}

void TFormImportData::TestRemoteConnection(bool AConfirm)
{
    const TRemoteSettings settings = RemoteSettings();
    // What is typed goes into the address as it is: "host/" would reach port 80 of the host and
    // hand it the access token.
    const QString problem = HostProblem(settings.Host);
    if (!problem.isEmpty())
        throw Exception(QStringLiteral("The server \"%1\" is not a host name: %2. Write the server's name or address "
                                       "alone, without \"http://\", path or port.")
                            .arg(settings.Host, problem));
    // The timeout and the settings are copied into the lambda, so the worker reads no member of
    // the window.
    const int timeoutMs = FConnectionCheckTimeoutMs;
    {
        // The connection check runs on the worker inside a busy guard, so the window stays
        // responsive but cannot start another run or close.
        TRunGuard<TFormImportData> busy(this);
        RunInBackground([settings, timeoutMs] {
            auto connection = CreateRemoteConnection(settings, timeoutMs);
            connection->Open();
            connection->Close();
        });
    }
    // The confirmation comes after the guard's scope has ended, so the window is no longer held
    // busy while the message shows. A failed check raises before reaching here.
    if (AConfirm)
        TUtilVcl::MsgInformationDlg(ConnectionOkText);
}

void TFormImportData::BtnTestConnectionClick()
{
    // One call to the server: nothing to cancel between steps.
    FCancellable = false;
    // Clears any request left over from an earlier run.
    FCancelRequested = false;
    TestRemoteConnection(true);
}

void TFormImportData::UpdateProgressBar(const QString& AText)
{
    // Steps one and never passes the maximum. processEvents repaints and handles input between the
    // steps of a run on the UI thread.
    ProgressBarMain->setValue(std::min(ProgressBarMain->value() + 1, ProgressBarMain->maximum()));
    lblMain->setText(AText);
    QCoreApplication::processEvents();
}

void TFormImportData::UpdateProgressBarDetail(int AMin, int AMax, const QString& AText, int APosition)
{
    // All three set to -1 is the caller's sign for a bar without a position, used during the send.
    if (AMin == -1 && AMax == -1 && APosition == -1) {
        // A range of 0 to 0 makes the bar move without a position.
        ProgressBarDetail->setRange(0, 0);
    } else {
        // A maximum below the minimum becomes an empty range at the minimum rather than an
        // inverted one.
        ProgressBarDetail->setRange(AMin, std::max(AMin, AMax));
        ProgressBarDetail->setValue(APosition);
    }
    lblDetail->setText(AText);
}

void TFormImportData::QueueProgress(const QString& AText)
{
    // Safe to call from the worker: the lambda holds its own copy of the text and runs later on
    // the window's thread, in the order the calls were queued.
    QMetaObject::invokeMethod(this, [this, AText] { UpdateProgressBar(AText); }, Qt::QueuedConnection);
}

void TFormImportData::QueueProgressDetail(int AMin, int AMax, const QString& AText, int APosition)
{
    QMetaObject::invokeMethod(
        this, [=, this] { UpdateProgressBarDetail(AMin, AMax, AText, APosition); }, Qt::QueuedConnection);
}

// Writes a sheet value into a field by the field's type, raising EConvertError rather than writing
// a value that was not meant. A null field is ignored, and an empty value clears the field, so a
// blank cell stores null.
void TFormImportData::AssignValue(TField* AField, const Variant& AValue)
{
    if (!AField)
        return;
    if (AValue.IsEmpty()) {
        AField->Clear();
        return;
    }
    // The branches below are tried in order: text, integer, Boolean, float, date and bytes. Any
    // other type raises.
    const TFieldType type = AField->DataType();
    // Texts in number and date columns are read strictly: a text that is not a number must not
    // turn into 0 without a word.
    const bool text = AValue.IsString();
    if (IsTextField(type)) {
        const QString value = TUtil::VarToString(AValue);
        // A packet whose value is longer than its field's declared width contradicts itself.
        const bool hasWidth = type == ftString || type == ftFixedChar || type == ftWideString || type == ftFixedWideChar;
        // A size of 0 means no declared width. For example, 12 characters into a string field of
        // size 10 raises.
        if (hasWidth && AField->Size() > 0 && value.size() > AField->Size())
            throw EConvertError(QStringLiteral("The text of %1 characters is longer than the %2 characters of the field %3")
                                    .arg(value.size())
                                    .arg(AField->Size())
                                    .arg(AField->FieldName()));
        // An 8-bit text field keeps Windows-1252: a character it has not would arrive as "?".
        const bool eightBit = type == ftString || type == ftFixedChar || type == ftMemo || type == ftFmtMemo;
        // Encoding to Windows-1252 and back changes any character the code page lacks. The loop
        // below lists at most 20 distinct such characters for the message.
        if (eightBit && AnsiDecode(AnsiEncode(value)) != value) {
            QString outside;
            for (const QChar c : value)
                if (AnsiDecode(AnsiEncode(QString(c))) != QString(c) && !outside.contains(c) && outside.size() < 20)
                    outside += c;
            throw EConvertError(QStringLiteral("The text \"%1\" holds characters that the field %2 (Windows-1252 text) cannot "
                                               "hold: %3")
                                    .arg(value, AField->FieldName(), outside));
        }
        AField->SetAsString(value);
    } else if (IsIntegerField(type)) {
        const std::pair<qint64, qint64> range = IntegerRange(type);
        const qint64 low = range.first;
        const qint64 high = range.second;
        auto outOfRange = [&](const QString& shown) {
            return EConvertError(QStringLiteral("%1 is out of the range of the field %2 (%3 to %4)")
                                     .arg(shown, AField->FieldName())
                                     .arg(low)
                                     .arg(high));
        };
        // The value comes from one of the branches below. The range check after them applies to
        // every source.
        qint64 value = 0;
        if (text) {
            // A text cell is trimmed and parsed as a 64-bit whole number.
            value = StrToInt64(AValue.RawString().trimmed());
        } else if (AValue.Type() == TVarType::Integer) {
            value = AValue.RawInt();
        } else if (AValue.Type() == TVarType::Boolean) {
            // A Boolean is no count: TRUE would arrive as -1.
            throw EConvertError(QStringLiteral("%1 is not a whole number; the field %2 takes whole numbers")
                                    .arg(AValue.ToBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), AField->FieldName()));
        } else if (AValue.IsDate()) {
            throw EConvertError(QStringLiteral("The date %1 is not a whole number; the field %2 takes whole numbers")
                                    .arg(DateTimeToStr(AValue.ToDateTime()), AField->FieldName()));
        } else {
            // The tolerance is half a unit in the 15th significant digit. For example,
            // 3.0000000000000004 has floor(log10)=0, giving 10^-14/2=5e-15; its distance from 3 is
            // about 4e-16, so it is taken as 3. For 2.5 the distance is 0.5, so it raises.
            const long double number = AValue.ToExtended();
            // A fraction has no whole value that is surely meant (2.5 would have been sent as 2).
            // A sheet's own arithmetic is binary, though: 0.1 * 3 * 10 is 3.0000000000000004, and
            // a spreadsheet, which shows 15 significant digits, shows 3; that is the number meant.
            const long double whole = std::round(number);
            // whole != 0 also keeps log10(0) from being taken. An exact 0 passes by equality,
            // while a tiny fraction such as 1e-20 rounds to 0, fails the equality and raises.
            const bool shownWhole =
                number == whole || (whole != 0 && std::fabs(number - whole) <=
                                                      std::pow(10.0L, std::floor(std::log10(std::fabs(number))) - 14) / 2);
            // NaN and infinity raise here, before the range test and the cast.
            if (!std::isfinite(static_cast<double>(number)) || !shownWhole)
                throw EConvertError(QStringLiteral("%1 is not a whole number; the field %2 takes whole numbers")
                                        .arg(FloatToStr(number), AField->FieldName()));
            // A number past the 64-bit range has no whole value to round to (it would wrap).
            if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L))
                throw outOfRange(FloatToStr(number));
            // The bounds just checked make this cast exact: -2^63 itself is allowed, 2^63 is not.
            value = static_cast<qint64>(whole);
        }
        // For example, 300 into an ftByte field raises "300 is out of the range of the field … (0
        // to 255)".
        if (value < low || value > high)
            throw outOfRange(QString::number(value));
        AField->SetAsLargeInt(value);
    } else if (type == ftBoolean) {
        AField->SetAsBoolean(TUtil::VarToBoolean(AValue));
    } else if (IsFloatField(type)) {
        // A Boolean is no amount (TRUE would arrive as -1), nor a date (its day number).
        if (AValue.Type() == TVarType::Boolean)
            throw EConvertError(QStringLiteral("%1 is not a number; the field %2 takes numbers")
                                    .arg(AValue.ToBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), AField->FieldName()));
        if (AValue.IsDate())
            throw EConvertError(QStringLiteral("The date %1 is not a number; the field %2 takes numbers")
                                    .arg(DateTimeToStr(AValue.ToDateTime()), AField->FieldName()));
        // A text is trimmed and parsed as a number. Other values are converted directly, with
        // Booleans and dates already refused above.
        AField->SetAsExtended(text ? StrToFloat(AValue.RawString().trimmed()) : TUtil::VarToExtended(AValue));
    } else if (IsDateField(type)) {
        // A date cell is a date already; a text is read as ISO 8601 ("2024-12-31", unambiguous
        // whatever the settings say) or in the user's format.
        TDateTime iso;
        // A date cell is taken as it is. A text is tried first as ISO 8601 and then in the user's
        // format, and it raises if both fail.
        if (AValue.IsDate())
            AField->SetAsDateTime(AValue.ToDateTime());
        else if (TryISO8601ToDate(TUtil::VarToString(AValue).trimmed(), iso))
            AField->SetAsDateTime(iso);
        else
            AField->SetAsDateTime(StrToDateTime(TUtil::VarToString(AValue).trimmed()));
    } else if (IsBytesField(type)) {
        // A text of hex digits becomes the field's bytes.
        AField->SetAsBytes(TCryptoServices::HexToBytes(TUtil::VarToString(AValue)));
    } else {
        throw Exception(QStringLiteral("Field data type not supported: \"%1\"").arg(FieldTypeName(type)));
    }
}

// Picks the value a cell gives a field. Only a number, integer or date cell that goes into a text
// field and has a format other than General or none is turned into its shown text. For example,
// 12345 shown with "0000000" becomes "0012345". Every other case gets the cell's own value.
Variant SheetValueForField(const TSheet& ASheet, int ARow, int ACol, const TField* AField)
{
    const TSheetCell& cell = ASheet.Cell(ARow, ACol);
    const bool number = cell.Kind == TCellKind::Number || cell.Kind == TCellKind::Integer || cell.Kind == TCellKind::Date;
    if (AField && number && IsTextField(AField->DataType())) {
        // Codes and UPCs are kept as numbers shown with their leading zeros ("0000000"): the text
        // is what the sheet shows, or 0012345 would arrive as another item, 12345.
        const QString code = ASheet.FormatCode(ARow, ACol).trimmed();
        if (code.compare(QLatin1String("General"), Qt::CaseInsensitive) != 0 && !code.isEmpty())
            return Variant(ASheet.DisplayText(ARow, ACol));
    }
    return cell.Value();
}

// Built once per window and reused, under a mutex, because SendToCentral calls this from the
// worker. Each call returns a new packet of the same single row.
Variant TFormImportData::GetRequestInformation()
{
    std::lock_guard<std::mutex> guard(FRequestInformationLock);
    if (!FRequestInformationDataSet) {
        std::unique_ptr<TClientDataSet> ds = CreateSessionDataSet();
        ds->Append();
        SetDefaultValues(ds.get());
        ds->FieldByName(QStringLiteral("ComputerID"))->SetAsString(QString());
        ds->FieldByName(QStringLiteral("StoreID"))->SetAsInteger(0);
        ds->FieldByName(QStringLiteral("Register"))->SetAsString(RegisterID);
        ds->FieldByName(QStringLiteral("Machine"))->SetAsString(QString());
        ds->FieldByName(QStringLiteral("UserID"))->SetAsInteger(-10);
        ds->FieldByName(QStringLiteral("UserAuthID"))->SetAsInteger(-10);
        ds->Post();
        // Built on the worker that sends first; it belongs with the window.
        ds->moveToThread(thread());
        FRequestInformationDataSet = std::move(ds);
    }
    // The lock is held while the packet is made, so no call finds the data set half-built.
    return BinaryPacketFromDataSet(*FRequestInformationDataSet);
}

// ---- generating templates ----------------------------------------------------------------------

bool TFormImportData::MayReplaceWorkbook(const QString& AFileName)
{
    // A missing file is replaced without a question.
    if (!QFileInfo::exists(AFileName))
        return true;
    QString question;
    try {
        const TWorkbook workbook = ReadXlsxWorkbook(AFileName);
        // More than two rows means data below the process row and the field-name row. A workbook
        // that cannot be read also asks, and only Yes replaces it.
        for (const TSheet& sheet : workbook.Sheets)
            if (sheet.RowCount() > 2) {
                question = QStringLiteral("The workbook \"%1\" already holds data rows.\nReplace it with an empty template?")
                               .arg(AFileName);
                break;
            }
    } catch (const Exception& e) {
        question = QStringLiteral("The workbook \"%1\" cannot be read (%2).\nReplace it with an empty template?")
                       .arg(AFileName, e.Message());
    }
    return question.isEmpty() || TUtilVcl::MsgQuestionDlg(question) == IDYES;
}

namespace {

// Whether the folder holds a file of that pattern that is no office lock file ("~$...").
bool HasFiles(const QString& AFolder, const QString& APattern)
{
    // Names starting with "$" or "~" are taken as office lock files and not counted.
    for (const QString& name : QDir(AFolder).entryList({APattern}, QDir::Files))
        if (!name.startsWith(u'$') && !name.startsWith(u'~'))
            return true;
    return false;
}

}  // namespace

// The lock stays held for as long as the returned object lives; each click handler keeps it until
// it returns. A null result means another holder has the lock, and the user has already been told.
std::unique_ptr<QLockFile> TFormImportData::LockTemplateFolder()
{
    const QString folder = TemplateFolder();
    QDir().mkpath(folder);
    auto lock = std::make_unique<QLockFile>(folder + QStringLiteral(".ImportData.lock"));
    // A run may take hours: only a holder that is gone frees the folder, never the lock's age.
    lock->setStaleLockTime(0);
    // tryLock(0) does not wait: a folder held elsewhere is refused at once.
    if (lock->tryLock(0))
        return lock;
    // A folder where no lock can be made (not writable) is read all the same.
    if (lock->error() != QLockFile::LockFailedError)
        return lock;
    TUtilVcl::MsgWarningDlg(QStringLiteral("The templates folder \"%1\" is in use by another run of Import Data (in this "
                                           "window, another one or another copy of the program): nothing was done. Try "
                                           "again once that run has ended.")
                                .arg(QDir::toNativeSeparators(folder)));
    return nullptr;
}

void TFormImportData::BtnGenerateClick()
{
    // Two runs on one folder at once would send its workbooks twice, or replace one being read.
    const std::unique_ptr<QLockFile> lock = LockTemplateFolder();
    // A refused lock ends the click without a failure message, since the user was warned already.
    if (!lock)
        return;
    FCancellable = true;
    FCancelRequested = false;
    const QString folder = TemplateFolder();
    int definitions = 0;
    int written = 0;
    int done = 0;  // definitions dealt with: written, or kept at the user's word
    // If anything below raises, this guard shows the failed line with the counts reached so far
    // while the exception passes on. Dismiss is reached only on a normal end.
    auto failed = Finally([&] {
        ShowRunEnd(QStringLiteral("Templates failed: %1 of %2 workbooks written.").arg(written).arg(definitions), done);
    });
    {
        TRunGuard<TFormImportData> busy(this);
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("The template folder \"%1\" cannot be made").arg(folder));
        // Definitions are taken in name order, and the progress bar counts them.
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
        definitions = int(files.size());
        // The range is at least 0 to 1, so an empty folder does not turn the bar into a busy one.
        ProgressBarMain->setRange(0, std::max<int>(1, files.size()));
        ProgressBarMain->setValue(0);

        TXlsxCellStyle bold;
        bold.Bold = true;
        bold.FontColor = 0x000000;
        TXlsxCellStyle head = bold;
        head.HorzAlign = TXlsxCellStyle::haCenter;
        head.VertAlign = TXlsxCellStyle::vaCenter;
        head.FillColor = 0xC0C0C0;
        head.ThinBorders = true;
        head.BorderColor = 0x000000;

        for (const QString& name : files) {
            // Cancel stops between workbooks; the progress below lets its click through.
            if (CancelRequested())
                break;
            const QString definition = folder + name;
            UpdateProgressBar(definition);
            const QStringList packets = DefinitionPackets(definition);
            // completeBaseName drops only the last suffix, so "A.B.xml" names the process "A.B".
            // The name is written to cell B1, which ProcessWorkbook later reads to choose the send
            // method.
            const QString processName = QFileInfo(name).completeBaseName();
            const QString workbookName = folder + processName + QStringLiteral(".xlsx");
            // A workbook the user chose to keep counts as done but not as written.
            if (!MayReplaceWorkbook(workbookName)) {
                ++done;
                continue;
            }
            TXlsxWriter workbook(workbookName);
            for (int i = 0; i < packets.size(); ++i) {
                // Sheets are named "Data 1", "Data 2", …, the prefix ProcessWorkbook requires when
                // reading back.
                const int sheet = workbook.AddSheet(QStringLiteral("Data %1").arg(i + 1));
                TClientDataSet ds;
                LoadDefinition(ds, packets[i], definition, i);
                // The first row holds the process name and the second the field names, so data
                // rows start at the third row.
                workbook.WriteText(sheet, 0, 0, QStringLiteral("Process:"), bold);
                workbook.WriteText(sheet, 0, 1, processName, bold);
                for (int f = 0; f < ds.FieldCount(); ++f)
                    workbook.WriteText(sheet, 1, f, ds.Fields(f)->FieldName(), head);
            }
            // The file is written only after all of its sheets are built. An unreadable packet
            // raises before this.
            workbook.Save();
            ++written;
            ++done;
        }
    }
    failed.Dismiss();
    // exchange also clears the flag. A cancel clicked after the last workbook, when done equals
    // definitions, counts as a normal end.
    const bool cancelled = FCancelRequested.exchange(false) && done < definitions;
    const QString count = QStringLiteral("%1 of %2 workbooks written.").arg(written).arg(definitions);
    if (cancelled) {
        ShowRunEnd(QStringLiteral("Templates cancelled: ") + count, done);
        TUtilVcl::MsgWarningDlg(TemplatesCancelledText + QStringLiteral("\n%1 of %2 workbooks were written; the definitions after "
                                                                      "them were left as they were.")
                                                             .arg(written)
                                                             .arg(definitions));
    } else if (!HasFiles(folder, QStringLiteral("*.xml"))) {
        // Nothing made is no success: the user is told where the definition files belong.
        ShowRunEnd(QStringLiteral("No definition files."), 0);
        // Also reached when the only *.xml names in the folder start with "$" or "~", which
        // HasFiles does not count.
        TUtilVcl::MsgWarningDlg(QStringLiteral("The templates folder \"%1\" holds no definition files (*.xml): "
                                               "no workbook was made.").arg(QDir::toNativeSeparators(folder)));
    } else {
        ShowRunEnd(TemplatesOkText, done);
        TUtilVcl::MsgInformationDlg(TemplatesOkText);
    }
    // The folder is opened after every ending that gets past the failure guard, a cancelled run
    // included.
    if (OpenFolder)
        OpenFolder(folder);
}

// ---- processing workbooks ----------------------------------------------------------------------

QString LoadPictureField(TClientDataSet* ADataSet, const QString& AFieldName, const QString& AFileName,
                         const QString& ABaseFolder)
{
    // A relative name in the cell is resolved against the workbook's folder, while an absolute
    // path is kept as it is.
    const QString path = QDir(ABaseFolder).absoluteFilePath(AFileName.trimmed());
    QFile file(path);
    // A missing, unopenable or non-JPEG file returns a reason, and the caller logs it and leaves
    // the field empty. A JPEG that fails to decode or encode raises instead.
    if (!file.exists())
        return QStringLiteral("the picture \"%1\" does not exist").arg(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the picture \"%1\" cannot be opened: %2").arg(path, file.errorString());
    // The JFIF or EXIF marker is looked for within the first 10 bytes, upper-cased.
    const QByteArray head = file.peek(10).toUpper();
    if (!head.contains("JFIF") && !head.contains("EXIF"))
        return QStringLiteral("the picture \"%1\" is not a JPEG file").arg(path);
    QImage picture;
    if (!picture.loadFromData(file.readAll(), "JPEG"))
        throw Exception(QStringLiteral("The picture \"%1\" cannot be read").arg(path));
    // "IMAGEN" is fitted within 640 by 480. Any other picture field gets a bound of its own width
    // by 70 pixels high.
    const bool large = AFieldName.toUpper() == QLatin1String("IMAGEN");
    const QPoint size =
        TUtil::GetProportionalSize(QPoint(picture.width(), picture.height()),
                                   large ? QPoint(640, 480) : QPoint(picture.width(), 70));
    // Each side is at least one pixel, so a very thin picture does not scale to zero.
    const QImage fitted = picture.scaled(std::max(1, size.x()), std::max(1, size.y()), Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!fitted.save(&buffer, "JPEG", TUtilVcl::DefaultJpegQuality))
        throw Exception(QStringLiteral("The picture \"%1\" cannot be written as JPEG").arg(path));
    ADataSet->FieldByName(AFieldName)->SetAsBytes(bytes);
    return QString();
}

// Reads one workbook into a main and an optional detail data set and sends them. Sent=false with a
// reason means it was not sent for that reason, while an empty reason means a cancel asked before
// sending. ASheet names the sheet being read, so a raised error can say where, and it is cleared
// once the reading ends.
TFormImportData::TWorkbookOutcome TFormImportData::ProcessWorkbook(const QString& AFileName, const TRemoteSettings& ASettings,
                                                                   QString& ASheet)
{
    ASheet.clear();
    const QFileInfo info(AFileName);
    // The definition file has the workbook's base name with .xml, in the same folder.
    const QString definition = info.absolutePath() + QDir::separator() + info.completeBaseName() + QStringLiteral(".xml");
    const QStringList packets = DefinitionPackets(definition);
    TClientDataSet main;
    TClientDataSet detail;
    TClientDataSet* dataSets[] = {&main, &detail};
    const TWorkbook workbook = ReadXlsxWorkbook(AFileName);
    // A first sheet of another name reads nothing: the workbook is not sent, and the user is told.
    if (workbook.SheetCount() == 0)
        return {false, QStringLiteral("it has no sheet")};
    if (!workbook.Sheets[0].Name().startsWith(QLatin1String("Data ")))
        return {false, QStringLiteral("its first sheet is named \"%1\", not \"Data 1\": nothing was read")
                           .arg(workbook.Sheets[0].Name())};
    // Detail rows on a second sheet of another name would be left behind, the main rows sent
    // without them; a second sheet without rows below its headings leaves nothing behind.
    if (packets.size() >= 2 && workbook.SheetCount() >= 2 && !workbook.Sheets[1].Name().startsWith(QLatin1String("Data ")) &&
        workbook.Sheets[1].RowCount() > 2)
        return {false, QStringLiteral("its second sheet is named \"%1\", not \"Data 2\": its rows would not be read")
                           .arg(workbook.Sheets[1].Name())};

    // At most two sheets are read: the first into main, the second into detail.
    const int sheets = std::min(workbook.SheetCount(), 2);
    for (int s = 0; s < sheets; ++s) {
        const TSheet& sheet = workbook.Sheets[s];
        // A second sheet of another name was let through above only when it has no data rows, and
        // it is not read.
        if (!sheet.Name().startsWith(QLatin1String("Data ")))
            break;
        ASheet = sheet.Name();
        // More "Data" sheets than packets in the definition raises.
        if (s >= packets.size())
            throw Exception(QStringLiteral("The sheet \"%1\" of the workbook \"%2\" has no packet in the definition file \"%3\"")
                                .arg(sheet.Name(), AFileName, definition));
        // Data runs from index 2 up to RowCount-1, which is the third row onwards as the
        // spreadsheet shows it.
        const int lastRow = sheet.RowCount();
        QueueProgressDetail(0, lastRow, QString(), 0);

        // The field names of row 2, each with its own column.
        QList<std::pair<int, QString>> headings;
        for (int c = 0; c < sheet.ColCount(); ++c) {
            const QString heading = sheet.DisplayText(1, c).trimmed();
            if (!heading.isEmpty())
                headings.append({c, heading});
        }
        if (!headings.isEmpty()) {
            // A blank name left of the last named column raises. For example, names in A and C
            // with B blank raise for "B (2)". Blanks right of the last name are ignored.
            for (int c = 0; c < headings.last().first; ++c)
                if (sheet.DisplayText(1, c).trimmed().isEmpty())
                    throw Exception(QStringLiteral("The field name of column %1 (%2) in row 2 of the sheet \"%3\" of the "
                                                   "workbook \"%4\" is blank")
                                        .arg(ColumnLetters(c))
                                        .arg(c + 1)
                                        .arg(sheet.Name(), AFileName));
        }

        TClientDataSet& ds = *dataSets[s];
        LoadDefinition(ds, packets[s], definition, s);
        QList<std::pair<int, TField*>> columns;
        for (const auto& [col, name] : headings)
            columns.append({col, ds.FieldByName(name)});

        // row and col are kept outside the loop, so the catch below can say where the failure was.
        // col is the last column touched.
        int row = 2;
        int col = 0;
        try {
            for (row = 2; row < lastRow; ++row) {
                bool any = false;
                // A row is read when any mapped cell has a value or a formula without a stored
                // value. A wholly blank row is skipped, and the rows after it are still read.
                for (const auto& column : columns)
                    any = any || sheet.HasValue(row, column.first) || sheet.Cell(row, column.first).FormulaWithoutValue;
                if (any) {
                    ds.Append();
                    for (const auto& [c, field] : columns) {
                        col = c;
                        // A spreadsheet program shows a value there; the row must not go without it.
                        if (sheet.Cell(row, c).FormulaWithoutValue)
                            throw Exception(QStringLiteral("The cell %1 holds a formula whose value the workbook does not keep "
                                                           "(it was written by a program that does not compute formulas: open "
                                                           "it in a spreadsheet program and save it)")
                                                .arg(CellReference(row, c)));
                        // An empty cell is left unset in the appended row.
                        if (!sheet.HasValue(row, c))
                            continue;
                        const QString upper = field->FieldName().toUpper();
                        // Picture columns hold a file name, not the bytes. Only a blob field named
                        // IMAGEN or IMAGENMINI is loaded from the file.
                        if ((upper == QLatin1String("IMAGEN") || upper == QLatin1String("IMAGENMINI")) &&
                            IsBlobType(field->DataType())) {
                            const QString skipped =
                                LoadPictureField(&ds, field->FieldName(), sheet.DisplayText(row, c), info.absolutePath());
                            if (!skipped.isEmpty() && GlobalLogger)
                                GlobalLogger->Log(QStringLiteral("Import Data: %1, sheet \"%2\", row %3, column %4: %5; the "
                                                                 "field %6 stays empty")
                                                      .arg(info.fileName(), sheet.Name())
                                                      .arg(row + 1)
                                                      .arg(c + 1)
                                                      .arg(skipped, field->FieldName()),
                                                  llWarning);
                        } else {
                            AssignValue(field, SheetValueForField(sheet, row, c, field));
                        }
                    }
                    // Each row is posted before the next is appended, so a failure leaves only the
                    // rows already posted.
                    ds.Post();
                }
                // Progress is queued every 50 rows, to limit the traffic to the UI thread.
                if (row % 50 == 0)
                    QueueProgressDetail(0, lastRow, QStringLiteral("Read file, row: %1").arg(row), row);
            }
        } catch (const Exception& e) {
            // Internal indices are from zero, so row index 2 is reported as "Row: 3".
            throw Exception(QStringLiteral("%1 Row: %2 Col: %3").arg(e.Message()).arg(row + 1).arg(col + 1));
        }
        QueueProgressDetail(0, lastRow, QString(), lastRow);
        ds.MergeChangeLog();
    }
    ASheet.clear();

    // Only the main sheet decides whether there is data. Rows on the detail sheet alone are not
    // sent.
    if (!main.Active() || main.RecordCount() == 0)
        return {false, QStringLiteral("it holds no data rows (rows 3 and below of \"%1\" are empty)").arg(workbook.Sheets[0].Name())};
    // The last point at which the run may stop without a call half made.
    if (CancelRequested())
        return {false, QString()};
    // The process name is cell B1 of the first sheet, where BtnGenerateClick wrote it. The lookup
    // ignores case.
    const QString processName = workbook.Sheets[0].DisplayText(0, 1).trimmed();
    if (!FindSendMethod(processName))
        return {false, QStringLiteral("no server method for the process name \"%1\"").arg(processName)};
    // The bar runs without a position during the send.
    QueueProgressDetail(-1, -1, QStringLiteral("Send data to central"), -1);
    SendToCentral(ASettings, processName, main, detail);
    QueueProgressDetail(0, 1, QString(), 1);
    return {true, QString()};
}

bool TFormImportData::SendToCentral(const TRemoteSettings& ASettings, const QString& AProcessName,
                                    TClientDataSet& AMain, TClientDataSet& ADetail)
{
    // With no method for the name, nothing is sent and false comes back. ProcessWorkbook checks
    // this before calling.
    const TSendMethod* method = FindSendMethod(AProcessName);
    if (!method)
        return false;
    const Variant mainPacket = BinaryPacketFromDataSet(AMain);
    // Detail is Null when no second sheet was loaded.
    const Variant detailPacket = ADetail.Active() ? Variant(BinaryPacketFromDataSet(ADetail)) : Variant::Null();
    auto connection = CreateRemoteConnection(ASettings);
    connection->Open();
    {
        // The connection is closed even when the call raises.
        const auto close = Finally([&] { connection->Close(); });
        TQTVServerMethodsClient proxy(connection->DBXConnection());
        // Called on the worker, so the request information is built under its lock.
        method->Call(proxy, GetRequestInformation(), mainPacket, detailPacket);
    }
    if (GlobalLogger)
        GlobalLogger->Log(QStringLiteral("Import Data: %1 sent with %2 (%3 rows)")
                              .arg(AProcessName, QLatin1String(method->Method))
                              .arg(AMain.RecordCount()));
    return true;
}

// Sets the bars to how a run ended. The main bar stops at the number done, within its range, and
// the detail bar is full only when every item was done. For example, 3 of 5 shows 3/5 with an
// empty detail bar, and 5 of 5 shows it full.
void TFormImportData::ShowRunEnd(const QString& AWords, int ADone)
{
    // Queued progress of the run came in before this (the wait handles it last); what stays is
    // how the run ended.
    ProgressBarMain->setValue(std::clamp(ADone, 0, ProgressBarMain->maximum()));
    ProgressBarDetail->setRange(0, 1);
    // A run with nothing done never shows a full detail bar, not even when the maximum is 0.
    ProgressBarDetail->setValue(ADone > 0 && ADone == ProgressBarMain->maximum() ? 1 : 0);
    lblMain->setText(AWords);
    lblDetail->clear();
}

void TFormImportData::BtnProcessClick()
{
    const std::unique_ptr<QLockFile> lock = LockTemplateFolder();
    if (!lock)
        return;
    FCancellable = true;
    FCancelRequested = false;
    QStringList sent;
    QStringList notSent;  // "<workbook>: <why>"
    QStringList skipped;  // not reached: the run was cancelled first
    const QString folder = TemplateFolder();
    QStringList files;
    // Lock files starting with "$" or "~" are left out, and the rest are taken in name order.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name))
        if (!name.startsWith(u'$') && !name.startsWith(u'~'))
            files.append(name);
    const int total = int(files.size());
    // A run that fails part way says so, with the bar short of its end.
    auto failed = Finally([&] {
        // Shown only when the run raises; it keeps the count of sent workbooks on the bar.
        ShowRunEnd(QStringLiteral("Process templates failed: %1 of %2 workbooks sent.").arg(sent.size()).arg(total),
                   int(sent.size()));
    });
    {
        TRunGuard<TFormImportData> busy(this);
        ProgressBarMain->setRange(0, std::max(1, total));
        ProgressBarMain->setValue(0);
        // Raises on a host that is not plain or a connection that fails, ending the run before any
        // workbook is read.
        TestRemoteConnection(false);
        // The test let go of the window; it is busy again for the whole run.
        SetRunning(true);
        // Settings are read once, on the UI thread, and the worker uses this copy for every
        // workbook.
        const TRemoteSettings settings = RemoteSettings();
        QDir().mkpath(folder);

        // Runs on the worker. The lambda writes sent, notSent and skipped by reference, and these
        // are read after RunInBackground returns. The window's controls are only reached through
        // the Queue calls.
        RunInBackground([&] {
            for (qsizetype i = 0; i < files.size(); ++i) {
                const QString& name = files[i];
                // Cancel is checked between workbooks. Every workbook not yet started is listed as
                // skipped.
                if (CancelRequested()) {
                    skipped += files.mid(i);
                    break;
                }
                const QString fileName = folder + name;
                QueueProgress(fileName);
                QString sheet;
                TWorkbookOutcome outcome;
                try {
                    outcome = ProcessWorkbook(fileName, settings, sheet);
                } catch (Exception& e) {
                    // Which workbook failed, where, what had been sent before it and what not.
                    const bool mayHaveArrived = dynamic_cast<const ERpcOutcomeUnknown*>(&e) != nullptr;
                    // The message is built from the lists as they stand at the failure: sent
                    // before it, not sent, and not reached after it.
                    QString account = QStringLiteral("Workbook \"%1\"").arg(fileName);
                    if (!sheet.isEmpty())
                        account += QStringLiteral(", sheet \"%1\"").arg(sheet);
                    // A call whose outcome is unknown may have been delivered, so the message does
                    // not say that nothing was sent.
                    if (mayHaveArrived)
                        account += QStringLiteral(" may have reached the central server");
                    if (sent.isEmpty())
                        account += mayHaveArrived ? QStringLiteral("; no other workbook was sent.") : QStringLiteral("; no workbook was sent.");
                    else
                        account += QStringLiteral("; already sent: %1.").arg(sent.join(QStringLiteral(", ")));
                    if (!notSent.isEmpty())
                        account += QStringLiteral("\nNot sent: %1.").arg(notSent.join(QStringLiteral("; ")));
                    if (i + 1 < files.size())
                        account += QStringLiteral("\nNot reached: %1.").arg(files.mid(i + 1).join(QStringLiteral(", ")));
                    // The account goes before the original text, and the same exception is
                    // rethrown so its type is kept.
                    e.SetMessage(account + u'\n' + e.Message());
                    throw;
                }
                // Each workbook lands in exactly one list. A not-sent outcome with an empty reason
                // was a cancel inside ProcessWorkbook.
                if (outcome.Sent)
                    sent.append(name);
                else if (outcome.Reason.isEmpty())
                    skipped.append(name);
                else
                    notSent.append(name + QStringLiteral(": ") + outcome.Reason);
            }
        });
    }
    failed.Dismiss();
    // Cleared so a request made late in the run does not carry into the next one.
    FCancelRequested = false;
    const QString count = QStringLiteral("%1 of %2 workbooks sent.").arg(sent.size()).arg(total);
    // Endings are chosen in this order: cancelled, empty folder, some not sent, all sent. For
    // example, 4 workbooks with 2 sent, 1 without data rows and a cancel before the last give the
    // cancelled message, which lists all three groups.
    if (!skipped.isEmpty()) {
        ShowRunEnd(QStringLiteral("Process templates cancelled: ") + count, int(sent.size()));
        QString text = ProcessCancelledText;
        text += sent.isEmpty() ? QStringLiteral("\nNo workbook was sent.")
                               : QStringLiteral("\nAlready sent: %1.").arg(sent.join(QStringLiteral(", ")));
        text += QStringLiteral("\nNot sent: %1.").arg(skipped.join(QStringLiteral(", ")));
        if (!notSent.isEmpty())
            text += u'\n' + notSent.join(u'\n');
        TUtilVcl::MsgWarningDlg(text);
    } else if (total == 0) {
        ShowRunEnd(QStringLiteral("No workbooks to process."), 0);
        TUtilVcl::MsgWarningDlg(QStringLiteral("The templates folder \"%1\" holds no workbooks (*.xlsx): nothing was sent.")
                                    .arg(QDir::toNativeSeparators(folder)));
    } else if (!notSent.isEmpty()) {
        // Nothing is skipped in silence: what was not sent is named with its reason.
        ShowRunEnd(QStringLiteral("Process templates finished: ") + count, int(sent.size()));
        TUtilVcl::MsgWarningDlg(ProcessNotAllSentText + u'\n' + notSent.join(u'\n') +
                                (sent.isEmpty() ? QStringLiteral("\nNo workbook was sent.")
                                                : QStringLiteral("\nSent: %1.").arg(sent.join(QStringLiteral(", ")))));
    } else {
        ShowRunEnd(ProcessOkText, int(sent.size()));
        TUtilVcl::MsgInformationDlg(ProcessOkText);
    }
}
