/*
 * Maps message-box flags, picture bytes, folder codes, window lookups and key codes onto Qt
 * equivalents. MsgDlg runs every message box on the application thread and chooses among a
 * registered provider, a console fallback and a QMessageBox built by ShowMessageBox from the flag
 * bits. The picture helpers detect a format from the first bytes, keep the source bytes where
 * present, and write JPEG onto a white background. The keyboard helpers post synthetic key events
 * to the focused widget or the active window, and the buffer-clearing helpers remove queued input
 * events.
 */
#include "common/vcl/UtilVcl.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>

// When set, MsgDlg hands every box to this provider instead of showing one itself.
// FinalizeVclModule drops it.
std::shared_ptr<IMsgDlgProvider> MsgDlgProvider;

void InitializeVclModule() {}

void FinalizeVclModule()
{
    // Drops only this module's reference; a copy taken inside MsgDlg keeps the provider alive
    // until that call returns.
    MsgDlgProvider.reset();
}

// ---- Message boxes ---------------------------------------------------------------------------

namespace {

struct TButtonSet {
    // Each pair is the button shown and the value MsgDlg returns when it is clicked.
    QList<QPair<QMessageBox::StandardButton, int>> Buttons;  // in display order, with the result
};

// The low four bits choose the button set, so MB_YESNO gives Yes then No, returning IDYES or IDNO.
// Any value not listed gives a single OK button.
TButtonSet ButtonsOf(int AFlags)
{
    using B = QMessageBox;
    switch (AFlags & 0x0F) {
    case MB_OKCANCEL:
        return {{{B::Ok, IDOK}, {B::Cancel, IDCANCEL}}};
    case MB_ABORTRETRYIGNORE:
        return {{{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}}};
    case MB_YESNOCANCEL:
        return {{{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}}};
    case MB_YESNO:
        return {{{B::Yes, IDYES}, {B::No, IDNO}}};
    case MB_RETRYCANCEL:
        return {{{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}}};
    case MB_CANCELTRYCONTINUE:
        return {{{B::Cancel, IDCANCEL}, {B::Retry, IDTRYAGAIN}, {B::Ignore, IDCONTINUE}}};
    default:
        return {{{B::Ok, IDOK}}};
    }
}

// Bits 0xF0 choose the icon; an unlisted value shows no icon.
QMessageBox::Icon IconOf(int AFlags)
{
    switch (AFlags & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Adds the buttons in set order and maps the clicked button back to its result by position. Bits
// 0x300 pick the default button by index: a flag value of 0x100 gives index 1, the second button.
// An index past the last button leaves Qt's own default.
int ShowMessageBox(const QString& AText, int AFlags, const QString& ACaption)
{
    const TButtonSet set = ButtonsOf(AFlags);
    QMessageBox box(IconOf(AFlags), ACaption, AText, QMessageBox::NoButton, QApplication::activeWindow());
    QList<QPushButton*> made;
    for (const auto& [button, result] : set.Buttons) {
        made.append(box.addButton(button));
        // Only the order matters while adding; results are looked up by the same index after exec.
        Q_UNUSED(result);
    }
    const int defaultIndex = (AFlags & 0x300) >> 8;
    if (defaultIndex < made.size())
        box.setDefaultButton(made[defaultIndex]);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (qsizetype i = 0; i < made.size(); ++i)
        if (made[i] == clicked)
            return set.Buttons[i].second;
    // Closed without a button: Cancel when the box has one, else the only button's result.
    for (const auto& [button, result] : set.Buttons)
        if (result == IDCANCEL)
            return IDCANCEL;
    // A box with several buttons and no Cancel answers IDNO when it is closed without a click.
    return set.Buttons.size() == 1 ? set.Buttons.first().second : IDNO;
}

}  // namespace

QString TUtilVcl::ApplicationTitle()
{
    return QGuiApplication::applicationDisplayName();
}

int TUtilVcl::MsgDlg(const QString& AText, int AFlags, const QString& ACaption)
{
    // Position (0,0) and an empty custom-button list lead to the same full overload as every other
    // overload.
    return MsgDlg(AText, AFlags, ACaption, QPoint(0, 0));
}

int TUtilVcl::MsgDlg(const QString& AText, int AFlags, const QString& ACaption, const QPoint& APosition)
{
    TMessageButtons buttons;
    buttons.Clear();
    return MsgDlg(AText, AFlags, ACaption, APosition, buttons);
}

int TUtilVcl::MsgDlg(const QString& AText, int AFlags, const QString& ACaption, const QPoint& APosition,
                     const TMessageButtons& AButtons)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Called off the UI thread, the calling thread blocks until the UI thread runs the call, so
    // the UI thread must be processing events at that moment. The result starts as IDCANCEL.
    if (app && QThread::currentThread() != app->thread()) {
        // Windows live on the UI thread: show the box there and wait for the answer.
        int result = IDCANCEL;
        QMetaObject::invokeMethod(
            app, [&] { result = MsgDlg(AText, AFlags, ACaption, APosition, AButtons); }, Qt::BlockingQueuedConnection);
        return result;
    }
    // An empty caption is replaced by the application's display name before any of the three paths
    // below.
    const QString caption = ACaption.isEmpty() ? ApplicationTitle() : ACaption;
    // Copying the shared pointer keeps the provider alive for the whole call, even if
    // FinalizeVclModule resets it meanwhile.
    if (const std::shared_ptr<IMsgDlgProvider> provider = MsgDlgProvider)
        return provider->MsgDlg(AText, AFlags, AButtons, APosition, caption);
    // A QCoreApplication without widgets, or no application at all, takes this path.
    if (!qobject_cast<QApplication*>(app)) {
        // No window system (a console run): the text goes to standard error, answered with the
        // first button.
        qWarning("%s: %s", qUtf8Printable(caption), qUtf8Printable(AText));
        // For example, MB_YESNO answers IDYES here.
        return ButtonsOf(AFlags).Buttons.first().second;
    }
    return ShowMessageBox(AText, AFlags, caption);
}

int TUtilVcl::MsgErrorDlg(const QString& AText, int AFlags, const QString& ACaption)
{
    // The icon bit is added, not or-ed, so AFlags is expected to carry button and default bits
    // only.
    return MsgDlg(AText, AFlags + MB_ICONERROR, ACaption);
}

int TUtilVcl::MsgQuestionDlg(const QString& AText, int AFlags, const QString& ACaption)
{
    // Adds MB_YESNO as well, so AFlags should hold no button-set bits of its own.
    return MsgDlg(AText, AFlags + MB_ICONQUESTION + MB_YESNO, ACaption);
}

int TUtilVcl::MsgWarningDlg(const QString& AText, int AFlags, const QString& ACaption)
{
    return MsgDlg(AText, AFlags + MB_ICONWARNING, ACaption);
}

int TUtilVcl::MsgInformationDlg(const QString& AText, int AFlags, const QString& ACaption)
{
    return MsgDlg(AText, AFlags + MB_ICONINFORMATION, ACaption);
}

// ---- Pictures --------------------------------------------------------------------------------

namespace {

// Loads the bytes as the given format; a null image when they do not load.
QImage LoadAs(const QByteArray& bytes, const char* format, QString* error = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Forces the named format, so bytes that belong to another format give a null image instead of
    // loading as that format.
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull() && error)
        *error = reader.errorString();
    return image;
}

// Throws EInvalidGraphic when Qt cannot encode; a quality of -1 keeps Qt's default.
QByteArray SaveAs(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        throw EInvalidGraphic(QStringLiteral("Cannot write the picture as %1").arg(QString::fromLatin1(format)));
    return bytes;
}

// Draws the image onto a white RGB32 bitmap, so transparent pixels come out white, and then
// encodes with DefaultJpegQuality.
QByteArray SaveJpeg(const QImage& image)
{
    // JPEG has no alpha: flatten onto white as a bitmap would show it.
    TBitmap bitmap(image.size(), QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, image);
    painter.end();
    return SaveAs(bitmap, "JPEG", TUtilVcl::DefaultJpegQuality);
}

}  // namespace

