/*
 * Builds the main window from a fixed table of template controls. The constructor creates the
 * widgets, registers each under its ID in m_controls, places them in template units, chains the
 * focus and wires the button handlers. DoModal then calls OnInitDialog, which applies fonts, skin
 * bitmaps and pixel positions and hides what the skinned layout leaves out, runs exec, and calls
 * OnDestroy afterwards. The rest of the dialog reaches controls through GetDlgItem, SetDlgItemText
 * and CheckRadioButton, and every question to the user goes through the replaceable DialogPrompts
 * object.
 */
#include "isp_dialog.h"

#include "builtin_resources.h"
#include "dialog_units.h"
#include "resource.h"
#include "rolling_code.h"
#include "update_job.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>

#ifndef KV_VERSION_TEXT
// A build without a version define gets an empty text, which FormatVersionText turns into an empty
// version label.
#define KV_VERSION_TEXT ""
#endif

namespace {

// Dialog template 102 in tab order: control ID and rectangle in dialog units.
struct TemplateItem {
    // Key into m_controls: createControls must register every ID listed here, because
    // layoutTemplate uses the lookup without checking it.
    int id;
    // Left, top, width and height in units of kSansSerif8Units: IDOK's 378, 1, 22, 14 becomes the
    // pixel rectangle at 567, 2 with a size of 33 x 22.
    int x, y, width, height;
};

// The order of the table is also the focus order, and in reverse the stacking order, that
// layoutTemplate builds.
constexpr TemplateItem kTemplate[] = {
    {IDC_VERSION, 189, 23, 90, 15},
    {IDC_LOAD_FILE, 150, 0, 90, 36},
    {IDC_START, 27, 4, 90, 36},
    {IDC_TEST_BUTTON, 320, 89, 12, 12},
    {IDC_ISP_DEVICE, 353, 65, 16, 10},
    {IDC_CUSTOMER_DEVICE, 351, 55, 20, 10},
    {IDC_VID, 170, 104, 40, 16},
    {IDC_PID, 170, 128, 40, 15},
    {IDC_PROGRESS, 18, 119, 362, 14},
    {IDC_PID_LABEL, 109, 128, 55, 12},
    {IDC_STATUS, 2, 49, 70, 19},
    {IDC_VID_LABEL, 313, 78, 55, 12},
    {IDC_LIST, 20, 140, 359, 97},
    {IDC_PASSWORD, 318, 32, 76, 16},
    {IDC_ENABLE_ENCRYPTION, 313, 76, 14, 10},
    {IDC_PASSWORD_LABEL, 327, 16, 55, 12},
    {IDC_CHIP_NAME, 301, 56, 43, 12},
    {IDC_CHECKSUM, 330, 143, 43, 12},
    {IDC_BUILD_TIME, 215, 136, 43, 12},
    {IDC_ENABLE_ROLLING_CODE, 9, 167, 117, 18},
    {IDC_SET_ROLLING_CODE, 10, 190, 120, 36},
    {IDC_CODE_SECURITY, 143, 153, 139, 89},
    {IDC_CS0, 184, 168, 50, 10},
    {IDC_CS1, 184, 186, 50, 10},
    {IDC_CS2, 184, 204, 50, 10},
    {IDC_CS3, 184, 222, 50, 10},
    {IDC_DEVICE_INFO, 26, 64, 90, 36},
    {IDOK, 378, 1, 22, 14},
    {IDC_VID_CAPTION, 128, 71, 40, 8},
    {IDC_PID_CAPTION, 128, 89, 40, 8},
    {IDC_VID_VALUE, 151, 68, 44, 14},
    {IDC_PID_VALUE, 151, 86, 44, 14},
    {IDC_REV_CAPTION, 213, 71, 26, 8},
    {IDC_REV_VALUE, 241, 68, 44, 14},
    {IDC_TITLE, 5, 4, 368, 13},
};
// Pins the entry count, so adding or dropping a control means changing this check as well.
static_assert(std::size(kTemplate) == 35);

// Passed with every skin bitmap to setBitmaps in OnInitDialog.
constexpr COLORREF kKeyColor = 0xFF00FF;
constexpr COLORREF kCaptionColor = 0xFFFFFF;
constexpr COLORREF kDeviceCaptionColor = 0xA5A5A5;
constexpr COLORREF kTitleColor = 0x6E6E6E;

// What a screen reader calls a value by its caption: the caption without its colon.
QString NameOfCaption(const QString& caption)
{
    // A caption of " VID: " gives "VID".
    QString name = caption.trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    // The second trim also drops a space that stood before the colon: "PID :" gives "PID".
    return name.trimmed();
}

// A skinned button is named by its caption; where the skin leaves the caption blank, by `fallback`,
// which a screen reader alone hears.
void NameSkinnedButton(BitmapButton& button, const QString& fallback)
{
    // An empty accessible name lets the visible caption name the button. The fallback is set only
    // when the trimmed caption is blank, so this call must follow the one that sets the caption.
    button.setAccessibleName(button.text().trimmed().isEmpty() ? fallback : QString());
}

QString LoadString(int id)
{
    // Only the About entry has a text. Any other ID gives an empty string, which OnInitDialog
    // takes as no About menu item.
    return id == IDS_ABOUTBOX ? QStringLiteral("&About ISP Tool...") : QString();
}

// A font of the given cell height (ascent plus descent) and average character width in pixels,
// as the dialog's fonts are given: the largest face whose cell fits the height, stretched to the
// width. A pixel size is the em size, which leaves the cell about a fifth taller.
QFont CreateFont(int height, int width, int weight)
{
    QFont font;
    // A weight of 700 or more maps to Bold and anything lower to Normal, so 400 gives Normal.
    font.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
    int size = qMax(1, height);
    font.setPixelSize(size);
    // Steps the pixel size down one pixel at a time while the line height exceeds the request. It
    // stops at 1 even if the font is still too tall.
    while (size > 1 && QFontMetrics(font).height() > height)
        font.setPixelSize(--size);
    // The unrounded width: the integer one can be most of a pixel off, and the stretch multiplies it.
    const qreal natural = QFontMetricsF(font).averageCharWidth();
    // The stretch is the percentage that scales the natural average width to the requested one. A
    // face averaging 8.0 pixels that is asked for 9 gets 113, bounded to 1..4000. A zero width, or
    // a face with no average width, keeps the natural width.
    if (natural > 0 && width > 0)
        font.setStretch(qBound(1, qRound(100.0 * width / natural), 4000));
    return font;
}

}  // namespace

