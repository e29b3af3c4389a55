/*
 * Gives each import-window test a program folder of its own and fakes everything the window
 * touches outside itself. SetUp points QTV_PROGRAM_DIR at a temporary directory and creates the
 * template folder. It installs a file logger and starts a loopback server that accepts only user
 * "-1" with token "secreto". It also sends message boxes and folder opening to recorders. Connect
 * aims a form at that server, or at another port on the same host. WriteDefinition writes
 * definition files as client-dataset packets, and Python runs openpyxl scripts that make
 * workbooks. TearDown clears the box provider and logger, stops the server and unsets the
 * variable, so no test sees another's globals.
 */
#pragma once
// The import window's surroundings for tests: a program folder of its own with the template
// folder, the loopback central server, message boxes answered and recorded, the log, and the
// definition files and workbooks of a few kinds.
#include "common/log/Logger.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rpc/loopback/LoopbackServer.h"
#include "support/LoopbackPort.h"
#include "support/MessageBoxes.h"
#include "support/PythonOracle.h"
#include "support/TestFiles.h"
#include "workbench/importdata/ImportDataForm.h"
#include "workbench/servermethods/ServerMethods.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QThread>
#include <QTemporaryDir>

// A field of a definition packet.
struct TDefField {
    const char* Name;
    TFieldType Type;
    // Size is passed as is to FieldDefs().Add; the tests give it only for string-like fields and
    // leave it 0 elsewhere.
    int Size = 0;
};

class ImportDataFixture : public ::testing::Test {
public:
    QTemporaryDir Dir;
    // Folder is the path TemplateFolder() returns after the variable is set. Tests build file
    // paths by appending names to it, and compare messages with it directly.
    QString Folder;
    std::unique_ptr<TRpcLoopbackServer> Server;
    // Boxes is the same object as MsgDlgProvider, so its Shown list records every message the
    // window shows and its Answers list supplies the replies to questions.
    std::shared_ptr<TAnsweringProvider> Boxes;
    // OpenedFolders receives the paths the window would have opened for the user; nothing is
    // opened.
    QStringList OpenedFolders;

    void SetUp() override
    {
        // Set before TemplateFolder() is read, so the folder it gives and the Log folder read by
        // LogText both belong to this test's temporary directory.
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
        Folder = TFormImportData::TemplateFolder();
        ASSERT_TRUE(QDir().mkpath(Folder));
        // Owned through the global pointer; TearDown deletes it and resets the pointer to nullptr.
        GlobalLogger = new TLoggerFile();
        Server = std::make_unique<TRpcLoopbackServer>(TQTVServerMethodsClient::Signatures());
        // Every call must carry these credentials. Connect puts "secreto" into the token field, so
        // a test that types another token gets the server's refusal.
        Server->RequireCredentials(QStringLiteral("-1"), QStringLiteral("secreto"));
        Boxes = std::make_shared<TAnsweringProvider>();
        MsgDlgProvider = Boxes;
        // The lambda captures this; it stays valid as long as the fixture does.
        TFormImportData::OpenFolder = [this](const QString& f) { OpenedFolders.append(f); };
    }
    void TearDown() override
    {
        // The box provider is released first, so nothing shown after this point reaches a fixture
        // that is being torn down.
        MsgDlgProvider.reset();
        delete GlobalLogger;
        GlobalLogger = nullptr;
        Server.reset();
        qunsetenv("QTV_PROGRAM_DIR");
    }

    // Port 0 means the loopback server's own port. The host always comes from Server, even when
    // the port belongs to another local server such as a faulty, silent or https one.
    void Connect(TFormImportData& form, int port = 0) const
    {
        form.EditRemoteServer->setText(Server->Host());
        form.EditRemotePort->setText(QString::number(port ? port : Server->Port()));
        form.EditRemoteAccessToken->setText(QStringLiteral("secreto"));
    }

    // The XML of a packet with the fields and no rows, without its declaration.
    static QString Packet(const QList<TDefField>& fields)
    {
        // Creates an empty dataset with the given fields and takes its serialized XML.
        TClientDataSet ds;
        for (const TDefField& f : fields)
            ds.FieldDefs().Add(QString::fromUtf8(f.Name), f.Type, f.Size);
        ds.CreateDataSet();
        QString xml = QString::fromUtf8(ds.Data());
        // Everything up to "?>" is removed so that several packets can be nested under one root in
        // WriteDefinition without repeated declarations.
        if (xml.startsWith(QLatin1String("<?xml")))
            xml = xml.mid(xml.indexOf(QLatin1String("?>")) + 2).trimmed();
        return xml;
    }
    // A definition file: one packet as the document, or several under one root.
    void WriteDefinition(const QString& processName, const QList<QList<TDefField>>& packets) const
    {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        // A single packet is the whole document; two or more go under a <Definition> root, in the
        // order given.
        if (packets.size() == 1) {
            xml += Packet(packets[0]);
        } else {
            xml += QStringLiteral("<Definition>");
            for (const auto& p : packets)
                xml += Packet(p);
            xml += QStringLiteral("</Definition>");
        }
        WriteBytes(Folder + processName + QStringLiteral(".xml"), xml.toUtf8());
    }

    static const QList<TDefField>& ItemFields()
    {
        // Built once and returned by reference; it holds one field of each of several types that
        // tests on items reuse.
        static const QList<TDefField> fields{
            {"Codigo", ftString, 20},    {"Descripcion", ftWideString, 60}, {"Precio", ftFloat},
            {"Existencia", ftInteger},   {"Alta", ftDateTime},              {"Activo", ftBoolean},
            {"IMAGENMINI", ftBlob},      {"Grande", ftLargeint},
        };
        return fields;
    }
    void WriteKinds() const
    {
        WriteDefinition(QStringLiteral("ExportItems"), {ItemFields()});
        WriteDefinition(QStringLiteral("ExportItemKits"),
                        {{{"Juego", ftString, 20}, {"Descripcion", ftString, 60}},
                         {{"Juego", ftString, 20}, {"Articulo", ftString, 20}, {"Cantidad", ftFloat}}});
        WriteDefinition(QStringLiteral("ExportUnits"), {{{"Unidad", ftString, 10}, {"Factor", ftFloat}}});
    }

    // Runs an openpyxl script with the template folder as its first argument.
    QByteArray Python(const QString& script, const QStringList& args = {}) const
    {
        // Every script gets sys, datetime and openpyxl imported, and folder bound to argv[1].
        // Extra arguments therefore start at argv[2]. The script's standard output is returned,
        // which callers read back with print.
        return RunPython(QStringLiteral("import sys, datetime, openpyxl\nfolder = sys.argv[1]\n") + script,
                         QStringList{Folder} + args);
    }

    void WriteJpeg(const QString& name, int width, int height, const char* format = "JPEG") const
    {
        // The format argument lets the same helper write a PNG under a .jpg-looking or any other
        // name. A failed save ends the test through ASSERT.
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        ASSERT_TRUE(image.save(Folder + name, format));
    }

    QStringList ShownTexts() const { return Boxes->Texts(); }

    // Joins the text of the log files under the program folder's Log directory at the given level.
    QString LogText(const char* level) const { return LogFilesText(Dir.filePath(QStringLiteral("Log")), level); }
};
