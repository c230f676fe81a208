#pragma once

#include "guarded_path.h"

#include <QString>

namespace launcher {

// Unpacks the sample skin that the build makes (res/skin) into `folder`, as the tool unpacks a
// skin into its temporary folder, so that a window whose temporary folder is `folder` shows the
// sample skin's texts and pictures. false, with the reason in *error, when it cannot.
bool unpackSampleSkin(const OpenedFolder& folder, QString* error);
// The same into the folder that a path names.
bool unpackSampleSkin(const QString& folder, QString* error);

}  // namespace launcher