// Members are built in their declaration order, not in the order of this list. m_prompts can take
// m_defaultPrompts.get() because m_defaultPrompts is declared before it.
CKV8F6130_ISPDlg::CKV8F6130_ISPDlg(QWidget* pParent)
    : QDialog(pParent)
    , m_btnLoadFile(this, QStringLiteral("Load File"))
    , m_btnStart(this, QStringLiteral("Start"))
    , m_lblVersion(this, QStringLiteral("Ver"))
    , m_stcStatus(this, QStringLiteral("Chip Erasing"))
    , m_dlgChipList(this)
    , m_dlgDeviceList(this)
    , m_edtPassword(this)
    , m_edtVid(this)
    , m_progress(this)
    , m_lstLog(this)
    , m_edtPid(this)
    , m_btnTest(QStringLiteral("Test Button"), this)
    , m_stcChipName(this, QStringLiteral("Chip Name :"))
    , m_stcChecksum(this, QStringLiteral("KV8 Check Sum :"))
    , m_stcBuildTime(this, QStringLiteral("Build Time :"))
    , m_stcPassword(this, QStringLiteral("Password"))
    , m_strStartMsg(QStringLiteral("Start program"))
    , m_strSuccessMsg(QStringLiteral("Program successfully"))
    , m_strFailMsg(QStringLiteral("Program fail"))
    , m_strStartButton(QStringLiteral("Start"))
    , m_strDeviceButton(QStringLiteral("Get Device Info"))
    , m_chkRollingCode(QStringLiteral("Enable Rolling Code"), this)
    , m_btnSetRollingCode(this, QStringLiteral("Set Rolling Code"))
    , m_btnDeviceInfo(this)
    , m_btnExit(this)
    , m_lblVid(this, QStringLiteral("VID:"))
    , m_lblPid(this, QStringLiteral("PID:"))
    , m_lblRev(this, QStringLiteral("REV:"))
    , m_edtVidText(this)
    , m_edtPidText(this)
    , m_edtRevText(this)
    , m_lblTitle(this, QStringLiteral("Static"))
    , m_defaultPrompts(std::make_unique<DialogPrompts>())
    , m_prompts(m_defaultPrompts.get())
{
    m_hIcon = QIcon(QStringLiteral(":/icons/mainframe.png"));

    // No caption bar and no border; its own taskbar entry.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // A size of 400 x 251 template units makes 600 x 408 pixels: 251 * 13 / 8 = 407.875, which
    // rounds to 408.
    setFixedSize(kSansSerif8Units.size(400, 251));
    QFont dialogFont = font();
    dialogFont.setPixelSize(11);  // MS Sans Serif 8 at 96 dpi
    setFont(dialogFont);

    // createControls must run first. layoutTemplate and connectHandlers look every control up in
    // m_controls, and layoutTemplate reads the focus policies that createControls sets.
    createControls();
    layoutTemplate();
    connectHandlers();

    // The window manager's system menu is not there on a frameless window: the dialog has its own.
    m_sysMenu = new QMenu(this);
    QAction* close = m_sysMenu->addAction(QStringLiteral("&Close\tAlt+F4"));
    // Close goes through OnSysCommand, like the About entry that OnInitDialog adds below it.
    connect(close, &QAction::triggered, this, [this] { OnSysCommand(SC_CLOSE); });
}

