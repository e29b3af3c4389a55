/*
 * Builds the blob dialog: three buttons over a read-only text box, each click run through
 * GuardedCall. "&Guardar como..." writes the field's bytes to a chosen file. "&Abrir" loads a file
 * into the field only inside an edit that is always cancelled, builds an UPDATE statement for the
 * field's table from it and shows that statement. "Ejecutar" runs the shown text on the connection
 * through RunDatabaseWork and closes the dialog as accepted once it ends. ShowModalEx must set the
 * field and connection before the dialog shows; without them every button does nothing.
 */
#include "workbench/dialogs/BlobEditForm.h"

#include "common/bre/BusinessRuleException.h"
#include "common/vcl/UtilVcl.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/records/Records.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/Guard.h"
#include "platform/core/ProgramEnding.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/dialogs/DatabaseWork.h"
#include "workbench/main/ExceptionDisplay.h"
#include "workbench/main/MainWindow.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

TFormBlobEditModal::TFormBlobEditModal(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormBlobEditModal"));
    setWindowTitle(QStringLiteral("Blob Edit"));
    setWindowFlag(Qt::Tool);
    setMinimumSize(250, 150);
    resize(520, 300);
    BtnSaveAs = new QPushButton(QStringLiteral("&Guardar como..."), this);
    BtnSaveAs->setObjectName(QStringLiteral("BtnSaveAs"));
    BtnOpen = new QPushButton(QStringLiteral("&Abrir"), this);
    BtnOpen->setObjectName(QStringLiteral("BtnOpen"));
    BtnExecute = new QPushButton(QStringLiteral("Ejecutar"), this);
    BtnExecute->setObjectName(QStringLiteral("BtnExecute"));
    // Enter in the dialog presses none of the three buttons; each acts only when clicked.
    for (QPushButton* b : {BtnSaveAs, BtnOpen, BtnExecute})
        b->setAutoDefault(false);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    // The user cannot edit the text, so "Ejecutar" runs exactly the statement "&Abrir" put there.
    Memo1->setReadOnly(true);

    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(BtnSaveAs);
    buttons->addWidget(BtnOpen);
    buttons->addWidget(BtnExecute);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addWidget(Memo1, 1);

    // Errors thrown by a handler, such as EFCreateError or EBusinessRuleException, go to
    // GuardedCall and not out of the slot.
    connect(BtnSaveAs, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnSaveAsClick(); }); });
    connect(BtnOpen, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnOpenClick(); }); });
    connect(BtnExecute, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnExecuteClick(); }); });
}

int TFormBlobEditModal::ShowModalEx(TDataBaseConnection* ADbConnection, TField* AField)
{
    // Made without a parent: with FormMain the main window shows it and returns its result;
    // otherwise it runs here and is deleted after exec.
    auto* form = new TFormBlobEditModal();
    form->FDbConnection = ADbConnection;
    form->FField = AField;
    if (FormMain)
        return FormMain->ShowModalDialog(form);
    const int result = form->exec();
    delete form;
    return result;
}

QString TFormBlobEditModal::TableOfOrigin(const QString& AOrigin)
{
    // For example, "CUSTOMERS.PHOTO" has its dot at 9 and gives "CUSTOMERS". An origin without a
    // dot, including an empty one, comes back unchanged.
    const qsizetype dot = AOrigin.indexOf(u'.');
    return dot < 0 ? AOrigin : AOrigin.left(dot);
}

bool TFormBlobEditModal::ExecuteSaveDialog(QString& AFileName)
{
    // The dialog starts from AFileName. An empty answer means cancelled and leaves AFileName as it
    // was.
    const QString name = QFileDialog::getSaveFileName(this, QString(), AFileName);
    if (name.isEmpty())
        return false;
    AFileName = name;
    return true;
}

bool TFormBlobEditModal::ExecuteOpenDialog(QString& AFileName)
{
    const QString name = QFileDialog::getOpenFileName(this, QString(), AFileName);
    if (name.isEmpty())
        return false;
    AFileName = name;
    return true;
}

