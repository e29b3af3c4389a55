#pragma once
// Helpers that need the window system: message boxes with fixed icon and button choices (through
// one seam, MsgDlgProvider, that a program or a test may fill), pictures held as bytes, special
// folders, synthetic keyboard input posted as Qt events inside this program, and a few
// window-management calls. Everything that shows a window or posts input runs on the UI thread;
// a message box asked for from another thread is shown on the UI thread and waited for.
#include "common/util/Util.h"
#include "platform/core/Exception.h"

#include <QApplication>
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

// ---- Message boxes ---------------------------------------------------------------------------

// The system message-box flags: the button set in the low four bits, the icon above, added up.
enum : int {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_CANCELTRYCONTINUE = 0x6,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFBUTTON4 = 0x300,
};

// Dialog results (the button pressed).
enum : int {
    IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7,
    IDTRYAGAIN = 10, IDCONTINUE = 11,
};

struct TMessageButton {
    QString Caption;
    int ModalResult = 0;
    bool IsDefault = false;
    qint32 TimeOut = 0;

    void SetButton(const QString& ACaption, int AModalResult, bool AIsDefault, qint32 ATimeOut)
    {
        Caption = ACaption;
        ModalResult = AModalResult;
        IsDefault = AIsDefault;
        TimeOut = ATimeOut;
    }
};

struct TMessageButtons {
    TMessageButton RightButton;
    TMessageButton MiddleButton;
    TMessageButton LeftButton;
    TMessageButton Left2Button;

    void Clear()
    {
        for (TMessageButton* b : {&RightButton, &MiddleButton, &LeftButton, &Left2Button})
            b->SetButton(QString(), 0, false, 0);
    }
};

// Shows a message box in place of the application's own (a program's custom box, or a test that
// answers without a person). ACaption is already resolved: never empty unless the application
// has no title.
class IMsgDlgProvider {
public:
    virtual ~IMsgDlgProvider() = default;
    virtual int MsgDlg(const QString& AText, int AFlags, const TMessageButtons& AButtons, const QPoint& APosition,
                       const QString& ACaption) = 0;
};

// Empty unless a program installs one; released by FinalizeVclModule.
extern std::shared_ptr<IMsgDlgProvider> MsgDlgProvider;

// Start-up and shut-down of this module (the shut-down releases MsgDlgProvider).
void InitializeVclModule();
void FinalizeVclModule();

// ---- Pictures --------------------------------------------------------------------------------

// A picture file format could not be read.
QTV_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

// A picture as loaded from bytes: the image, the format it came in ("PNG", "GIF", "JPEG", "BMP",
// "ICO", or another format Qt reads) and the bytes it was loaded from, so that it saves back
// exactly as it came.
class TGraphic {
public:
    TGraphic() = default;
    TGraphic(const QImage& image, const QString& format, const QByteArray& source = QByteArray())
        : FImage(image), FFormat(format), FSource(source) {}
    virtual ~TGraphic() = default;

    const QImage& Image() const { return FImage; }
    const QString& Format() const { return FFormat; }
    const QByteArray& Source() const { return FSource; }
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    bool Empty() const { return FImage.isNull(); }

private:
    QImage FImage;
    QString FFormat;
    QByteArray FSource;
};

// The plain bitmap the picture helpers draw on.
class TBitmap : public QImage {
public:
    using QImage::QImage;
};

// ---- Keyboard --------------------------------------------------------------------------------

// Modifier keys of a synthetic key stroke.
enum TShiftStateItem : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// Windows virtual-key codes used by callers and by the key mapping.
enum : quint16 {
    VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
    VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
    VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
    VK_NUMPAD0 = 0x60, VK_NUMPAD9 = 0x69, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F24 = 0x87,
};

// ---- The helpers -----------------------------------------------------------------------------

class TUtilVcl : public TUtil {
public:
    TUtilVcl() = delete;

