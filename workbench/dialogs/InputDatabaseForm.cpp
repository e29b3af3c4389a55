/*
 * Dialog for choosing the local settings database file. The edit starts from GlobalConfigIni's
 * current value, "..." browses for a file, and "&Aceptar" stores the name back only when it names
 * an existing file.
 */
#include "workbench/dialogs/InputDatabaseForm.h"

#include "common/vcl/UtilVcl.h"
#include "workbench/general/General.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

TFormInputDatabase::TFormInputDatabase(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormInputDatabase"));
    setWindowTitle(QStringLiteral("Open Local Database"));
    setWindowFlag(Qt::Tool);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMinimumWidth(380);
    Button1 = new QPushButton(QStringLiteral("..."), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    Button1->setFixedWidth(32);
    BtnOk = new QPushButton(QStringLiteral("&Aceptar"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    // Enter presses "&Aceptar"; the browse and cancel buttons never take the default.
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("&Cancelar"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(Edit1, 0, 0);
    grid->addWidget(Button1, 0, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    grid->addLayout(buttons, 1, 0, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // Without GlobalConfigIni the edit starts empty, and "&Aceptar" later closes the dialog
    // without storing anything.
    if (GlobalConfigIni)
        Edit1->setText(GlobalConfigIni->LocalSettingsDatabase());

    connect(Button1, &QPushButton::clicked, this, [this] { GuardedCall([this] { Button1Click(); }); });
    connect(BtnOk, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnOkClick(); }); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TFormInputDatabase::ExecuteOpenDialog(QString& AFileName)
{
    const QString name = QFileDialog::getOpenFileName(this, QString(), AFileName,
                                                      QStringLiteral("SQLite database files (*.db3);;All files (*.*)"));
    if (name.isEmpty())
        return false;
    AFileName = name;
    return true;
}

void TFormInputDatabase::Button1Click()
{
    // Browsing starts at the typed name; cancelling the browse leaves the edit as it was.
    QString name = Edit1->text();
    if (ExecuteOpenDialog(name))
        Edit1->setText(name);
}

void TFormInputDatabase::BtnOkClick()
{
    const QString name = Edit1->text();
    // An empty name or one that is not a regular file, such as a folder, only warns and keeps the
    // dialog open.
    if (name.isEmpty() || !QFileInfo(name).isFile()) {
        TUtilVcl::MsgWarningDlg(QStringLiteral("File not found."));
        return;
    }
    if (GlobalConfigIni)
        GlobalConfigIni->SetLocalSettingsDatabase(name);
    accept();
}
