#pragma once

// How a save gives the file that replaces an older one of the same name what the older one is:
// its owner and group, its mode bits and its extended attributes (the access control list among
// them).

#include <QByteArray>

#include <sys/stat.h>

// The new file cannot be given what the old one is (its owner, group, mode or attributes).
struct CannotCarry
{
};

// Gives the open file `descriptor` what the file named `target` is now: `old`, the one looked at
// first, or another put in its place since; nothing when it is gone (the new file then keeps
// what it was made with). Throws CannotCarry when any of it cannot be given: the saver may not
// give a file away, or a group they are not in.
void CarryIfThere(int descriptor, const QByteArray &target, const struct stat &old);
