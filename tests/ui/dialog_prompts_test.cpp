// The dialog's own prompts with the real widgets: message boxes and the file dialog.
#include "dialog_prompts.h"
#include "isp_dialog_fixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DialogPrompts, RealBoxesAnswerWithWindowsValues)
{
    DialogPrompts prompts;
    struct Case {
        unsigned style;
        QMessageBox::StandardButton press;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, QMessageBox::Ok, IDOK},
        {MB_YESNO, QMessageBox::Yes, IDYES},
        {MB_YESNO, QMessageBox::No, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.style << " " << c.answer);
        QString caption;
        QString text;
        int answer = 0;
        // The first lambda blocks inside messageBox. The second is given the modal widget and
        // answers it, which lets the call return with the mapped ID.
        whileModal([&] { answer = prompts.messageBox(nullptr, QStringLiteral("Can't Find USB HID Device!!"),
                                                     QStringLiteral("Error"), c.style); },
                   [&](QWidget* modal) {
                       auto* box = qobject_cast<QMessageBox*>(modal);
                       // Any other modal widget is closed so the blocking call still returns. The
                       // caption and text checks then fail on empty strings.
                       if (!box) {
                           if (modal)
                               modal->close();
                           return;
                       }
                       caption = box->windowTitle();
                       text = box->text();
                       box->button(c.press)->click();
                   });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(caption, QStringLiteral("Error"));
        EXPECT_EQ(text, QStringLiteral("Can't Find USB HID Device!!"));
    }
    // Each letter becomes a bracket pair of both cases, while '*', '.' and digits stay as they
    // are.
    EXPECT_EQ(DialogPrompts::caseInsensitivePattern(QStringLiteral("*.KV8")), QStringLiteral("*.[Kk][Vv]8"));
}

// A file name wider than the screen is broken where the box's lines end, so that its end shows; a
// screen reader, and what is copied from the box, still get the text as it is.
TEST(DialogPrompts, ABoxShowsTheEndOfALongFileName)
{
    DialogPrompts prompts;
    // 300 letters make the line wider than any screen, so the box has to break it.
    const QString folder = QStringLiteral("Cannot open /media/user/") + QString(300, QLatin1Char('f'));
    // The same letters, the last two swapped: a box that shows the end draws the two differently.
    const QString texts[] = {folder + QStringLiteral(".INI"), folder + QStringLiteral(".IIN")};
    QImage drawn[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        whileModal([&] { prompts.messageBox(nullptr, texts[i], QStringLiteral("Error"), MB_OK); },
                   [&](QWidget* modal) {
                       auto* box = qobject_cast<QMessageBox*>(modal);
                       // qt_msgbox_label is the object name of the QMessageBox text label. If it
                       // is not found, the test fails here instead of crashing.
                       auto* label = box ? box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")) : nullptr;
                       if (!label) {
                           ADD_FAILURE() << "no message box with its label";
                           if (modal)
                               modal->close();
                           return;
                       }
                       EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
                       // The box must fit the screen's available width; otherwise the end could
                       // lie off screen.
                       EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
                       drawn[i] = label->grab().toImage();
                       // The accessible name and the clipboard copy both give back the full
                       // unbroken string, so breaking the line changes only how it is drawn.
                       EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), texts[i]);
                       QGuiApplication::clipboard()->setText(label->text());
                       EXPECT_EQ(QGuiApplication::clipboard()->text(), texts[i]);
                       box->button(QMessageBox::Ok)->click();
                   });
    }
    EXPECT_NE(drawn[0], drawn[1]) << "the end of the name is not drawn";
}