std::unique_ptr<TGraphic> TUtilVcl::GetGraphic(const QByteArray& ABytes)
{
    QBuffer buffer;
    buffer.setData(ABytes);
    buffer.open(QIODevice::ReadOnly);
    // The buffer only lives for this call; the returned graphic keeps its own copy of the bytes.
    return GetGraphic(&buffer);
}

// Reads everything from the stream's current position and seeks back, so the caller's position is
// unchanged. A null stream or fewer than two bytes gives nullptr. A closed stream is opened for
// reading first.
std::unique_ptr<TGraphic> TUtilVcl::GetGraphic(QIODevice* AStream)
{
    if (!AStream)
        return nullptr;
    if (!AStream->isOpen())
        AStream->open(QIODevice::ReadOnly);
    const qint64 start = AStream->pos();
    const QByteArray bytes = AStream->readAll();
    AStream->seek(start);
    if (bytes.size() < 2)
        return nullptr;

    // The header's first ten bytes, up to the first zero byte, name the format when they can.
    QByteArray head = bytes.left(10);
    // Cutting at the first zero byte and upper-casing the rest makes the tag test
    // case-insensitive; a tag may sit anywhere in what remains.
    if (const qsizetype zero = head.indexOf('\0'); zero >= 0)
        head.truncate(zero);
    head = head.toUpper();
    static const struct {
        const char* Tag;
        const char* Format;
    } tags[] = {{"PNG", "PNG"}, {"GIF", "GIF"}, {"JFIF", "JPEG"}, {"BM", "BMP"}};
    // Tags are tried in list order and the first contained one wins. A tagged picture that fails
    // to load throws instead of falling through to the detection below.
    for (const auto& t : tags) {
        if (head.contains(t.Tag)) {
            QString error;
            const QImage image = LoadAs(bytes, t.Format, &error);
            if (image.isNull())
                throw EInvalidGraphic(QStringLiteral("Invalid %1 picture: %2").arg(QString::fromLatin1(t.Format), error));
            return std::make_unique<TGraphic>(image, QString::fromLatin1(t.Format), bytes);
        }
    }

    // No tag: try the readers in turn, the first that loads wins. Qt's own detection stands for
    // the system imaging component; metafiles have no reader here.
    {
        // Qt's own content detection comes first; a format it reports as JPG is stored as JPEG.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QByteArray detected = reader.format().toUpper();
        const QImage image = reader.read();
        if (!image.isNull())
            return std::make_unique<TGraphic>(image, QString::fromLatin1(detected == "JPG" ? "JPEG" : detected), bytes);
    }
    // Falls back to each listed reader in this order, with detection off, and returns nullptr when
    // none loads.
    for (const char* format : {"PNG", "JPEG", "GIF", "ICO", "BMP"}) {
        const QImage image = LoadAs(bytes, format);
        if (!image.isNull())
            return std::make_unique<TGraphic>(image, QString::fromLatin1(format), bytes);
    }
    return nullptr;
}

