/*
 * Splits a '/'-separated path into its folder prefix and its file name without the last extension.
 */
#include "path_names.h"

QString PathFolder(const QString& path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString PathFileTitle(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}