TEST(DialogPrompts, RealFileDialogShowsTheFilterTextsAndPresetNameAndListsWhatEachFilterMatches)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Names with mixed letter case and one with no extension test that the filters match
    // regardless of case.
    for (const char* name : {"fw.kv8", "app.KV8", "image.Hex", "image.bin", "notes.txt", "FIRMWARE"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* what;
        QString initialName;        // as Load File gives it
        QList<FileFilter> filters;  // as Load File gives them
        QStringList shown;          // the filter texts the user sees
        QList<QStringList> offered; // the names listed under each filter, sorted
        const char* pick;
    };
    // QStringList::sort is case-sensitive, so uppercase names sort first. "image.Hex" comes before
    // "image.bin" because 'H' < 'b'.
    const QStringList everyFile = {QStringLiteral("FIRMWARE"), QStringLiteral("app.KV8"), QStringLiteral("fw.kv8"),
                                   QStringLiteral("image.Hex"), QStringLiteral("image.bin"), QStringLiteral("notes.txt")};
    const Case cases[] = {
        {"KV8 file",
         QStringLiteral("*.KV8"),
         {{QStringLiteral("KV8 Files (*.KV8)"), QStringLiteral("*.KV8")},
          {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}},
         {QStringLiteral("KV8 Files (*.KV8)"), QStringLiteral("All Files (*.*)")},
         {{QStringLiteral("app.KV8"), QStringLiteral("fw.kv8")}, everyFile},
         "fw.kv8"},
        {"HEX or BIN image",
         QString(),
         {{QStringLiteral("*.hex,*.bin"), QStringLiteral("*.hex;*.bin")}},
         {QStringLiteral("*.hex,*.bin")},
         {{QStringLiteral("image.Hex"), QStringLiteral("image.bin")}},
         "image.Hex"},
    };
    DialogPrompts prompts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList shown;
        QString preset;
        QList<QStringList> offered;
        QString chosen;
        whileModal([&] { chosen = prompts.getOpenFileName(nullptr, c.initialName, c.filters); },
                   [&](QWidget* modal) {
                       auto* dialog = qobject_cast<QFileDialog*>(modal);
                       if (!dialog) {
                           if (modal)
                               modal->close();
                           return;
                       }
                       // fileTypeCombo, fileNameEdit and listView are object names inside Qt's
                       // widget-based file dialog. A missing combo leaves shown empty, and the
                       // final comparison reports it.
                       if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                           for (int i = 0; i < types->count(); ++i)
                               shown << types->itemText(i);
                       }
                       auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                       if (!name) {
                           ADD_FAILURE() << "no file name box";
                           dialog->close();
                           return;
                       }
                       preset = name->text();
                       // The preset name is read first. The folder is then set to the temporary
                       // one, so listings contain only the files made above.
                       dialog->setDirectory(dir.path());
                       auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
                       auto listed = [&] {
                           QStringList names;
                           // The view && guard makes listed() return nothing when no list view is
                           // found, rather than dereferencing null.
                           for (int row = 0; view && row < view->model()->rowCount(view->rootIndex()); ++row)
                               names << view->model()->index(row, 0, view->rootIndex()).data().toString();
                           names.sort();
                           return names;
                       };
                       // The loop is bounded by both counts, so a dialog with fewer filters than
                       // expected yields shorter results, which the checks below catch.
                       for (qsizetype i = 0; i < c.offered.size() && i < dialog->nameFilters().size(); ++i) {
                           dialog->selectNameFilter(dialog->nameFilters().at(i));
                           (void)QTest::qWaitFor([&] { return listed() == c.offered[i]; }, 5000);
                           offered << listed();
                       }
                       // The name typed over the preset one, then Open.
                       name->setText(QString::fromLatin1(c.pick));
                       // Calls accept as Open would, so getOpenFileName returns the typed name
                       // resolved against the current folder.
                       QMetaObject::invokeMethod(dialog, "accept");
                   });
        // Compared as std::string so that gtest prints readable values on failure.
        EXPECT_EQ(preset.toStdString(), c.initialName.toStdString());
        for (qsizetype i = 0; i < c.offered.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(offered.value(i).join(QStringLiteral(" | ")).toStdString(),
                      c.offered[i].join(QStringLiteral(" | ")).toStdString());
        }
        EXPECT_EQ(shown.join(QStringLiteral(" | ")).toStdString(), c.shown.join(QStringLiteral(" | ")).toStdString());
        EXPECT_EQ(chosen, dir.filePath(QString::fromLatin1(c.pick)));
    }
}