CKV8F6130_ISPDlg::~CKV8F6130_ISPDlg()
{
    // The worker is joined only after this body: a question it waits on, or asks from now on, is
    // taken as closed, as no one is left to answer it.
    closeBoxes();
}

void CKV8F6130_ISPDlg::createControls()
{
    // The object name repeats the template ID, and m_controls gives GetDlgItem the widget by that
    // ID.
    auto add = [this](int id, QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        m_controls.insert(id, widget);
    };
    // Controls without a member have this dialog as their parent, which deletes them along with
    // it. m_controls holds the only other pointers to them.
    auto* ispDevice = new QRadioButton(QStringLiteral("Korva ISP Device"), this);
    auto* customerDevice = new QRadioButton(QStringLiteral("Customer Device"), this);
    auto* pidLabel = new StaticText(this, QStringLiteral("PID"));
    auto* vidLabel = new StaticText(this, QStringLiteral("VID"));
    auto* enableEncryption = new QCheckBox(QStringLiteral("Enable Encryption"), this);
    auto* codeSecurity = new QGroupBox(QStringLiteral("Code Security"), this);
    QRadioButton* cs[4];
    for (int i = 0; i < 4; ++i)
        cs[i] = new QRadioButton(QStringLiteral("CS%1").arg(i), this);

    // Radio buttons come in the template's two groups.
    auto* deviceMode = new QButtonGroup(this);
    // A QButtonGroup is exclusive by default, so checking one radio unchecks the others in its
    // group; CheckRadioButton relies on this.
    deviceMode->addButton(ispDevice);
    deviceMode->addButton(customerDevice);
    auto* securityLevel = new QButtonGroup(this);
    for (QRadioButton* radio : cs)
        securityLevel->addButton(radio);

    add(IDC_VERSION, &m_lblVersion, "IDC_VERSION");
    add(IDC_LOAD_FILE, &m_btnLoadFile, "IDC_LOAD_FILE");
    add(IDC_START, &m_btnStart, "IDC_START");
    add(IDC_TEST_BUTTON, &m_btnTest, "IDC_TEST_BUTTON");
    add(IDC_ISP_DEVICE, ispDevice, "IDC_ISP_DEVICE");
    add(IDC_CUSTOMER_DEVICE, customerDevice, "IDC_CUSTOMER_DEVICE");
    add(IDC_VID, &m_edtVid, "IDC_VID");
    add(IDC_PID, &m_edtPid, "IDC_PID");
    add(IDC_PROGRESS, &m_progress, "IDC_PROGRESS");
    add(IDC_PID_LABEL, pidLabel, "IDC_PID_LABEL");
    add(IDC_STATUS, &m_stcStatus, "IDC_STATUS");
    add(IDC_VID_LABEL, vidLabel, "IDC_VID_LABEL");
    add(IDC_LIST, &m_lstLog, "IDC_LIST");
    add(IDC_PASSWORD, &m_edtPassword, "IDC_PASSWORD");
    add(IDC_ENABLE_ENCRYPTION, enableEncryption, "IDC_ENABLE_ENCRYPTION");
    add(IDC_PASSWORD_LABEL, &m_stcPassword, "IDC_PASSWORD_LABEL");
    add(IDC_CHIP_NAME, &m_stcChipName, "IDC_CHIP_NAME");
    add(IDC_CHECKSUM, &m_stcChecksum, "IDC_CHECKSUM");
    add(IDC_BUILD_TIME, &m_stcBuildTime, "IDC_BUILD_TIME");
    add(IDC_ENABLE_ROLLING_CODE, &m_chkRollingCode, "IDC_ENABLE_ROLLING_CODE");
    add(IDC_SET_ROLLING_CODE, &m_btnSetRollingCode, "IDC_SET_ROLLING_CODE");
    add(IDC_CODE_SECURITY, codeSecurity, "IDC_CODE_SECURITY");
    add(IDC_CS0, cs[0], "IDC_CS0");
    add(IDC_CS1, cs[1], "IDC_CS1");
    add(IDC_CS2, cs[2], "IDC_CS2");
    add(IDC_CS3, cs[3], "IDC_CS3");
    add(IDC_DEVICE_INFO, &m_btnDeviceInfo, "IDC_DEVICE_INFO");
    add(IDOK, &m_btnExit, "IDOK");
    add(IDC_VID_CAPTION, &m_lblVid, "IDC_VID_CAPTION");
    add(IDC_PID_CAPTION, &m_lblPid, "IDC_PID_CAPTION");
    add(IDC_VID_VALUE, &m_edtVidText, "IDC_VID_VALUE");
    add(IDC_PID_VALUE, &m_edtPidText, "IDC_PID_VALUE");
    add(IDC_REV_CAPTION, &m_lblRev, "IDC_REV_CAPTION");
    add(IDC_REV_VALUE, &m_edtRevText, "IDC_REV_VALUE");
    add(IDC_TITLE, &m_lblTitle, "IDC_TITLE");

    // Styles of the template.
    m_lblVersion.setAlignment(Qt::AlignHCenter);
    for (StaticText* label : {pidLabel, static_cast<StaticText*>(&m_stcStatus), vidLabel, &m_stcPassword})
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    for (StaticText* label : {&m_stcChipName, &m_stcChecksum, &m_stcBuildTime})
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_edtPassword.setEchoMode(QLineEdit::Password);
    m_progress.setRange(0, 100);
    m_progress.setValue(0);
    m_progress.setTextVisible(false);
    // The message list is a view of its own (MessageList): a list widget lays out every line again
    // whenever one is added, so each line would cost more as the runs add up. Its rows share one
    // height, it scrolls up and down only, as its template has it, and a line too long for it is
    // cut at its edge.
    for (QLineEdit* value : {&m_edtVidText, &m_edtPidText, &m_edtRevText})
        value->setReadOnly(true);
    // Enter never reaches a button here: no button is the default one.
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        button->setAutoDefault(false);
    // These controls are hidden from the start but keep their place in m_controls and in the
    // template layout.
    m_btnTest.setVisible(false);
    ispDevice->setVisible(false);
    customerDevice->setVisible(false);
    enableEncryption->setVisible(false);
    m_btnSetRollingCode.setEnabled(false);
    // These controls must lose the focus before layoutTemplate runs, because it leaves controls
    // with NoFocus out of the tab chain.
    for (int id : {IDC_VERSION, IDC_PID_LABEL, IDC_STATUS, IDC_VID_LABEL, IDC_PASSWORD_LABEL, IDC_CHIP_NAME,
                   IDC_CHECKSUM, IDC_BUILD_TIME, IDC_VID_CAPTION, IDC_PID_CAPTION, IDC_REV_CAPTION, IDC_TITLE,
                   IDC_PROGRESS, IDC_CODE_SECURITY})
        m_controls.value(id)->setFocusPolicy(Qt::NoFocus);

    // Names for screen readers where nothing on screen names a control (Exit is a bitmap, the edits
    // and the list have captions beside them or none); a name never shows.
    m_btnExit.setAccessibleName(QStringLiteral("Exit"));
    m_edtPassword.setAccessibleName(NameOfCaption(m_stcPassword.text()));
    m_edtVidText.setAccessibleName(NameOfCaption(m_lblVid.text()));
    m_edtPidText.setAccessibleName(NameOfCaption(m_lblPid.text()));
    m_edtRevText.setAccessibleName(NameOfCaption(m_lblRev.text()));
    m_progress.setAccessibleName(QStringLiteral("Progress"));
    m_lstLog.setAccessibleName(QStringLiteral("Messages"));

    // Keys reach the dialog's keyboard rules from whichever control has the focus.
    installEventFilter(this);
    // Only widgets shown inside this window get the filter; a child that is a window of its own
    // does not. Widgets created after this loop get no filter either.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->window() == this)
            child->installEventFilter(this);
    }
}

