// Import Data with an empty templates folder: neither button reports a success that did not
// happen; each says what the folder lacks and where it is.
#include "ImportDataFixture.h"

#include <QDir>
#include <QPushButton>

namespace {

class EmptyFolderTest : public ImportDataFixture {};

}  // namespace

TEST_F(EmptyFolderTest, NeitherButtonReportsSuccessForNothing)
{
    // An office lock file is no workbook.
    WriteBytes(Folder + QStringLiteral("~$ExportItems.xlsx"), "lock");
    TFormImportData form;
    form.show();
    Connect(form);
    const QString folder = QDir::toNativeSeparators(Folder);
    const struct {
        const char* Name;
        QPushButton* Button;
        QString Text;
    } cases[] = {
        {"generate", form.BtnGenerate,
         QStringLiteral("The templates folder \"%1\" holds no definition files (*.xml): no workbook was made.").arg(folder)},
        {"process", form.BtnProcess,
         QStringLiteral("The templates folder \"%1\" holds no workbooks (*.xlsx): nothing was sent.").arg(folder)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Boxes->Shown.clear();
        c.Button->click();
        ASSERT_EQ(Boxes->Shown.size(), 1) << Boxes->Texts().join('|').toStdString();
        EXPECT_EQ(Boxes->Shown[0].Text, c.Text);
        EXPECT_EQ(Boxes->Shown[0].Flags & 0xF0, MB_ICONWARNING);
    }
    // The folder is still opened for the user to put the definition files in.
    EXPECT_EQ(OpenedFolders, QStringList{Folder});
}
