// What the CFDI tools tell a user about a store's keys and how their log reads: a certificate that
// does not load is named by its store and CFDiKey row, and a long log line wraps inside the
// window instead of running off its edge.
#include "CFDiToolsTestSupport.h"

#include "workbench/cfdi/FormCFDiReStamp.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

class KeyMessagesTest : public TCFDiToolsTest {};

class TKeyOperation : public TCFDiToolOperation {
public:
    using TCFDiToolOperation::TCFDiToolOperation;
    void ProcessUUID(const QString&) override {}
};

}  // namespace

TEST_F(KeyMessagesTest, ACertificateThatDoesNotLoadNamesItsStoreAndKeyRow)
{
    const struct {
        const char* Name;
        const char* PublicKey;  // SQL value
    } cases[] = {{"not a certificate", "0x6e6f7420612063657274696669636174650a"}, {"empty", "NULL"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Execute(QStringLiteral("UPDATE CFDiKey SET PublicKey = %1 WHERE ID = %2").arg(QLatin1String(c.PublicKey)).arg(ErpFixture::KeyID));
        TKeyOperation operation(*Cnn, Log);
        TCFDEngine engine;
        QString error;
        try {
            operation.LoadPACAndKey(engine, 1, 1, 30);
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_TRUE(error.endsWith(QStringLiteral(" Store 1, CFDiKey row ID %1 (column PublicKey).").arg(ErpFixture::KeyID)))
            << error.toStdString();
        EXPECT_FALSE(error.startsWith(QLatin1String(" Store"))) << "the reason itself is kept";
    }
}

TEST_F(KeyMessagesTest, ALongLogLineWrapsInsideTheWindow)
{
    TFormCFDiReStamp form;
    form.resize(760, 520);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QString words = QStringLiteral("[ERROR] El PAC respondió: el comprobante no cumple con la especificación "
                                         "del SAT en el nodo Conceptos/Concepto[3]/Impuestos/Traslados; revise la tasa. ");
    const QString oneToken = QString(300, QLatin1Char('A'));
    for (const QString& line : {words + words + words, oneToken}) {
        form.MemoLog->clear();
        form.AddLog(line);
        QApplication::processEvents();
        const QTextBlock block = form.MemoLog->document()->firstBlock();
        ASSERT_TRUE(block.layout());
        EXPECT_GT(block.layout()->lineCount(), 1);
        // Nothing to scroll to the side: the whole line is in view.
        EXPECT_EQ(form.MemoLog->horizontalScrollBar()->maximum(), 0);
    }
}