void CKV8F6130_ISPDlg::layoutTemplate()
{
    const DialogUnits& du = kSansSerif8Units;
    QWidget* previous = nullptr;
    for (const TemplateItem& item : kTemplate) {
        QWidget* control = m_controls.value(item.id);
        // OnInitDialog later replaces some of these rectangles with the skin's pixel positions.
        control->setGeometry(du.rect(item.x, item.y, item.width, item.height));
        // Every ID is recorded, whether it takes the focus or not, so the stacking pass below
        // covers all controls. A second call would record each ID twice.
        m_templateOrder.push_back(item.id);
        // Qt drops a link to or from a control that never takes the focus, which would break the
        // chain there: only the controls that take it are chained.
        if (control->focusPolicy() == Qt::NoFocus)
            continue;
        // previous is the last control that takes the focus. IDC_VERSION takes none, so the chain
        // starts at Load File, followed by Start.
        if (previous)
            setTabOrder(previous, control);
        previous = control;
    }
    // The template's first control lies on top of the later ones.
    for (auto it = m_templateOrder.rbegin(); it != m_templateOrder.rend(); ++it)
        m_controls.value(*it)->raise();
}

void CKV8F6130_ISPDlg::connectHandlers()
{
    // Each ID must name a button in m_controls; the cast gives null for any other kind of control.
    auto clicked = [this](int id, void (CKV8F6130_ISPDlg::*handler)()) {
        auto* button = qobject_cast<QAbstractButton*>(m_controls.value(id));
        connect(button, &QAbstractButton::clicked, this, handler);
    };
    clicked(IDC_START, &CKV8F6130_ISPDlg::OnBnClickedStart);
    clicked(IDC_LOAD_FILE, &CKV8F6130_ISPDlg::OnBnClickedLoadFile);
    clicked(IDC_TEST_BUTTON, &CKV8F6130_ISPDlg::OnBnClickedTestButton);
    clicked(IDC_ISP_DEVICE, &CKV8F6130_ISPDlg::OnBnClickedIspDevice);
    clicked(IDC_CUSTOMER_DEVICE, &CKV8F6130_ISPDlg::OnBnClickedCustomerDevice);
    clicked(IDC_SET_ROLLING_CODE, &CKV8F6130_ISPDlg::OnBnClickedSetRollingCode);
    clicked(IDC_CS0, &CKV8F6130_ISPDlg::OnBnClickedCs0);
    clicked(IDC_CS1, &CKV8F6130_ISPDlg::OnBnClickedCs1);
    clicked(IDC_CS2, &CKV8F6130_ISPDlg::OnBnClickedCs2);
    clicked(IDC_CS3, &CKV8F6130_ISPDlg::OnBnClickedCs3);
    clicked(IDOK, &CKV8F6130_ISPDlg::OnBnClickedOk);
    clicked(IDC_DEVICE_INFO, &CKV8F6130_ISPDlg::OnBnClickedDeviceInfo);
}

