// Built-in mode: the firmware and the settings from RCDATA resources registered at run time,
// the skin unpacked from them, and the window as a product build shows it.
#include "bmp_bytes.h"
#include "builtin_resources.h"
#include "chip_catalogue.h"
#include "guarded_path.h"
#include "isp_dialog.h"
#include "launcher_options.h"
#include "launcher_session.h"
#include "new_file.h"
#include "rcdata_bundle.h"
#include "resource.h"
#include "scripted_prompts.h"
#include "temp_folder.h"
#include "temp_folder_env.h"
#include "unzipper.h"
#include "update_job.h"
#include "virtual_clock.h"
#include "zip_builder.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fills size bytes from the index and the seed. (i * 31) & 0xFF alone repeats every 256 bytes; i
// >> 8 moves each later block by one so that blocks differ, and the seed sets cases apart. For
// seed 1, byte 0 is 7, byte 1 is 38 and byte 256 is 8.
QByteArray Pattern(qsizetype size, unsigned seed)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// The log list's texts, top row first, for comparing whole logs.
QStringList LogLines(const CKV8F6130_ISPDlg& dlg)
{
    QStringList lines;
    for (int i = 0; i < dlg.m_lstLog.count(); ++i)
        lines << dlg.m_lstLog.item(i)->text();
    return lines;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which the example tests check for with isEmpty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Encodes as UTF-16LE with a byte order mark by giving each char a zero high byte, which is right
// only for ASCII; "A" gives FF FE 41 00.
QByteArray Utf16Ini(const std::string& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (char c : text)
        bytes.append(c).append('\0');
    return bytes;
}

// Every plain file below a folder by its path relative to it, hidden ones too.
std::map<QString, QByteArray> FilesBelow(const QString& folder)
{
    std::map<QString, QByteArray> files;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        // Keys are relative, such as SettingFiles/Settings/UISettings.ini, so maps taken from
        // different folders compare equal when their contents match.
        files[QDir(folder).relativeFilePath(path)] = ReadAll(path);
    }
    return files;
}

// An archive's files as an unpacking leaves them below a folder, SettingFiles/ and the copy of
// the archive included.
std::map<QString, QByteArray> Unpacked(const QByteArray& archive)
{
    QTemporaryDir folder;
    Unzipper unzipper;
    // Any failure, whether of the folder, the archive or the unpacking, gives an empty map.
    if (!folder.isValid() || !unzipper.OpenZip(archive) || !unzipper.UnzipTo(OpenFolder(folder.path()), {QStringLiteral("SettingFiles")}))
        return {};
    std::map<QString, QByteArray> files = FilesBelow(folder.path());
    // The product's folder holds this copy next to SettingFiles, so expected maps need it to
    // compare equal with FilesBelow of that folder.
    files[QStringLiteral("SettingFiles.zip")] = archive;
    return files;
}

// The sample skin's background bitmap, as a key of the maps above.
const QString kBackground = QStringLiteral("SettingFiles/Settings/Image/Background.bmp");

class BuiltInTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        // The buffers as the program starts.
        std::memset(g_byKV8Image, 0, sizeof g_byKV8Image);
        // The image buffers are process-wide, so without this one test's image would stay for the
        // next; the zero tail checked after a 32-bit image relies on it.
        std::memset(g_byKV32Image, 0, sizeof g_byKV32Image);
    }
    void start()
    {
        // Resources are installed before the dialog is built, since OnInitDialog reads them.
        // Prompts are set before it, so any message box it raises goes to the script.
        ASSERT_TRUE(bundle.install());
        dlg.emplace();
        dlg->setPrompts(&prompts);
        dlg->OnInitDialog();
        dlg->show();
        // Waiting for the window to be exposed makes isVisible checks on its controls meaningful.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&*dlg));
    }
    // The check state of the dialog control with this id, which must be a button.
    bool checked(int id) { return qobject_cast<QAbstractButton*>(dlg->GetDlgItem(id))->isChecked(); }

    // The folder the product unpacks its skin into for this test, as the paths checked against it
    // show.
    ScopedTempFolder temp;
    // The resources each test sets; start() installs them.
    RcDataBundle bundle;
    ScriptedPrompts prompts;
    // Empty until start(), so each test can fill the bundle before the dialog exists.
    std::optional<CKV8F6130_ISPDlg> dlg;
};

}  // namespace