// Returns the bytes the graphic was loaded from unchanged when it has any; otherwise the image is
// encoded anew.
QByteArray TUtilVcl::GetBytesFromGraphic(const TGraphic* AGraphic)
{
    if (!AGraphic || AGraphic->Empty())
        return QByteArray();
    if (!AGraphic->Source().isEmpty())
        return AGraphic->Source();
    const QByteArray format = AGraphic->Format().toLatin1();
    // JPEG goes through SaveJpeg, so any transparency becomes white.
    if (format == "JPEG")
        return SaveJpeg(AGraphic->Image());
    // Formats Qt cannot write (GIF) are kept as PNG, which loses nothing.
    const QList<QByteArray> writable = {"PNG", "BMP", "ICO"};
    // Any format outside this list, including an empty one, is written as PNG.
    return SaveAs(AGraphic->Image(), writable.contains(format) ? format.constData() : "PNG");
}

QByteArray TUtilVcl::GetBytesFromGraphic(const TGraphic* AGraphic, int AMaxWidth, int AMaxHeight)
{
    if (!AGraphic || AGraphic->Empty())
        return QByteArray();
    // Scaling ignores the aspect ratio because GetProportionalSize has already computed the target
    // size. qMax keeps each side at least 1 pixel, and the result is always JPEG.
    const QPoint size = GetProportionalSize(QPoint(AGraphic->Width(), AGraphic->Height()), QPoint(AMaxWidth, AMaxHeight));
    const QImage scaled = AGraphic->Image().scaled(qMax(1, size.x()), qMax(1, size.y()), Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation);
    return SaveJpeg(scaled);
}

