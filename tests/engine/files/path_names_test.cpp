/*
 * Checks how a path splits into its folder, kept with its trailing slash, and its title with the
 * last extension dropped, and that the rolling-code INI path is that folder plus title plus
 * ".INI".
 */
#include "path_names.h"

#include "files_test_support.h"
#include "rolling_code.h"

namespace {

TEST(PathNames, IniPathIsFolderTitleAndIni)
{
    const struct {
        const char* path;
        const char* folder;
        const char* title;
        const char* ini;
    } cases[] = {
        {"/fw/keyboard.rev.KV8", "/fw/", "keyboard.rev", "/fw/keyboard.rev.INI"},
        {"keyboard.KV8", "", "keyboard", "keyboard.INI"},
        {"/fw.d/image", "/fw.d/", "image", "/fw.d/image.INI"},  // a dot in the folder is no extension
        {"/fw/image.hex", "/fw/", "image", "/fw/image.INI"},
        {"/fw/", "/fw/", "", "/fw/.INI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathFolder(QString::fromLatin1(c.path)), QString::fromLatin1(c.folder));
        EXPECT_EQ(PathFileTitle(QString::fromLatin1(c.path)), QString::fromLatin1(c.title));
        // FindRollingCodeIni is judged only by its path, so "/fw/", with an empty title, still
        // gives "/fw/.INI".
        EXPECT_EQ(FindRollingCodeIni(QString::fromLatin1(c.path)).path, QString::fromLatin1(c.ini));
    }
}

}  // namespace