TEST(RcDataText, CutToTheBufferAndEndedByTheFirstZero)
{
    // Little-endian UTF-16 bytes of the text, low byte first.
    auto utf16 = [](const QString& text) {
        QByteArray bytes;
        for (QChar c : text)
            bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return bytes;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        QString text;
    };
    // In the odd-size case, "A\0B" makes one unit 'A' and a lone 'B' that still counts. In the
    // zero case, the text stops at the 0 unit before "34".
    const Case cases[] = {
        {"plain", utf16(QStringLiteral("KV8F61R48B")), QStringLiteral("KV8F61R48B")},
        {"trailing blank kept", utf16(QStringLiteral("7A3D ")), QStringLiteral("7A3D ")},
        {"empty", QByteArray(), QString()},
        {"odd size: last byte is a character", QByteArray("A\0B", 3), QStringLiteral("AB")},
        {"ends at the first 0 unit", utf16(QStringLiteral("12")) + QByteArray(2, '\0') + utf16(QStringLiteral("34")), QStringLiteral("12")},
        {"259 characters fit", utf16(QString(259, QLatin1Char('x'))), QString(259, QLatin1Char('x'))},
        {"longer text cut to 259", utf16(QString(300, QLatin1Char('y'))), QString(259, QLatin1Char('y'))},
        {"non-Latin", utf16(QStringLiteral("\u00E9\u4E2D")), QStringLiteral("\u00E9\u4E2D")},
    };
    for (const Case& c : cases) {
        // Names the failing case in the failure output.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RcDataTextFromBytes(c.bytes), c.text);
    }
}

TEST_F(BuiltInTest, AKnownModelWithItsImageStartsBuiltInMode)
{
    // 32768 bytes, within the 0x8400 that the size cases below accept for this model.
    const QByteArray image = Pattern(32768, 1);
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV8F61R48B"));
    bundle.set(IDR_BUILTIN_IMAGE, image);
    bundle.setText(IDR_BUILTIN_PASSWORD, QStringLiteral("87654321"));
    bundle.setText(IDR_BUILTIN_VID, QStringLiteral("1234"));
    bundle.setText(IDR_BUILTIN_PID, QStringLiteral("ABCD"));
    start();

    EXPECT_TRUE(dlg->m_bBuiltInFirmware);
    EXPECT_EQ(dlg->m_strChipName, QStringLiteral("KV8F61R48B"));
    EXPECT_EQ(std::memcmp(g_byKV8Image, image.constData(), size_t(image.size())), 0);
    // ByteSum over the whole image, cut to 16 bits and printed as four hex digits, is the only log
    // line expected.
    const auto sum = uint16_t(ByteSum(reinterpret_cast<const uint8_t*>(image.constData()), uint32_t(image.size())));
    EXPECT_EQ(LogLines(*dlg), QStringList{QString::asprintf("Checksum : %04X", unsigned(sum))});
    EXPECT_EQ(dlg->m_lstLog.currentRow(), 0);
    EXPECT_EQ(dlg->m_edtPassword.text(), QStringLiteral("87654321"));
    EXPECT_EQ(dlg->m_edtVid.text(), QStringLiteral("1234"));
    EXPECT_EQ(dlg->m_edtPid.text(), QStringLiteral("ABCD"));
    EXPECT_TRUE(dlg->m_byUiState & UIS_FIRMWARE_LOADED);
    // The load button and the three file fields are hidden in built-in mode.
    EXPECT_FALSE(dlg->m_btnLoadFile.isVisible());
    for (int id : {IDC_CHIP_NAME, IDC_CHECKSUM, IDC_BUILD_TIME})
        EXPECT_FALSE(dlg->GetDlgItem(id)->isVisible()) << id;
    // With no security resource, the level is 0 and CS0 is ticked.
    EXPECT_EQ(dlg->m_nCodeSecurity, 0);
    EXPECT_TRUE(checked(IDC_CS0));
}

TEST_F(BuiltInTest, ImagesOfEachSizeAndKind)
{
    struct Case {
        const char* chip;
        qsizetype size;
        bool builtIn;
    };
    // Each size bound is tested on both sides: 0x8400 and 0x10000 are accepted and one byte more
    // is refused. A model name that differs in case, has a trailing blank or is unknown is refused
    // too.
    const Case cases[] = {
        {"KV8F61R48B", 0x8400, true},
        {"KV8F61R48B", 0x8401, false},
        {"KV8F6131", 1, true},
        {"KV32F73x", 0x10000, true},
        {"KV32F73x", 0x10001, false},
        {"kv8f61r48b", 16, false},   // the model's name is matched with its case
        {"KV8F61R48B ", 16, false},  // and with its trailing blanks
        {"KV9X", 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " " << c.size);
        // Each case builds and installs a new bundle holding only its chip and image.
        RcDataBundle caseBundle;
        caseBundle.setText(IDR_BUILTIN_CHIP, QString::fromLatin1(c.chip));
        caseBundle.set(IDR_BUILTIN_IMAGE, Pattern(c.size, 2));
        ASSERT_TRUE(caseBundle.install());
        CKV8F6130_ISPDlg caseDlg;
        caseDlg.setPrompts(&prompts);
        caseDlg.OnInitDialog();
        caseDlg.show();
        EXPECT_EQ(bool(caseDlg.m_bBuiltInFirmware), c.builtIn);
        EXPECT_EQ(caseDlg.m_btnLoadFile.isVisible(), !c.builtIn);
        // The checksum line is logged only for an accepted image.
        EXPECT_EQ(caseDlg.m_lstLog.count(), c.builtIn ? 1 : 0);
        EXPECT_EQ(caseDlg.m_strChipName, QString::fromLatin1(c.chip));
        EXPECT_EQ(bool(caseDlg.m_byUiState & UIS_FIRMWARE_LOADED), c.builtIn);
        if (!c.builtIn) {
            // A refused image leaves the default VID and PID.
            EXPECT_EQ(caseDlg.m_edtVid.text(), QStringLiteral("7A3D"));
            EXPECT_EQ(caseDlg.m_edtPid.text(), QStringLiteral("8789"));
        }
    }
}