QByteArray TUtilVcl::ConvertBmpToJpeg(const QByteArray& ABytes)
{
    // Only bytes that start with BM are converted; anything else is returned as given.
    if (!ABytes.startsWith("BM"))
        return ABytes;
    QString error;
    const QImage image = LoadAs(ABytes, "BMP", &error);
    if (image.isNull())
        throw EInvalidGraphic(QStringLiteral("Invalid BMP picture: %1").arg(error));
    return SaveJpeg(image);
}

quint32 TUtilVcl::RGB2BGR(quint8 R, quint8 G, quint8 B)
{
    // R goes in the low byte and B in the third: R=0x12, G=0x34, B=0x56 gives 0x563412.
    return quint32(B) * 65536u + quint32(G) * 256u + quint32(R);
}

quint32 TUtilVcl::RGB2BGR(quint32 RGB)
{
    // Swaps bytes 0 and 2 and keeps bytes 1 and 3: 0x00123456 becomes 0x00563412.
    return (RGB & 0xFF00FF00u) | ((RGB & 0xFFu) << 16) | ((RGB >> 16) & 0xFFu);
}

// ---- Folders ---------------------------------------------------------------------------------

QString TUtilVcl::GetSpecialFolderPath(int AFolder)
{
    auto first = [](QStandardPaths::StandardLocation location) {
        return QStandardPaths::writableLocation(location);
    };
    QString path;
    // A folder code not listed gives an empty path, and the result is then empty.
    switch (AFolder) {
    case 0x00:  // desktop
    case 0x10:  // desktop directory
        path = first(QStandardPaths::DesktopLocation);
        break;
    case 0x05:  // documents
        path = first(QStandardPaths::DocumentsLocation);
        break;
    case 0x0D:
        path = first(QStandardPaths::MusicLocation);
        break;
    case 0x0E:
        path = first(QStandardPaths::MoviesLocation);
        break;
    case 0x14:  // fonts
        // Takes the first font location; value(0) gives an empty string when there is none.
        path = QStandardPaths::standardLocations(QStandardPaths::FontsLocation).value(0);
        break;
    case 0x1A:  // application data
        path = first(QStandardPaths::GenericDataLocation);
        break;
    case 0x1C:  // local application data
        path = first(QStandardPaths::GenericConfigLocation);
        break;
    case 0x20:  // internet cache
        path = first(QStandardPaths::GenericCacheLocation);
        break;
    case 0x23:  // common application data
        path = QStringLiteral("/usr/local/share");
        break;
    case 0x24:  // windows
    case 0x25:  // system
        path = QStringLiteral("/usr/lib");
        break;
    case 0x26:  // program files
    case 0x2A:  // program files (x86)
        path = QStringLiteral("/opt");
        break;
    case 0x27:  // pictures
        path = first(QStandardPaths::PicturesLocation);
        break;
    case 0x28:  // profile
        path = QDir::homePath();
        break;
    default:
        break;
    }
    return QDir::toNativeSeparators(path);
}

QString TUtilVcl::GetSpecialFolderLocation(int AFolder)
{
    return GetSpecialFolderPath(AFolder);
}

QString TUtilVcl::GetProgramFilesFolderPath()
{
    // 38 is 0x26, which maps to /opt. Is64BitOS is always false, so nothing is removed.
    QString path = GetSpecialFolderPath(38);
    if (Is64BitOS())
        path.remove(QStringLiteral(" (x86)"));
    return path;
}

QString TUtilVcl::GetTempFolderPath()
{
    // Always ends with a slash, so a file name can be appended directly.
    QString path = QDir::tempPath();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

bool TUtilVcl::Is64BitOS()
{
    return false;
}

// ---- Windows ---------------------------------------------------------------------------------

bool TUtilVcl::ExistsInstance(const QString& AClassName)
{
    // Compares the exact Qt class name of each top-level widget. A matching main window is
    // maximized, raised and activated; any other match only returns true.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (QString::fromLatin1(w->metaObject()->className()) != AClassName)
            continue;
        if (qobject_cast<QMainWindow*>(w)) {
            w->showMaximized();
            w->raise();
            w->activateWindow();
        }
        return true;
    }
    return false;
}

void TUtilVcl::ForceForegroundNoActivate(QWidget* hWnd)
{
    if (!hWnd)
        return;
    // Works on the top-level window. WA_ShowWithoutActivating is set only while restoring from
    // minimized and is then put back to its previous value.
    QWidget* window = hWnd->window();
    if (window->isMinimized()) {
        const bool was = window->testAttribute(Qt::WA_ShowWithoutActivating);
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->showNormal();
        window->setAttribute(Qt::WA_ShowWithoutActivating, was);
    }
    // raise() brings it to the top of the window order without giving it the focus.
    window->raise();
}