int CKV8F6130_ISPDlg::DoModal()
{
    // OnInitDialog runs before exec shows the window, and OnDestroy runs after exec returns, while
    // the controls still exist. The result is the code that was passed to done.
    OnInitDialog();
    const int result = exec();
    OnDestroy();
    return result;
}

bool CKV8F6130_ISPDlg::OnInitDialog()
{
    // Copies m_strVidText, m_strPidText and m_strRevText into the read-only value edits.
    UpdateData(false);

    // Adds the About entry after a separator, below the Close entry from the constructor. With no
    // About text, the menu keeps Close alone.
    if (m_sysMenu) {
        const QString aboutMenu = LoadString(IDS_ABOUTBOX);
        if (!aboutMenu.isEmpty()) {
            m_sysMenu->addSeparator();
            QAction* about = m_sysMenu->addAction(aboutMenu);
            connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
        }
    }

    setWindowIcon(m_hIcon);
    GetVersionText();

    // A cell 18 pixels high and 9 pixels wide on average, at normal weight. It serves Load File,
    // the ID and password captions, and the rolling-code and security controls.
    m_fontNormal = CreateFont(18, 9, 400);
    m_btnLoadFile.setIcons(QIcon(QStringLiteral(":/icons/load_file.png")));
    m_btnLoadFile.setFont(m_fontNormal);

    m_lblVersion.SetTransparent(true);
    m_lblVersion.SetText(m_strVersion);

    for (int id : {IDC_PASSWORD_LABEL, IDC_VID_LABEL, IDC_PID_LABEL})
        GetDlgItem(id)->setFont(m_fontNormal);

    CheckRadioButton(IDC_ISP_DEVICE, IDC_CUSTOMER_DEVICE, IDC_ISP_DEVICE);

    // QLineEdit cuts any text longer than its maximum, so each limit is set before its default
    // text: 4 for each ID and 8 for the password.
    m_edtVid.setMaxLength(4);
    m_edtVid.setText(QStringLiteral("7A3D"));
    m_edtPid.setMaxLength(4);
    m_edtPid.setText(QStringLiteral("8789"));

    m_fontStatus = CreateFont(15, 8, 700);
    m_byUiState = UIS_INITIAL;
    RefreshControls();

    m_edtPassword.setMaxLength(8);
    m_edtPassword.setText(DefaultIspPassword());

    InitBuiltInFirmwareMode();
    LoadSkin();

    m_chkRollingCode.setFont(m_fontNormal);
    m_btnSetRollingCode.setIcons(QIcon(QStringLiteral(":/icons/rolling_code.png")));
    m_btnSetRollingCode.setFont(m_fontNormal);
    m_btnSetRollingCode.setEnabled(false);
    m_chkRollingCode.setEnabled(false);

    // CS0 is the initial choice and is checked even though it is disabled.
    qobject_cast<QAbstractButton*>(GetDlgItem(IDC_CS0))->setChecked(true);
    GetDlgItem(IDC_CODE_SECURITY)->setFont(m_fontNormal);
    // These loops count on IDC_CS0 to IDC_CS3 being consecutive template IDs, because GetDlgItem
    // gives null for any other ID.
    for (int id = IDC_CS0; id <= IDC_CS3; ++id)
        GetDlgItem(id)->setFont(m_fontNormal);
    for (int id = IDC_CS0; id <= IDC_CS3; ++id)
        GetDlgItem(id)->setEnabled(false);

    // Hidden controls drop out of the focus chain, so Tab moves only among the controls that stay
    // visible.
    for (int id : {IDC_PASSWORD_LABEL, IDC_VID_LABEL, IDC_PID_LABEL, IDC_PASSWORD, IDC_VID, IDC_PID,
                   IDC_ENABLE_ROLLING_CODE, IDC_SET_ROLLING_CODE, IDC_CODE_SECURITY, IDC_CS0, IDC_CS1, IDC_CS2,
                   IDC_CS3, IDC_VERSION, IDC_STATUS})
        GetDlgItem(id)->setVisible(false);

    // A bold cell 16 pixels high and 7 pixels wide: the skin's font for the log, the skinned
    // buttons, the device values and the title.
    m_fontSkin = CreateFont(16, 7, 700);
    m_lstLog.setFont(m_fontSkin);
    m_btnStart.setFont(m_fontSkin);

    // The skin bitmaps move into the button here, which owns them from then on, so this step can
    // run only once per dialog.
    m_btnStart.setBitmaps(std::move(m_hbmStartMo), kKeyColor, std::move(m_hbmStart), kKeyColor);
    m_btnStart.setCaptionAlignment(BitmapButton::AlignOverlap, false);
    m_btnStart.sizeToContent();
    m_btnStart.setText(m_strStartButton);
    // The naming follows setText because NameSkinnedButton reads the caption. With "Start" the
    // caption names the button; only an empty m_strStartButton brings in the fallback.
    NameSkinnedButton(m_btnStart, QStringLiteral("Start"));
    m_btnStart.setCaptionColor(BitmapButton::ColorFgIn, kCaptionColor, true);
    m_btnStart.setCaptionColor(BitmapButton::ColorFgOut, kCaptionColor, true);
    // These are pixel coordinates, not template units, and they replace the rectangle that
    // layoutTemplate gave IDC_START.
    m_btnStart.setGeometry(30, 55, 128, 35);

    m_btnDeviceInfo.setFont(m_fontSkin);
    m_btnDeviceInfo.setBitmaps(std::move(m_hbmDeviceInfoMo), kKeyColor, std::move(m_hbmDeviceInfo), kKeyColor);
    m_btnDeviceInfo.setCaptionAlignment(BitmapButton::AlignOverlap, false);
    m_btnDeviceInfo.sizeToContent();
    m_btnDeviceInfo.setText(m_strDeviceButton);
    NameSkinnedButton(m_btnDeviceInfo, QStringLiteral("Device Info"));
    m_btnDeviceInfo.setCaptionColor(BitmapButton::ColorFgIn, kCaptionColor, true);
    m_btnDeviceInfo.setCaptionColor(BitmapButton::ColorFgOut, kCaptionColor, true);
    m_btnDeviceInfo.setGeometry(30, 112, 128, 35);

    // A pixel position near the right edge of the 600-pixel window: 573 plus 20 ends at 593.
    m_btnExit.setGeometry(573, 5, 20, 20);
    m_btnExit.setBitmaps(std::move(m_hbmExitMo), kKeyColor, std::move(m_hbmExit), kKeyColor);

    for (int id : {IDC_VID_VALUE, IDC_PID_VALUE, IDC_REV_VALUE, IDC_VID_CAPTION, IDC_PID_CAPTION, IDC_REV_CAPTION})
        GetDlgItem(id)->setFont(m_fontSkin);
    for (CTransparentStatic* caption : {&m_lblVid, &m_lblPid, &m_lblRev})
        caption->SetTextColor(kDeviceCaptionColor);

    m_lblTitle.setFont(m_fontSkin);
    m_lblTitle.SetTextColor(kTitleColor);
    return true;
}