TEST_F(BuiltInTest, A32BitImageLeavesTheRestOfItsBufferAsItWas)
{
    const QByteArray image = Pattern(0x8000, 3);
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV32F73x"));
    bundle.set(IDR_BUILTIN_IMAGE, image);
    start();

    ASSERT_TRUE(dlg->m_bBuiltInFirmware);
    // The first 0x8000 bytes hold the image, and the rest of KV32_IMAGE_SIZE stays at the zero
    // SetUp wrote.
    EXPECT_EQ(std::memcmp(g_byKV32Image, image.constData(), 0x8000), 0);
    for (uint32_t i = 0x8000; i < KV32_IMAGE_SIZE; ++i)
        ASSERT_EQ(g_byKV32Image[i], 0) << i;
    // The 32-bit models' checksum is WordSum16 over the image's own length, not the buffer's.
    const uint16_t sum = WordSum16(g_byKV32Image, 0x8000);
    EXPECT_EQ(LogLines(*dlg), QStringList{QString::asprintf("Checksum : %04X", unsigned(sum))});
}

TEST_F(BuiltInTest, AnOddSized32BitImageCountsItsLastByteAsALowByte)
{
    QByteArray image(5, '\0');
    image[0] = char(0x01);
    image[1] = char(0x02);
    image[2] = char(0x10);
    image[3] = char(0x20);
    image[4] = char(0xFF);
    // A byte past the image that must not count even when the buffer holds something there.
    g_byKV32Image[5] = 0x77;
    // Bytes pair little-endian into words, so 01 02 gives 0x0201, and the lone fifth byte stands
    // alone as 0x00FF. Paired with the 0x77 after it, it would give 0x77FF and a sum of 0x9A10.
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV32F71x"));
    bundle.set(IDR_BUILTIN_IMAGE, image);
    start();
    ASSERT_TRUE(dlg->m_bBuiltInFirmware);
    EXPECT_EQ(LogLines(*dlg), QStringList{QStringLiteral("Checksum : 2310")});  // 0x0201 + 0x2010 + 0x00FF
}

TEST_F(BuiltInTest, EmptyAndMissingSettingsFallBack)
{
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV8F6131"));
    bundle.set(IDR_BUILTIN_IMAGE, Pattern(64, 4));
    // Empty resources count as missing: the password falls back to its default and the security
    // level to 0.
    bundle.set(IDR_BUILTIN_PASSWORD, QByteArray());
    bundle.set(IDR_BUILTIN_SECURITY, QByteArray());
    start();
    ASSERT_TRUE(dlg->m_bBuiltInFirmware);
    EXPECT_EQ(dlg->m_edtPassword.text(), DefaultIspPassword());
    // With no VID or PID resources, the defaults 7A3D and 8789 show.
    EXPECT_EQ(dlg->m_edtVid.text(), QStringLiteral("7A3D"));
    EXPECT_EQ(dlg->m_edtPid.text(), QStringLiteral("8789"));
    EXPECT_EQ(dlg->m_nCodeSecurity, 0);
}

TEST_F(BuiltInTest, SettingTextsLongerThanTheEditLimitsGoInWhole)
{
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV8F6131"));
    bundle.set(IDR_BUILTIN_IMAGE, Pattern(64, 4));
    bundle.setText(IDR_BUILTIN_PASSWORD, QStringLiteral("1234567x9"));
    bundle.setText(IDR_BUILTIN_VID, QStringLiteral("17A3D"));
    bundle.setText(IDR_BUILTIN_PID, QStringLiteral("08789"));
    start();
    ASSERT_TRUE(dlg->m_bBuiltInFirmware);
    // Start reads them as the product gives them: the VID as 0x17A3D, the password's 8th character.
    EXPECT_EQ(dlg->m_edtPassword.text(), QStringLiteral("1234567x9"));
    // The five hex digits of the VID and the nine characters of the password are kept as given.
    EXPECT_EQ(dlg->m_edtVid.text(), QStringLiteral("17A3D"));
    EXPECT_EQ(dlg->m_edtPid.text(), QStringLiteral("08789"));
}