// Top-level widgets are searched before the application's children, each list from last to first,
// so the most recently added match wins.
QObject* TUtilVcl::FindApplicationObject(const char* AClassName)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (qsizetype i = windows.size() - 1; i >= 0; --i)
        if (qstrcmp(windows[i]->metaObject()->className(), AClassName) == 0)
            return windows[i];
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const QObjectList children = app->children();
        for (qsizetype i = children.size() - 1; i >= 0; --i)
            if (qstrcmp(children[i]->metaObject()->className(), AClassName) == 0)
                return children[i];
    }
    return nullptr;
}

void TUtilVcl::RegisterApplicationObject(QObject* AObject)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // A plain object is parented to the application, so Qt deletes it with the application and
    // FindApplicationObject finds it among the children.
    if (!AObject->isWidgetType()) {
        AObject->setParent(app);
        return;
    }
    // A window cannot have the application as parent: it is freed when the application ends.
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [object = QPointer<QObject>(AObject)] {
        delete object.data();
    });
}

// ---- Keyboard --------------------------------------------------------------------------------

namespace {

// Key events go to the focus widget, else to the active window; with neither, the key helpers do
// nothing.
QObject* KeyTarget()
{
    if (QWidget* w = QApplication::focusWidget())
        return w;
    if (QWidget* w = QApplication::activeWindow())
        return w;
    return nullptr;
}

void PostKey(QObject* target, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text = QString())
{
    // postEvent takes ownership of the event and queues it, so delivery happens later in the event
    // loop, not during this call.
    QCoreApplication::postEvent(target, new QKeyEvent(type, key, modifiers, text));
}

}  // namespace

// Digits and letters share their ASCII codes with the virtual keys, so 'C' gives Key_A + 2. Numpad
// digits map to the plain digit keys, and unlisted codes give Key_unknown.
int TUtilVcl::QtKeyFromVirtualKey(quint16 AKey)
{
    if (AKey >= '0' && AKey <= '9')
        return Qt::Key_0 + (AKey - '0');
    if (AKey >= 'A' && AKey <= 'Z')
        return Qt::Key_A + (AKey - 'A');
    if (AKey >= VK_NUMPAD0 && AKey <= VK_NUMPAD9)
        return Qt::Key_0 + (AKey - VK_NUMPAD0);
    if (AKey >= VK_F1 && AKey <= VK_F24)
        return Qt::Key_F1 + (AKey - VK_F1);
    switch (AKey) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_SHIFT: return Qt::Key_Shift;
    case VK_CONTROL: return Qt::Key_Control;
    case VK_MENU: return Qt::Key_Alt;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_MULTIPLY: return Qt::Key_Asterisk;
    case VK_ADD: return Qt::Key_Plus;
    case VK_SUBTRACT: return Qt::Key_Minus;
    case VK_DECIMAL: return Qt::Key_Period;
    case VK_DIVIDE: return Qt::Key_Slash;
    default: return Qt::Key_unknown;
    }
}

