// The dialog's own prompts with the real widgets: message boxes and the file dialog.
#include "dialog_prompts.h"
#include "isp_dialog_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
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
        whileModal([&] { answer = prompts.messageBox(nullptr, QStringLiteral("Can't Find USB HID Device!!"),
                                                     QStringLiteral("Error"), c.style); },
                   [&](QWidget* modal) {
                       auto* box = qobject_cast<QMessageBox*>(modal);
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
    EXPECT_EQ(DialogPrompts::caseInsensitivePattern(QStringLiteral("*.KV8")), QStringLiteral("*.[Kk][Vv]8"));
}

TEST(DialogPrompts, RealFileDialogShowsTheFilterTextsAndPresetNameAndListsWhatEachFilterMatches)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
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
                       dialog->setDirectory(dir.path());
                       auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
                       auto listed = [&] {
                           QStringList names;
                           for (int row = 0; view && row < view->model()->rowCount(view->rootIndex()); ++row)
                               names << view->model()->index(row, 0, view->rootIndex()).data().toString();
                           names.sort();
                           return names;
                       };
                       for (qsizetype i = 0; i < c.offered.size() && i < dialog->nameFilters().size(); ++i) {
                           dialog->selectNameFilter(dialog->nameFilters().at(i));
                           (void)QTest::qWaitFor([&] { return listed() == c.offered[i]; }, 5000);
                           offered << listed();
                       }
                       // The name typed over the preset one, then Open.
                       name->setText(QString::fromLatin1(c.pick));
                       QMetaObject::invokeMethod(dialog, "accept");
                   });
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
