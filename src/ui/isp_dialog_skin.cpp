// The skin: the archive of RCDATA 4011 unpacked into the temporary folder, its texts and bitmaps
// loaded from there, the background painted under the controls.
#include "isp_dialog.h"

#include "builtin_resources.h"
#include "private_profile.h"
#include "temp_folder.h"
#include "unzipper.h"

#include <QPainter>
#include <QtGlobal>

#include <memory>

namespace {

constexpr int kSkinTextChars = 260;           // buffer of each text, terminator included
constexpr qint64 kMaxSkinFileBytes = 64 << 20;  // far above any bitmap of the window's size

const QString kSettingFiles = QStringLiteral("SettingFiles");
const QString kSettings = QStringLiteral("Settings");
const QString kImage = QStringLiteral("Image");
const QString kSection = QStringLiteral("UISettings");

// A key's value as a buffer of kSkinTextChars characters takes it: "" when it is missing.
QString SkinText(const PrivateProfile& ini, const QString& key)
{
    return ini.text(kSection, key, QString(), kSkinTextChars);
}

// A bitmap of the skin; a null image when it is missing or does not read as a BMP file.
QImage SkinBitmap(const OpenedFolder& temp, const QString& fileName)
{
    const std::optional<QByteArray> bytes =
        ReadFileBelow(temp, {kSettingFiles, kSettings, kImage, fileName}, kMaxSkinFileBytes, true);
    return bytes ? QImage::fromData(*bytes, "BMP") : QImage();
}

std::unique_ptr<QImage> BitmapOf(const QImage& image)
{
    return image.isNull() ? nullptr : std::make_unique<QImage>(image);
}

// Writes the archive's copy and unpacks the skin into temp, saying what went wrong on standard
// error. false when a write failed there; an entry the archive holds in a form that is refused is
// no such failure, as it would be refused anywhere.
bool UnpackSkin(const OpenedFolder& temp, const QByteArray& archive)
{
    QString why;
    // A copy of the archive is left beside the unpacked folder; the unpacking reads the resource
    // itself, so a copy that cannot be written does not stop it.
    const bool copied = WriteFileBelow(temp, {kSettingFiles + QStringLiteral(".zip")}, archive, &why);
    if (!copied)
        qWarning("skin archive not written: %s", qUtf8Printable(why));
    Unzipper unzipper;
    if (unzipper.OpenZip(archive))
        unzipper.UnzipTo(temp, {kSettingFiles});
    for (const QString& error : unzipper.errors())
        qWarning("skin archive: %s", qUtf8Printable(error));
    unzipper.CloseZip();
    return copied && !unzipper.writeFailed();
}

}  // namespace

void CKV8F6130_ISPDlg::ExtractSkin()
{
    const std::optional<QByteArray> archive = FindRcData(IDR_SKIN_ARCHIVE);
    if (!archive)
        return;
    QString why;
    // Without a private folder in the cache home, one of the process's own: the skin always shows.
    const OpenedFolder temp = GetTempPath(&why, TempFallback::Make);
    if (!temp.isOpen()) {
        qWarning("skin not unpacked: %s", qUtf8Printable(why));
        return;
    }
    if (!why.isEmpty())
        qWarning("skin unpacked into %s, removed at exit: %s", qUtf8Printable(temp.path), qUtf8Printable(why));
    if (UnpackSkin(temp, *archive))
        return;
    // Each file there is whole, but they may be of two skins: the folder is never read back. The
    // process keeps to a folder of its own from now on, and the skin goes there whole.
    const QString failed = QStringLiteral("writing the skin into %1 failed").arg(temp.path);
    const OpenedFolder own = UseProcessTempFolder(failed, &why);
    if (!own.isOpen()) {
        qWarning("skin not unpacked: %s; no folder of the process either: %s", qUtf8Printable(failed),
                 qUtf8Printable(why));
        return;
    }
    if (own.path == temp.path)
        return;  // it was the process's own already: there is no other
    qWarning("skin unpacked into %s, removed at exit: %s", qUtf8Printable(own.path), qUtf8Printable(failed));
    UnpackSkin(own, *archive);
}

void CKV8F6130_ISPDlg::LoadSkin()
{
    QString why;
    // The folder the skin was unpacked into, the process's own one included; a window that only
    // reads the skin makes no folder of its own, as it would be empty.
    const OpenedFolder temp = GetTempPath(&why);
    if (!temp.isOpen())
        qWarning("no skin: %s", qUtf8Printable(why));

    std::optional<QByteArray> iniBytes;
    if (temp.isOpen())
        iniBytes = ReadFileBelow(temp, {kSettingFiles, kSettings, QStringLiteral("UISettings.ini")},
                                  PrivateProfile::kMaxFileBytes, true);
    const PrivateProfile ini = PrivateProfile::fromBytes(iniBytes.value_or(QByteArray()));

    const QString title = SkinText(ini, QStringLiteral("ISPTitle"));
    m_lblTitle.setText(title);
    setWindowTitle(title);
    m_strStartMsg = SkinText(ini, QStringLiteral("ISPStartMSG"));
    m_strSuccessMsg = SkinText(ini, QStringLiteral("ISPSuccessMSG"));
    m_strFailMsg = SkinText(ini, QStringLiteral("ISPFailMSG"));
    m_strStartButton = SkinText(ini, QStringLiteral("StartButtonString"));
    m_strDeviceButton = SkinText(ini, QStringLiteral("DeviceButtonString"));

    auto load = [&temp](const char* name) {
        return temp.isOpen() ? SkinBitmap(temp, QString::fromLatin1(name)) : QImage();
    };
    m_imgBackground = load("Background.bmp");
    m_imgStart = load("Start.bmp");
    m_hbmStart = BitmapOf(m_imgStart);
    m_imgStartMo = load("Start_Mo.bmp");
    m_hbmStartMo = BitmapOf(m_imgStartMo);
    m_imgDeviceInfo = load("DeviceInfo.bmp");
    m_hbmDeviceInfo = BitmapOf(m_imgDeviceInfo);
    m_imgDeviceInfoMo = load("DeviceInfo_mo.bmp");
    m_hbmDeviceInfoMo = BitmapOf(m_imgDeviceInfoMo);
    m_imgExit = load("Exit.bmp");
    m_hbmExit = BitmapOf(m_imgExit);
    m_imgExitMo = load("Exit_mo.bmp");
    m_hbmExitMo = BitmapOf(m_imgExitMo);
}

void CKV8F6130_ISPDlg::OnPaint(QPainter& dc)
{
    // Stretched on each axis on its own, pixel for pixel as a plain stretching copy.
    if (!m_imgBackground.isNull())
        dc.drawImage(QRect(0, 0, width(), height()), m_imgBackground, m_imgBackground.rect());
}

void CKV8F6130_ISPDlg::OnDestroy()
{
    m_imgBackground = QImage();
    // The buttons own their bitmaps; the images here only named them.
    for (QImage* image : {&m_imgStart, &m_imgStartMo, &m_imgDeviceInfo, &m_imgDeviceInfoMo, &m_imgExit, &m_imgExitMo})
        *image = QImage();
    m_fontStatus = QFont();
    m_fontNormal = QFont();
    m_fontSkin = QFont();
}