    // Message boxes: the dialog result of the button pressed (1 OK, 2 Cancel, 6 Yes, 7 No, ...).
    // An empty caption becomes the application's title.
    static int MsgDlg(const QString& AText, int AFlags, const QString& ACaption);
    static int MsgDlg(const QString& AText, int AFlags, const QString& ACaption, const QPoint& APosition);
    static int MsgDlg(const QString& AText, int AFlags, const QString& ACaption, const QPoint& APosition,
                      const TMessageButtons& AButtons);
    static int MsgErrorDlg(const QString& AText, int AFlags = 0, const QString& ACaption = QString());
    static int MsgQuestionDlg(const QString& AText, int AFlags = 0, const QString& ACaption = QString());
    static int MsgWarningDlg(const QString& AText, int AFlags = 0, const QString& ACaption = QString());
    static int MsgInformationDlg(const QString& AText, int AFlags = 0, const QString& ACaption = QString());
    // The application's title: what an empty caption becomes.
    static QString ApplicationTitle();

    // Pictures. GetGraphic gives no picture (nullptr) for fewer than 2 bytes or bytes that no
    // reader takes; a picture whose header names its format but does not load raises
    // EInvalidGraphic.
    static std::unique_ptr<TGraphic> GetGraphic(const QByteArray& ABytes);
    static std::unique_ptr<TGraphic> GetGraphic(QIODevice* AStream);
    static QByteArray GetBytesFromGraphic(const TGraphic* AGraphic);
    // Shrunk to fit the box (never enlarged), smoothly scaled, as JPEG.
    static QByteArray GetBytesFromGraphic(const TGraphic* AGraphic, int AMaxWidth, int AMaxHeight);
    static QByteArray ConvertBmpToJpeg(const QByteArray& ABytes);
    static quint32 RGB2BGR(quint8 R, quint8 G, quint8 B);
    static quint32 RGB2BGR(quint32 RGB);
    // Quality of the JPEG files written here.
    static constexpr int DefaultJpegQuality = 90;

    // Folders: the system folder numbers (0 desktop, 5 documents, 26 application data, 28 local
    // application data, 35 common application data, 38 program files, 39 pictures, ...) mapped to
    // this system's folders; empty for a number without one.
    static QString GetSpecialFolderPath(int AFolder);
    static QString GetSpecialFolderLocation(int AFolder);
    static QString GetProgramFilesFolderPath();
    static QString GetTempFolderPath();
    // Whether this process runs in a 32-bit emulation layer: never here.
    static bool Is64BitOS();

    // Window management inside this program. ExistsInstance: a top-level window of that class
    // exists; a main window so found is shown maximised and brought to the front.
    static bool ExistsInstance(const QString& AClassName);
    static void ForceForegroundNoActivate(QWidget* hWnd);
    // Reuses an open window (or other application-owned object) of the class T, the last one
    // made first, or makes a new one freed when the application ends.
    template <class T>
    static T* CreateForm(T*& AReference)
    {
        AReference = nullptr;
        if (QObject* found = FindApplicationObject(T::staticMetaObject.className()))
            AReference = qobject_cast<T*>(found);
        if (!AReference) {
            AReference = new T();
            RegisterApplicationObject(AReference);
        }
        return AReference;
    }

    // Keyboard: key events posted to the focused widget (or the active window) of this program.
    static void KeyboardTabEvent();
    static void PostKeyEx32(quint16 AKey, TShiftState AShift, bool ASpecialKey);
    static void SendCharKey(QChar AAscii);
    static QString GetCharFromVirtualKey(quint16 AKey);
    static void ClearKeyboardBuffer();
    static void ClearMouseBuffer();
    // Qt's key for a virtual-key code (Qt::Key_unknown when there is none).
    static int QtKeyFromVirtualKey(quint16 AKey);

private:
    static QString CharFromVirtualKey(quint16 AKey, bool AShift);
    static QObject* FindApplicationObject(const char* AClassName);
    static void RegisterApplicationObject(QObject* AObject);
};