// A name with '*' or '?' typed in the name box and confirmed is a filter, as the system's dialog
// takes it: the list shows the files it matches, without regard to letter case, over the chosen
// filter (of a folder before it, opened first); no box comes up, the name box keeps the pattern
// and the dialog stays open. A file that has such a name is opened.
TEST(DialogPrompts, RealFileDialogTakesANameWithWildcardsAsAFilter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // "e?.txt" is a real file whose name contains '?'. The last case opens it by typing that name.
    for (const char* name : {"a.txt", "b.KV8", "c.bin", "sub/d.txt", "sub/e?.txt"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QList<FileFilter> filters = {{QStringLiteral("KV8 Files (*.KV8)"), QStringLiteral("*.KV8")},
                                       {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}};
    struct Case {
        const char* what;
        const char* typed;  // null: Enter on the preset name
        QStringList listed;
        const char* kept;
        const char* opened;  // null: none, the dialog stays open
    };
    // Every case starts from the preset "*.KV8", whose listing is awaited before anything is
    // typed.
    const Case cases[] = {
        {"the preset name", nullptr, {QStringLiteral("b.KV8")}, "*.KV8", nullptr},
        {"another extension", "*.txt", {QStringLiteral("a.txt")}, "*.txt", nullptr},
        {"one letter, another case", "?.BIN", {QStringLiteral("c.bin")}, "?.BIN", nullptr},
        {"a folder, then a pattern", "sub/*.txt", {QStringLiteral("d.txt"), QStringLiteral("e?.txt")}, "*.txt", nullptr},
        {"a file of that name", "sub/e?.txt", {}, "", "sub/e?.txt"},
    };
    DialogPrompts prompts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker that getOpenFileName overwrites when it returns. Seeing it means the call never
        // ran.
        QString chosen = QStringLiteral("(not asked)");
        QStringList listed;
        QString kept;
        bool boxShown = false;
        bool stillOpen = false;
        whileModal([&] { chosen = prompts.getOpenFileName(nullptr, QStringLiteral("*.KV8"), filters); },
                   [&](QWidget* modal) {
                       auto* dialog = qobject_cast<QFileDialog*>(modal);
                       auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
                       auto* view = dialog ? dialog->findChild<QListView*>(QStringLiteral("listView")) : nullptr;
                       if (!name || !view) {
                           ADD_FAILURE() << "no file dialog with a name box and a list";
                           if (modal)
                               modal->close();
                           return;
                       }
                       dialog->setDirectory(dir.path());
                       // Only regular files are counted, so the "sub" folder row never enters a
                       // listing.
                       auto files = [view] {
                           QStringList shown;
                           for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                               const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                               if (QFileInfo(index.data(QFileSystemModel::FilePathRole).toString()).isFile())
                                   shown << index.data().toString();
                           }
                           shown.sort();
                           return shown;
                       };
                       (void)QTest::qWaitFor([&] { return files() == QStringList{QStringLiteral("b.KV8")}; }, 5000);
                       if (c.typed) {
                           // The preset text is cleared so the typed text replaces it instead of
                           // being appended.
                           name->clear();
                           QTest::keyClicks(name, QString::fromLatin1(c.typed));
                       }
                       // Qt's own box would wait for an answer: it is closed, and noted.
                       QTimer::singleShot(0, dialog, [&boxShown] {
                           if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                               boxShown = true;
                               box->close();
                           }
                       });
                       QTest::keyClick(name, Qt::Key_Return);
                       // An opened file hides the dialog. listed and kept then stay empty, which
                       // matches the last case's {} and "".
                       stillOpen = dialog->isVisible();
                       if (!stillOpen)
                           return;
                       (void)QTest::qWaitFor([&] { return files() == c.listed; }, 5000);
                       listed = files();
                       kept = name->text();
                       // Rejecting makes getOpenFileName return an empty string, which is what
                       // cases with no opened file expect.
                       dialog->reject();
                   });
        EXPECT_FALSE(boxShown);
        // The dialog should stay open exactly when the case names no file to open.
        EXPECT_EQ(stillOpen, !c.opened);
        EXPECT_EQ(listed.join(QStringLiteral(" | ")).toStdString(), c.listed.join(QStringLiteral(" | ")).toStdString());
        EXPECT_EQ(kept.toStdString(), c.kept);
        EXPECT_EQ(chosen, c.opened ? dir.filePath(QString::fromLatin1(c.opened)) : QString());
    }
}
