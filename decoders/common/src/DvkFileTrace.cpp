// The decoders' debug text files.
#include "common/DvkDecoderFrame.h"

// Formatted text goes to a file opened once, in the constructor; with file_ null, write and flush
// do nothing. flush(true), which the destructor also calls, closes the file for good.
cFileTrace::cFileTrace(const char *path) : file_(path ? fopen(path, "wt") : nullptr) {}

cFileTrace::~cFileTrace() { flush(true); }

void cFileTrace::write(const char *format, ...)
{
    if (!file_)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(file_, format, args);
    va_end(args);
    if (flush_)
        flush(false);
}

void cFileTrace::flush(bool close)
{
    if (!file_)
        return;
    fflush(file_);
    if (close) {
        fclose(file_);
        file_ = nullptr;
    }
}

void cFileTrace::setFlush(bool flag) { flush_ = flag; }