void TFormBlobEditModal::BtnSaveAsClick()
{
    if (!FField)
        return;
    QString name;
    if (!ExecuteSaveDialog(name))
        return;
    // Written whole or not at all: a failed write leaves no half file in place of an old one.
    QSaveFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(name, f.errorString()));
    // The write must take every byte, and only then does commit put the file in place under the
    // name.
    const QByteArray bytes = FField->AsBytes();
    if (f.write(bytes) != bytes.size() || !f.commit())
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(name, f.errorString()));
}

void TFormBlobEditModal::BtnOpenClick()
{
    if (!FField || !FDbConnection)
        return;
    // Without a table the statement would read "UPDATE  SET ...": refuse before anything changes.
    const QString tableName = TableOfOrigin(FField->Origin).trimmed();
    if (tableName.isEmpty())
        throw EBusinessRuleException(
            QStringLiteral("The field \"%1\" does not come from a table; it cannot be updated from a file.")
                .arg(FField->FieldName()));
    QString name;
    if (!ExecuteOpenDialog(name))
        return;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(name, file.errorString()));
    // The whole file is read into memory before the data set is touched, so a failed open changes
    // nothing.
    const QByteArray bytes = file.readAll();
    file.close();

    TClientDataSet* ds = FField->DataSet();
    // A read-only data set would refuse Edit. Its flag, and the connection's setting below, are
    // kept for restore to put back.
    const bool wasReadOnly = ds->ReadOnly();
    ds->SetReadOnly(false);
    const bool noUseParams = FDbConnection->NoUseParamsForExecute();
    // Cancelling the edit puts the kept value back: the preview never changes.
    const auto restore = Finally([&] {
        // The edit is always cancelled, even when building the statement throws, so the field's
        // earlier value comes back.
        if (ds->State() == dsEdit || ds->State() == dsInsert)
            ds->Cancel();
        ds->SetReadOnly(wasReadOnly);
        FDbConnection->SetNoUseParamsForExecute(noUseParams);
    });
    ds->Edit();
    // A non-wide text blob takes the bytes decoded from the ANSI code page, a wide one takes them
    // as UTF-8, and any other type takes the raw bytes.
    if (IsTextBlobType(FField->DataType()) && !IsWideType(FField->DataType()))
        FField->SetAsString(AnsiDecode(bytes));
    else if (IsTextBlobType(FField->DataType()))
        FField->SetAsString(QString::fromUtf8(bytes));
    else
        FField->SetAsBytes(bytes);
    // The statement is built with this setting on, so the new content goes into its text. Restore
    // puts the caller's setting back afterwards.
    FDbConnection->SetNoUseParamsForExecute(true);
    TFields fields;
    // Every field of the data set goes to the statement builder, not only the blob.
    for (TField* f : ds->FieldList())
        fields << f;
    const QString statement = TDBRecords(*FDbConnection).GetSqlUpdateSatatement(tableName, fields, false);
    Memo1->setPlainText(statement);
}

void TFormBlobEditModal::BtnExecuteClick()
{
    if (!FDbConnection)
        return;
    // When "&Abrir" has not run, this is whatever the text box holds, possibly nothing.
    const QString statement = Memo1->toPlainText();
    QString cancelled;
    // A silent server must not hold the program: the statement runs behind a progress window
    // whose Cancel ends the wait.
    if (RunDatabaseWork(this, windowTitle(), *FDbConnection,
                        [statement](TDataBaseConnection& ACnn) { ACnn.Execute(statement); },
                        &cancelled) == TDatabaseWorkEnd::Cancelled) {
        // The server may have taken the statement before the wait was ended: nobody can tell.
        if (!ProgramEnding())
            TUtilVcl::MsgWarningDlg(CancelledText.arg(cancelled), 0, windowTitle());
        return;
    }
    // Reached only when the work ended as Done. Other errors from the work were raised above, and
    // the dialog then stays open.
    accept();
}
