#include "workbench/dialogs/EncryptForm.h"

#include "common/crypto/CryptoServices.h"
#include "common/vcl/UtilVcl.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

TFormEncrypt::TFormEncrypt(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormEncrypt"));
    setWindowTitle(QStringLiteral("Encrypt Data"));
    EdtEncrypt = new QLineEdit(this);
    EdtEncrypt->setObjectName(QStringLiteral("EdtEncrypt"));
    EdtDecrypt = new QLineEdit(this);
    EdtDecrypt->setObjectName(QStringLiteral("EdtDecrypt"));
    BtnEncrypt = new QPushButton(QStringLiteral("Encrypt "), this);
    BtnEncrypt->setObjectName(QStringLiteral("BtnEncrypt"));
    BtnDecrypt = new QPushButton(QStringLiteral("Decrypt"), this);
    BtnDecrypt->setObjectName(QStringLiteral("BtnDecrypt"));
    // Enter in an edit must not press a button the user did not choose.
    BtnEncrypt->setAutoDefault(false);
    BtnDecrypt->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(EdtEncrypt, 0, 0);
    grid->addWidget(BtnEncrypt, 0, 1);
    grid->addWidget(EdtDecrypt, 1, 0);
    grid->addWidget(BtnDecrypt, 1, 1);
    EdtEncrypt->setMinimumWidth(420);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(BtnEncrypt, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnEncryptClick(); }); });
    connect(BtnDecrypt, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnDecryptClick(); }); });
}

bool TFormEncrypt::IsCipherText(const QString& AText)
{
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2}){4,}$"));
    return hex.match(AText).hasMatch();
}

void TFormEncrypt::BtnEncryptClick() { EdtDecrypt->setText(TCryptoServices::Encrypt(EdtEncrypt->text())); }

void TFormEncrypt::BtnDecryptClick()
{
    // The service gives garbage rather than an error for text it cannot take, so the dialog
    // checks the text itself.
    const QString cipher = EdtDecrypt->text().trimmed();
    if (!IsCipherText(cipher)) {
        TUtilVcl::MsgDlg(InvalidCipherTextMessage, MB_OK, QString());
        return;
    }
    QString plain;
    try {
        plain = TCryptoServices::Decrypt(cipher);
    } catch (const Exception& e) {
        TUtilVcl::MsgDlg(e.Message(), MB_OK, QString());
        return;
    }
    EdtEncrypt->setText(plain);
}
