#pragma once

#include <QString>

// How the engine and its files layer report a failure. The call that fails fills *why with what it
// tried and the reason, the system's own text for a failed system call ("open /media/fw.INI:
// Permission denied"); a caller that knows more puts its context in front (PrefixError). Every
// function takes a null why.

// Reasons of the files layer that are not errno values (those are positive).
inline constexpr int kNotRegular = -1;   // a FIFO, device or socket where a plain file must be
inline constexpr int kForeignLink = -2;  // another user's link that leads where they may not go, or nowhere
inline constexpr int kTooLarge = -3;     // larger than that kind of file may be
inline constexpr int kChanged = -4;      // another file took the name while it was being updated
inline constexpr int kUntrusted = -5;    // another user's entry in a folder that others may write
inline constexpr int kLocked = -6;       // another process held its lock for longer than the wait
inline constexpr int kReadOnly = -7;     // its owner may not write it: not written, by root either
inline constexpr int kLinked = -8;       // a file of several links in a folder that others may write, not theirs to use
inline constexpr int kTooManyNames = -9; // a lookup that would step through or list more names than it may

// The text of an errno value or of one of the reasons above.
QString ErrorText(int error);
// *why := "what: reason"; returns false.
bool Fail(QString* why, const QString& what, int error);
// *why := text; returns false.
bool FailWith(QString* why, const QString& text);
// *why := "context: " + *why.
void PrefixError(QString* why, const QString& context);
