#pragma once
// The local-database dialog: chooses the local SQLite database file kept in the settings.
#include <QDialog>

class QLineEdit;
class QPushButton;

class TFormInputDatabase : public QDialog {
    Q_OBJECT
public:
    explicit TFormInputDatabase(QWidget* parent = nullptr);

    void Button1Click();   // "..."
    void BtnOkClick();     // "&Aceptar"

    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;

protected:
    // Runs the open dialog; false when cancelled.
    virtual bool ExecuteOpenDialog(QString& AFileName);
};
