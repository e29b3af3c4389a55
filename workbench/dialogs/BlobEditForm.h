#pragma once
// The blob dialog of the report window's preview: saves a binary column to a file, or shows the
// UPDATE statement that loads a file into it and runs it on request. The preview's data never
// changes; only the statement carries the new content.
#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;
class TDataBaseConnection;
class TField;

class TFormBlobEditModal : public QDialog {
    Q_OBJECT
public:
    explicit TFormBlobEditModal(QWidget* parent = nullptr);

    // "Ejecutar" whose wait the user ended (%1: the engine's message, naming the server).
    static inline const QString CancelledText = QStringLiteral(
        "%1\n\nThe server may have run the statement before the wait was ended: look at the row before running it "
        "again.");

    // Shows the dialog for the field (of a data set read from the connection), owned by the main
    // window, and returns its result (QDialog::Accepted after "Ejecutar").
    static int ShowModalEx(TDataBaseConnection* ADbConnection, TField* AField);

    // The table a field's origin names: up to its first ".", or the whole origin.
    static QString TableOfOrigin(const QString& AOrigin);

    void SetField(TField* AField) { FField = AField; }
    void SetDbConnection(TDataBaseConnection* AConnection) { FDbConnection = AConnection; }

    void BtnSaveAsClick();   // "&Guardar como..."
    void BtnOpenClick();     // "&Abrir"
    void BtnExecuteClick();  // "Ejecutar"

    QPushButton* BtnSaveAs = nullptr;
    QPushButton* BtnOpen = nullptr;
    QPushButton* BtnExecute = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

protected:
    // Run the save and open dialogs; false when cancelled.
    virtual bool ExecuteSaveDialog(QString& AFileName);
    virtual bool ExecuteOpenDialog(QString& AFileName);

private:
    TField* FField = nullptr;
    TDataBaseConnection* FDbConnection = nullptr;
};