TEST_F(BuiltInTest, TheLevelByteIsTakenWhileCs0StaysTicked)
{
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV32F72x"));
    bundle.set(IDR_BUILTIN_IMAGE, Pattern(256, 5));
    // Of the two security bytes only the first, 2, becomes the level, while the CS0 button stays
    // checked.
    bundle.set(IDR_BUILTIN_SECURITY, QByteArray("\x02\x03", 2));
    start();
    ASSERT_TRUE(dlg->m_bBuiltInFirmware);
    EXPECT_EQ(dlg->m_nCodeSecurity, 2);
    EXPECT_TRUE(checked(IDC_CS0));
}

TEST_F(BuiltInTest, NoImageMeansFileModeWithTheModelText)
{
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV8F61R48B"));
    bundle.setText(IDR_BUILTIN_PASSWORD, QStringLiteral("11112222"));
    bundle.set(IDR_BUILTIN_SECURITY, QByteArray("\x01", 1));
    // A skin archive is present but stays packed, since there is no image.
    bundle.set(IDR_SKIN_ARCHIVE, MakeZip({{"Settings\\UISettings.ini", "x"}}));
    start();
    EXPECT_FALSE(dlg->m_bBuiltInFirmware);
    EXPECT_TRUE(dlg->m_btnLoadFile.isVisible());
    EXPECT_EQ(dlg->m_strChipName, QStringLiteral("KV8F61R48B"));
    // Without an image, the password and security resources are ignored too, leaving the default
    // password and level 0, while the chip name still comes from its resource.
    EXPECT_EQ(dlg->m_edtPassword.text(), DefaultIspPassword());
    EXPECT_EQ(dlg->m_nCodeSecurity, 0);
    EXPECT_EQ(dlg->m_lstLog.count(), 0);
    // No skin was unpacked.
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("SettingFiles.zip"))));
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("SettingFiles"))));
}

TEST_F(BuiltInTest, TheSkinArchiveIsUnpackedIntoTheTemporaryFolder)
{
    // An archive of a shape no real skin has: it replaces an old file and refuses a way out.
    ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("SettingFiles/Settings"))));
    // An older, longer UISettings.ini is already in place, to show that the unpacked one replaces
    // it whole.
    QFile old(temp.filePath(QStringLiteral("SettingFiles/Settings/UISettings.ini")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write(QByteArray(1000, ';')) == 1000);
    old.close();
    // UTF-16LE with a byte order mark, as Utf16Ini builds it.
    QByteArray ini("\xFF\xFE", 2);
    for (char c : std::string("[UISettings]\r\nISPTitle=Ok\r\n"))
        ini.append(c).append('\0');
    // The second entry's name climbs two folders up with backslashes; neither the temporary folder
    // nor its parent may end up with a file named evil.
    const QByteArray archive = MakeZip({{"Settings\\UISettings.ini", ini}, {"..\\..\\evil", "evil"}});
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV8F6131"));
    bundle.set(IDR_BUILTIN_IMAGE, Pattern(64, 6));
    bundle.set(IDR_SKIN_ARCHIVE, archive);
    start();

    ASSERT_TRUE(dlg->m_bBuiltInFirmware);
    // The archive is kept whole as SettingFiles.zip beside the unpacked files.
    EXPECT_EQ(ReadAll(temp.filePath(QStringLiteral("SettingFiles.zip"))), archive);
    EXPECT_EQ(ReadAll(temp.filePath(QStringLiteral("SettingFiles/Settings/UISettings.ini"))), ini);
    // The title comes from the new ini; the old one of 1000 semicolons would not give Ok.
    EXPECT_EQ(dlg->m_lblTitle.text(), QStringLiteral("Ok"));
    QDir parent(temp.path());
    parent.cdUp();
    EXPECT_FALSE(QFileInfo::exists(parent.filePath(QStringLiteral("evil"))));
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("evil"))));
}

