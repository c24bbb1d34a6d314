// Files a network client writes for a run.  A run replaces the files it
// names: the image goes to a new file beside the name and is renamed over
// it, so a name already there (an earlier run's file, or a link planted
// at it) is replaced as a name, never opened and never followed.  The new
// file is written only through the descriptor that made it: a process
// that swaps its name for a link while the image is written sends the
// bytes nowhere but into that file.
#ifndef NET_FILES_H
#define NET_FILES_H

#include <cstdint>
#include <functional>

namespace qxnet {

// write(fd, path) writes the image into the temporary file: through fd,
// or through path, which names the file by its descriptor (for writers
// that take a file name); 0 or its own failure.  extend: the writer adds
// a page to the file of that name, so a regular file there is copied to
// the temporary one first (a link there is not followed: the writer
// starts from nothing).  Answers 0, the writer's failure, or `failure`
// when the temporary file cannot be made or renamed or its name was taken
// over meanwhile; nothing is left behind but the named file.
int32_t ReplaceFile(const char *name, bool extend, int32_t failure,
                    const std::function<int32_t(int fd, const char *path)> &write);

// All of n bytes through fd; false on any failure.
bool WriteAll(int fd, const void *data, size_t n);

} // namespace qxnet

#endif // NET_FILES_H