QString TUtilVcl::GetCharFromVirtualKey(quint16 AKey)
{
    return CharFromVirtualKey(AKey, QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
}

// Letters come out lowercase unless shift is set. A shifted digit or an unlisted key gives an
// empty string.
QString TUtilVcl::CharFromVirtualKey(quint16 AKey, bool shift)
{
    if (AKey >= 'A' && AKey <= 'Z')
        return QString(QChar(shift ? AKey : AKey - 'A' + 'a'));
    if (AKey >= '0' && AKey <= '9' && !shift)
        return QString(QChar(AKey));
    if (AKey >= VK_NUMPAD0 && AKey <= VK_NUMPAD9)
        return QString(QChar('0' + (AKey - VK_NUMPAD0)));
    switch (AKey) {
    case VK_BACK: return QStringLiteral("\b");
    case VK_TAB: return QStringLiteral("\t");
    case VK_RETURN: return QStringLiteral("\r");
    case VK_ESCAPE: return QStringLiteral("\x1b");
    case VK_SPACE: return QStringLiteral(" ");
    case VK_MULTIPLY: return QStringLiteral("*");
    case VK_ADD: return QStringLiteral("+");
    case VK_SUBTRACT: return QStringLiteral("-");
    case VK_DECIMAL: return QStringLiteral(".");
    case VK_DIVIDE: return QStringLiteral("/");
    default: return QString();
    }
}

// Posts a Tab press with its tab text to the key target; no release follows.
void TUtilVcl::KeyboardTabEvent()
{
    // A key-down alone, as the system input gets it; focus moves on it.
    if (QObject* target = KeyTarget())
        PostKey(target, QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
}

// Posts modifier presses in Ctrl, Shift, Alt order, then the key's press and release, then the
// modifier releases in reverse order. For Ctrl+Shift+'A': Control press (no modifiers), Shift
// press (Ctrl), A press and release (Ctrl|Shift, no text because Ctrl is held), Shift release
// (Ctrl|Shift), Control release (Ctrl).
void TUtilVcl::PostKeyEx32(quint16 AKey, TShiftState AShift, bool ASpecialKey)
{
    QObject* target = KeyTarget();
    if (!target)
        return;
    const int key = QtKeyFromVirtualKey(AKey);
    Qt::KeyboardModifiers held;
    const struct {
        TShiftStateItem Item;
        int Key;
        Qt::KeyboardModifier Modifier;
    } order[] = {{ssCtrl, Qt::Key_Control, Qt::ControlModifier},
                 {ssShift, Qt::Key_Shift, Qt::ShiftModifier},
                 {ssAlt, Qt::Key_Alt, Qt::AltModifier}};
    // A modifier key's own event carries the state before it (Qt adds or drops the key itself).
    for (const auto& m : order) {
        if (AShift & m.Item) {
            PostKey(target, QEvent::KeyPress, m.Key, held);
            held |= m.Modifier;
        }
    }
    // A special key also carries the keypad modifier on its own press and release.
    const Qt::KeyboardModifiers keyModifiers = held | (ASpecialKey ? Qt::KeypadModifier : Qt::NoModifier);
    const QString text = (AShift & (ssCtrl | ssAlt)) ? QString() : CharFromVirtualKey(AKey, AShift & ssShift);
    PostKey(target, QEvent::KeyPress, key, keyModifiers, text);
    PostKey(target, QEvent::KeyRelease, key, keyModifiers, text);
    for (int i = 2; i >= 0; --i) {
        if (AShift & order[i].Item) {
            PostKey(target, QEvent::KeyRelease, order[i].Key, held);
            held &= ~Qt::KeyboardModifiers(order[i].Modifier);
        }
    }
}

// Posts the Alt plus keypad-digit sequence for the character's code, then the character itself as
// text. For example, 'é' (233) gives 0233, '€' gives 0128 and 'A' gives 65, since only codes from
// 128 get a leading zero.
void TUtilVcl::SendCharKey(QChar AAscii)
{
    QObject* target = KeyTarget();
    if (!target)
        return;
    const int code = AAscii.unicode();
    // The euro sign has the ANSI code 128.
    QString digits = code == 0x20AC ? QStringLiteral("0128") : QString::number(code);
    if (code >= 128 && !digits.startsWith(QLatin1Char('0')))
        digits.prepend(QLatin1Char('0'));
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    PostKey(target, QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    for (QChar d : digits) {
        const int key = Qt::Key_0 + (d.unicode() - '0');
        PostKey(target, QEvent::KeyPress, key, alt | Qt::KeypadModifier);
        PostKey(target, QEvent::KeyRelease, key, alt | Qt::KeypadModifier);
    }
    // Releasing Alt types the character, as the system's keypad entry does.
    PostKey(target, QEvent::KeyRelease, Qt::Key_Alt, alt);
    // This press and release carry the character as text under Key_unknown.
    PostKey(target, QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(AAscii));
    PostKey(target, QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(AAscii));
}

void TUtilVcl::ClearKeyboardBuffer()
{
    // Removes the queued events of these types for every receiver, because the receiver passed is
    // null.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease, QEvent::ShortcutOverride})
        QCoreApplication::removePostedEvents(nullptr, type);
}

void TUtilVcl::ClearMouseBuffer()
{
    // Removes queued mouse-button, move and wheel events for every receiver in the same way.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseMove, QEvent::Wheel})
        QCoreApplication::removePostedEvents(nullptr, type);
}