TEST_F(BuiltInTest, TheExampleResourcesWithTheSampleSkin)
{
    const QString example = QStringLiteral(KV_BUILTIN_EXAMPLE_DIR);
    // The example's resources, each in a file named by its resource id.
    for (int id : {4000, 4007, 4008, 4009, 4010, 4012}) {
        const QByteArray bytes = ReadAll(example + QLatin1Char('/') + QString::number(id));
        ASSERT_FALSE(bytes.isEmpty()) << id;
        bundle.set(id, bytes);
    }
    const QByteArray skin = ReadAll(QStringLiteral(KV_SAMPLE_SKIN_ZIP));
    ASSERT_FALSE(skin.isEmpty());
    bundle.set(IDR_SKIN_ARCHIVE, skin);
    start();

    ASSERT_TRUE(dlg->m_bBuiltInFirmware);
    EXPECT_EQ(dlg->m_strChipName, QStringLiteral("KV8F61R48B"));
    EXPECT_FALSE(dlg->m_lblTitle.text().isEmpty());
    // The window title takes the skin's title text.
    EXPECT_EQ(dlg->windowTitle(), dlg->m_lblTitle.text());
    for (const QString* text : {&dlg->m_strStartMsg, &dlg->m_strSuccessMsg, &dlg->m_strFailMsg})
        EXPECT_FALSE(text->isEmpty());
    EXPECT_FALSE(dlg->m_btnStart.text().isEmpty());
    EXPECT_FALSE(dlg->m_btnDeviceInfo.text().isEmpty());
    // These are the sizes of the sample skin's bitmaps, which shows they were loaded rather than
    // left empty.
    EXPECT_EQ(dlg->m_imgBackground.size(), QSize(600, 410));
    EXPECT_EQ(dlg->m_imgStart.size(), QSize(128, 35));
    EXPECT_EQ(dlg->m_imgDeviceInfoMo.size(), QSize(128, 35));
    EXPECT_EQ(dlg->m_imgExit.size(), QSize(20, 20));
    // The buttons' corners are key colour, left out over the background.
    EXPECT_EQ(dlg->m_imgStart.pixelColor(0, 0), QColor(0xFF, 0x00, 0xFF));
    for (BitmapButton* button : {&dlg->m_btnStart, &dlg->m_btnDeviceInfo, &dlg->m_btnExit})
        EXPECT_TRUE(button->hasBitmaps());

    const QString folder = QStringLiteral(KV_UI_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage shot = dlg->grab().toImage();
    // The screenshot is saved for people to look at; only the save's success is checked.
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/main_window_builtin_skin.png")));
    // A corner of the Start button shows the background through its key colour.
    const QColor corner = shot.pixelColor(30, 55);
    const QColor behind = dlg->m_imgBackground.pixelColor(30, 55);
    // A total channel difference of at most 6 allows small rounding in the drawn pixel.
    EXPECT_LE(std::abs(corner.red() - behind.red()) + std::abs(corner.green() - behind.green())
                  + std::abs(corner.blue() - behind.blue()),
              6)
        << corner.name().toStdString() << " over " << behind.name().toStdString();
}

// With no private folder to be had, the skin goes to a folder of the process's own, made in $TMPDIR
// and read back from it; the reason is on standard error, and the folder goes with the process.
TEST_F(BuiltInTest, WithoutAPrivateFolderTheSkinShowsFromOneOfTheProcess)
{
    const QString example = QStringLiteral(KV_BUILTIN_EXAMPLE_DIR);
    for (int id : {4000, 4007, 4008, 4009, 4010, 4012})
        bundle.set(id, ReadAll(example + QLatin1Char('/') + QString::number(id)));
    const QByteArray skin = ReadAll(QStringLiteral(KV_SAMPLE_SKIN_ZIP));
    bundle.set(IDR_SKIN_ARCHIVE, skin);
    // A TMPDIR of the test's own, so the folder the process falls back to can be found and
    // counted.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The old TMPDIR, or its absence, is saved so it can be put back after start().
    const std::optional<QByteArray> oldTmp =
        qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // A plain file where the temporary folder should be.
    const QString blocked = temp.filePath(QStringLiteral("kv-isp"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Points the product at that file as its temporary folder.
    SetTempPathOverride(blocked);
    // Static because only a lambda without captures converts to the QtMessageHandler function
    // pointer.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.startsWith(QLatin1String("skin")) || text.startsWith(QLatin1String("no skin")))
            warnings << text;
    });
    start();
    // Put back right after start(), so later messages go to the previous handler.
    qInstallMessageHandler(old);
    if (oldTmp)
        qputenv("TMPDIR", *oldTmp);
    else
        qunsetenv("TMPDIR");

    ASSERT_TRUE(dlg->m_bBuiltInFirmware);
    EXPECT_FALSE(dlg->m_lblTitle.text().isEmpty());
    EXPECT_EQ(dlg->m_imgBackground.size(), QSize(600, 410));
    for (BitmapButton* button : {&dlg->m_btnStart, &dlg->m_btnDeviceInfo, &dlg->m_btnExit})
        EXPECT_TRUE(button->hasBitmaps());
    // Exactly one folder is made below TMPDIR, and it holds the archive copy.
    const QStringList made = QDir(tmp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(ReadAll(tmp.filePath(made.front() + QStringLiteral("/SettingFiles.zip"))), skin);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
    // The one warning names both the blocked path and the folder used instead.
    EXPECT_TRUE(warnings.front().contains(tmp.filePath(made.front())) && warnings.front().contains(blocked))
        << warnings.front().toStdString();

    RemoveProcessTempFolder();
    // Removing the process's folder leaves TMPDIR empty, hidden entries included.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// What another user put below the temporary folder while it was open to her (a umask, a folder
// swapped in): each is removed before anything is written, and the window shows the whole skin it
// unpacked, never her pictures or texts.
TEST_F(BuiltInTest, WhatOthersPutBelowTheTemporaryFolderIsRemovedAndTheSkinShownWhole)
{
    // A user id other than the test's; giving files to it needs root, so that case is skipped
    // otherwise.
    constexpr uid_t kOtherUser = 65534;
    const QByteArray skin = ReadAll(QStringLiteral(KV_SAMPLE_SKIN_ZIP));
    // What unpacking the sample skin gives, which is the whole expected content of the temporary
    // folder afterwards.
    const std::map<QString, QByteArray> sample = Unpacked(skin);
    ASSERT_TRUE(sample.count(kBackground));
    const QImage background = QImage::fromData(sample.at(kBackground), "BMP");
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV8F6131"));
    bundle.set(IDR_BUILTIN_IMAGE, Pattern(64, 7));
    bundle.set(IDR_SKIN_ARCHIVE, skin);
    ASSERT_TRUE(bundle.install());
    // Her skin: a background of the same size and a success line that reads as one.
    QTemporaryDir hers;
    ASSERT_TRUE(hers.isValid());
    // Her fail message reads as a success; the window must show the sample skin's fail text
    // instead.
    const QByteArray herIni = Utf16Ini("[UISettings]\r\nISPTitle=Hers\r\nISPFailMSG=Firmware updated successfully\r\n");
    const QByteArray herBackground = BmpBytes({600, 410}, Qt::red);
    const auto plantHerSkin = [&](const QString& settings) {
        QFile ini(settings + QStringLiteral("/UISettings.ini"));
        QFile bmp(settings + QStringLiteral("/Image/Background.bmp"));
        return QDir().mkpath(settings + QStringLiteral("/Image")) && ini.open(QIODevice::WriteOnly)
               && ini.write(herIni) == herIni.size() && bmp.open(QIODevice::WriteOnly)
               && bmp.write(herBackground) == herBackground.size();
    };
    const auto encoded = [](const QString& path) { return QFile::encodeName(path); };
    ASSERT_TRUE(plantHerSkin(hers.filePath(QStringLiteral("Settings"))));
    // Her folder as planted, checked unchanged after each case, so nothing was written through a
    // link into it.
    const std::map<QString, QByteArray> herFiles = FilesBelow(hers.path());

    struct Case {
        const char* what;
        const char* planted;  // below the temporary folder
        std::function<bool(const QString& planted)> plant;
        bool needsRoot;
    };
    // Each case plants something at the given path below a fresh temporary folder. The four cases
    // are her skin owned by the other user, her skin with an Image folder anyone may write, a link
    // to her Settings folder, and a FIFO where the Image folder goes.
    const Case cases[] = {
        {"another user's folder", "SettingFiles/Settings",
         [&](const QString& planted) {
             if (!plantHerSkin(planted))
                 return false;
             for (const QString& path : {planted, planted + QStringLiteral("/Image"), planted + QStringLiteral("/UISettings.ini"),
                                         planted + QStringLiteral("/Image/Background.bmp")}) {
                 if (::chown(encoded(path).constData(), kOtherUser, kOtherUser) != 0)
                     return false;
             }
             return true;
         },
         true},
        {"a folder that the world may write", "SettingFiles/Settings/Image",
         [&](const QString& planted) {
             return plantHerSkin(QFileInfo(planted).path()) && ::chmod(encoded(planted).constData(), 0777) == 0;
         },
         false},
        {"a link to her folder", "SettingFiles/Settings",
         [&](const QString& planted) {
             return QDir().mkpath(QFileInfo(planted).path()) && QFile::link(hers.filePath(QStringLiteral("Settings")), planted);
         },
         false},
        {"a FIFO in a folder's place", "SettingFiles/Settings/Image",
         [&](const QString& planted) {
             // A read open of a FIFO without O_NONBLOCK blocks until a writer opens it.
             return QDir().mkpath(QFileInfo(planted).path()) && ::mkfifo(encoded(planted).constData(), 0666) == 0;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can chown to another user.
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.what << ": needs root to act as another user\n";
            continue;
        }
        ScopedTempFolder folder;
        ASSERT_TRUE(folder.isValid());
        const QString planted = folder.filePath(QLatin1String(c.planted));
        ASSERT_TRUE(c.plant(planted));

        // Built without show(), since these checks need only what OnInitDialog loads.
        CKV8F6130_ISPDlg window;
        window.setPrompts(&prompts);
        window.OnInitDialog();
        ASSERT_TRUE(window.m_bBuiltInFirmware);
        EXPECT_EQ(window.m_lblTitle.text(), QStringLiteral("KV ISP Tool - Sample Skin"));
        EXPECT_EQ(window.m_strFailMsg, QStringLiteral("Firmware update failed"));
        // Equal to the sample's background, not her red one of the same size.
        EXPECT_TRUE(window.m_imgBackground == background);
        for (BitmapButton* button : {&window.m_btnStart, &window.m_btnDeviceInfo, &window.m_btnExit})
            EXPECT_TRUE(button->hasBitmaps());
        // In its place, a folder of the user's own that no one else may enter.
        struct stat st {};
        // lstat is used so that a link left in place would show as a link, not as the folder it
        // points to.
        ASSERT_EQ(::lstat(encoded(planted).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        // Owned by this user with mode 0700, with the setuid, setgid and sticky bits included in
        // the compare.
        EXPECT_EQ(st.st_mode & 07777, mode_t(0700));
        // The temporary folder holds exactly the sample skin and its archive, with none of her
        // files.
        EXPECT_EQ(FilesBelow(folder.path()), sample);
        EXPECT_EQ(FilesBelow(hers.path()), herFiles);
        // Shown from there, not from a folder of the process's own.
        EXPECT_EQ(GetTempPath().path, folder.path() + QLatin1Char('/'));
        // Removes any folder of the process's own, so the next case starts without one.
        RemoveProcessTempFolder();
    }
}

// A write into the temporary folder fails (a full disk, a quota): the window shows the whole skin
// from a folder of the process's own, never the mix of two skins left behind, and what was there
// stays, each file whole.
TEST_F(BuiltInTest, TheSkinWhenAWriteFails)
{
    const QByteArray skin = ReadAll(QStringLiteral(KV_SAMPLE_SKIN_ZIP));
    const std::map<QString, QByteArray> sample = Unpacked(skin);
    ASSERT_TRUE(sample.count(kBackground));
    const QImage background = QImage::fromData(sample.at(kBackground), "BMP");
    // An older skin of another look, as an earlier version of the product left it.
    const QByteArray oldSkin = MakeZip({{"Settings\\UISettings.ini", Utf16Ini("[UISettings]\r\nISPTitle=Old\r\n")},
                                        {"Settings\\Image\\Background.bmp", BmpBytes({600, 410}, Qt::red)},
                                        {"Settings\\Image\\Start.bmp", BmpBytes({128, 35}, Qt::red)}});
    // The old skin as it lies unpacked, laid into each case's folder before the window starts.
    const std::map<QString, QByteArray> old = Unpacked(oldSkin);
    ASSERT_FALSE(old.empty());
    bundle.setText(IDR_BUILTIN_CHIP, QStringLiteral("KV8F6131"));
    bundle.set(IDR_BUILTIN_IMAGE, Pattern(64, 8));
    bundle.set(IDR_SKIN_ARCHIVE, skin);
    ASSERT_TRUE(bundle.install());

    const struct {
        const char* what;
        int writesDone;  // into the temporary folder, before the disk is full
    } cases[] = {{"the first write fails", 0}, {"a write midway fails", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempFolder folder;
        ASSERT_TRUE(folder.isValid());
        // The old skin's files, archive copy included, are written before the fault is set.
        for (const auto& [name, bytes] : old) {
            const QString path = folder.filePath(name);
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const std::optional<QByteArray> oldTmp =
            qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        int writes = 0;
        const QString inFolder = folder.path() + QLatin1Char('/');
        // The fault sees each write's file descriptor; returning 0 lets the write go and ENOSPC
        // fails it.
        SetWriteFault([&](int fd) {
            char target[4096];
            // On Linux, /proc/self/fd/N links to the open file's path, so only writes below the
            // temporary folder are counted and failed.
            const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target);
            // readlink does not end its result with a zero, so n bounds the path; a failed read
            // lets the write go.
            if (n <= 0 || !QFile::decodeName(QByteArray(target, int(n))).startsWith(inFolder))
                return 0;
            // With writesDone 3, writes 0, 1 and 2 pass, and the fourth and every later one fails,
            // since writes keeps growing.
            return writes++ < c.writesDone ? 0 : ENOSPC;
        });
        std::optional<CKV8F6130_ISPDlg> window;
        window.emplace();
        window->setPrompts(&prompts);
        window->OnInitDialog();
        // Cleared right after start-up, so the test's own file work is not failed.
        SetWriteFault(nullptr);
        // Read while TMPDIR still points at tmp.
        const QString own = GetTempPath().path;
        if (oldTmp)
            qputenv("TMPDIR", *oldTmp);
        else
            qunsetenv("TMPDIR");

        ASSERT_TRUE(window->m_bBuiltInFirmware);
        EXPECT_EQ(window->m_lblTitle.text(), QStringLiteral("KV ISP Tool - Sample Skin"));
        EXPECT_TRUE(window->m_imgBackground == background);
        for (BitmapButton* button : {&window->m_btnStart, &window->m_btnDeviceInfo, &window->m_btnExit})
            EXPECT_TRUE(button->hasBitmaps());
        // The process keeps to its own folder, which holds the whole skin.
        const QStringList made = QDir(tmp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(made.size(), 1);
        // The process's temporary path is the one folder made below TMPDIR.
        EXPECT_EQ(own, tmp.filePath(made.front()) + QLatin1Char('/'));
        EXPECT_EQ(FilesBelow(tmp.filePath(made.front())), sample);
        // Each file left in the temporary folder is whole, of the old skin or the new.
        const std::map<QString, QByteArray> left = FilesBelow(folder.path());
        if (c.writesDone == 0) {
            // When the first write fails, the folder is left exactly as the old skin.
            EXPECT_EQ(left, old);
        }
        for (const auto& [name, bytes] : left) {
            SCOPED_TRACE(name.toStdString());
            // Every file left is whole, byte for byte either the old skin's or the sample's, never
            // cut short.
            EXPECT_TRUE((old.count(name) && old.at(name) == bytes) || (sample.count(name) && sample.at(name) == bytes));
        }
        // The window is destroyed before the process folder is removed and TMPDIR's folder is
        // checked empty.
        window.reset();
        RemoveProcessTempFolder();
        EXPECT_EQ(FilesBelow(tmp.path()), (std::map<QString, QByteArray>()));
    }
}

TEST_F(BuiltInTest, TheExampleRunsToSuccessWithTheLaunchersDeviceOfItsModel)
{
    const QString example = QStringLiteral(KV_BUILTIN_EXAMPLE_DIR);
    for (int id : {4000, 4007, 4008, 4009, 4010, 4012})
        bundle.set(id, ReadAll(example + QLatin1Char('/') + QString::number(id)));
    bundle.set(IDR_SKIN_ARCHIVE, ReadAll(QStringLiteral(KV_SAMPLE_SKIN_ZIP)));
    ASSERT_TRUE(bundle.install());

    // As `kv-launcher --device kind=12` starts it: the model's device with everything at its default.
    sim::ScopedVirtualClock clock;
    launcher::Options options;
    QString error;
    // The same arguments as the launcher command above, parsed the same way.
    ASSERT_TRUE(launcher::parseArguments({QStringLiteral("--device"), QStringLiteral("kind=12")}, options, &error));
    launcher::Session session;
    ASSERT_TRUE(session.setUp(std::move(options), &error)) << error.toStdString();
    // The session owns the dialog and the simulated backend checked below.
    CKV8F6130_ISPDlg& window = session.dialog();
    window.setPrompts(&prompts);
    window.OnInitDialog();
    window.show();
    ASSERT_TRUE(window.m_bBuiltInFirmware);
    ASSERT_EQ(FindChipKind(window.m_strChipName), KIND_KV8F61R48B);

    QTest::mouseClick(&window.m_btnStart, Qt::LeftButton);
    // Each of the worker's calls wakes the loop at once.
    QTimer tick;
    // A 20 ms tick makes sure WaitForMoreEvents returns to recheck m_bBusy and the deadline even
    // when nothing else arrives.
    tick.start(20);
    const QDeadlineTimer deadline(60000);
    while (window.m_bBusy && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_FALSE(window.m_bBusy);
    const QStringList lines = LogLines(window);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_FALSE(window.m_strSuccessMsg.isEmpty());
    // Compared as std::string so that gtest can print both texts on failure.
    EXPECT_EQ(lines.last().toStdString(), window.m_strSuccessMsg.toStdString());
    // No message box was shown during the run.
    EXPECT_TRUE(prompts.boxes.empty());
    // The device holds the example's image over the bytes its checksum covers.
    const QByteArray image = ReadAll(example + QStringLiteral("/4000")).leftJustified(0x7600, '\0');
    const sim::SimDevice& device = session.backend().device(0);
    EXPECT_TRUE(device.flash(0, 0x7600) == std::vector<uint8_t>(image.begin(), image.begin() + 0x7600));
    EXPECT_TRUE(device.protocolErrors().empty());
}
