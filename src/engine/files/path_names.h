#pragma once

#include <QString>

// The parts of a file's path. Paths use '/' as their only separator.

// The path up to and including its last '/'; empty when it has none.
QString PathFolder(const QString& path);
// The name after the last '/' without its last extension ("keyboard.rev.KV8" gives "keyboard.rev").
QString PathFileTitle(const QString& path);
