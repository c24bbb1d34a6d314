// The kit's private folder for what it writes and then trusts: the driver
// libraries it carries inside itself and the firmware files split from the
// update list.  Made once per process by mkdtemp (mode 0700) in TmpFolder,
// or in $TMPDIR (else /tmp) when TmpFolder cannot take it; removed at
// unload when it is empty.
#ifndef QX_PRIVATE_FOLDER_H
#define QX_PRIVATE_FOLDER_H

#include <string>

// The folder with a trailing '/', made on first use; empty when none could
// be made.
std::string QxPrivateFolder();
// Removes the folder when nothing is left in it (library unload).
void QxPrivateFolderRemove();

#endif // QX_PRIVATE_FOLDER_H