bool CKV8F6130_ISPDlg::UpdateData(bool saveAndValidate)
{
    // true copies the texts of the three edits into the members and false does the reverse.
    // Nothing is validated, and the result is always true.
    if (saveAndValidate) {
        m_strVidText = m_edtVidText.text();
        m_strPidText = m_edtPidText.text();
        m_strRevText = m_edtRevText.text();
    } else {
        m_edtVidText.setText(m_strVidText);
        m_edtPidText.setText(m_strPidText);
        m_edtRevText.setText(m_strRevText);
    }
    return true;
}

void CKV8F6130_ISPDlg::setPrompts(DialogPrompts* prompts)
{
    // The caller keeps ownership and must keep the object alive until it is replaced or the dialog
    // ends.
    m_prompts = prompts ? prompts : m_defaultPrompts.get();
}

int CKV8F6130_ISPDlg::AfxMessageBox(const QString& text, unsigned style)
{
    return m_prompts->afxMessageBox(this, text, style);
}

QWidget* CKV8F6130_ISPDlg::GetDlgItem(int id) const
{
    // Gives null for an ID outside the template. OnInitDialog uses the result without checking it,
    // so it passes template IDs only.
    return m_controls.value(id, nullptr);
}

void CKV8F6130_ISPDlg::SetDlgItemText(int id, const QString& text)
{
    QWidget* control = GetDlgItem(id);
    // The first matching type wins, with StaticText tried first. A control of another type, such
    // as the progress bar, or an unknown ID changes nothing.
    if (auto* stat = qobject_cast<StaticText*>(control))
        stat->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(text);
}

QString CKV8F6130_ISPDlg::GetDlgItemText(int id) const
{
    QWidget* control = GetDlgItem(id);
    // Uses the same type order as SetDlgItemText, and gives an empty string for an unknown ID or a
    // control with no text.
    if (auto* stat = qobject_cast<StaticText*>(control))
        return stat->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return group->title();
    return QString();
}

void CKV8F6130_ISPDlg::CheckRadioButton(int firstId, int lastId, int checkId)
{
    // Only checkId is checked, and the exclusive button group clears the rest. A checkId outside
    // firstId..lastId checks nothing, and IDs in the range that are not buttons are skipped.
    for (int id = firstId; id <= lastId; ++id) {
        if (auto* radio = qobject_cast<QAbstractButton*>(GetDlgItem(id)); radio && id == checkId)
            radio->setChecked(true);
    }
}

QString CKV8F6130_ISPDlg::FormatVersionText(const QString& dottedVersion)
{
    const QStringList parts = dottedVersion.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QString();
    QString text = QStringLiteral("Version");
    QChar separator = QLatin1Char(' ');
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        if (!ok || value > 0xFFFF)
            return QString();
        text += separator + QString::number(value);
        separator = QLatin1Char('.');
    }
    return text;
}

void CKV8F6130_ISPDlg::GetVersionText()
{
    // The program's version is fixed at build time; without a complete one the text stays empty.
    m_strVersion = FormatVersionText(QStringLiteral(KV_VERSION_TEXT));
}

void CKV8F6130_ISPDlg::paintEvent(QPaintEvent*)
{
    // All drawing is left to OnPaint, with a painter on the dialog itself.
    QPainter dc(this);
    OnPaint(dc);
}

QIcon CKV8F6130_ISPDlg::OnQueryDragIcon() const
{
    // Returns the icon loaded in the constructor, which OnInitDialog also sets as the window icon.
    return m_hIcon;
}
