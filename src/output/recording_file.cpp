// Exclusive creation under a free name, buffered fragments, durable commits and write failures.
#include "output/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/log.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
constexpr int kIoBufferBytes = 64 * 1024;
// Enough for a day of recordings started in one second into one folder.
constexpr int kMaxNameNumber = 9999;

// A power cut must not take the new file's name with it: the folder's entry goes to the disk too.
void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
}
}  // namespace

std::string NumberedPath(const std::string& path, int n) {
    if (n == 0) {
        return path;
    }
    const size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = path.size();
    }
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

CRecordingFile::~CRecordingFile() {
    Close();
}

bool CRecordingFile::Create(const std::string& wanted) {
    Close();
    error = 0;
    for (int n = 0; n <= kMaxNameNumber && fd < 0; ++n) {
        path = NumberedPath(wanted, n);
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            return Fail(errno);
        }
    }
    if (fd < 0) {
        return Fail(EEXIST);
    }
    SyncFolderOf(path);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, WritePacket, Seek)
                : nullptr;
    if (!io) {
        av_free(buffer);
        Close();
        return Fail(ENOMEM);
    }
    return true;
}

int CRecordingFile::WritePacket(void* opaque, uint8_t* data, int size) {
    auto& file = *static_cast<CRecordingFile*>(opaque);
    if (file.error != 0) {
        return AVERROR(file.error);
    }
    if (file.position < file.committed) {
        // Only a box header patched after its body was committed lands here.
        if (pwrite(file.fd, data, size_t(size), off_t(file.position)) != size) {
            file.Fail(errno != 0 ? errno : EIO);
            return AVERROR(file.error);
        }
    } else {
        const size_t at = size_t(file.position - file.committed);
        if (file.pending.size() < at + size_t(size)) {
            file.pending.resize(at + size_t(size));
        }
        std::memcpy(file.pending.data() + at, data, size_t(size));
    }
    file.position += uint64_t(size);
    return size;
}

int64_t CRecordingFile::Seek(void* opaque, int64_t offset, int whence) {
    auto& file = *static_cast<CRecordingFile*>(opaque);
    const int64_t end = int64_t(file.committed + file.pending.size());
    if (whence & AVSEEK_SIZE) {
        return end;
    }
    int64_t target = offset;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            target += int64_t(file.position);
            break;
        case SEEK_END:
            target += end;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) {
        return AVERROR(EINVAL);
    }
    file.position = uint64_t(target);
    return target;
}

bool CRecordingFile::Commit() {
    if (!io || error != 0) {
        return false;
    }
    avio_flush(io);
    size_t done = 0;
    while (error == 0 && done < pending.size()) {
        const ssize_t written =
            pwrite(fd, pending.data() + done, pending.size() - done, off_t(committed + done));
        if (written > 0) {
            done += size_t(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            Fail(written < 0 ? errno : ENOSPC);
        }
    }
    if (error == 0 && fdatasync(fd) != 0) {
        Fail(errno);
    }
    if (error != 0) {
        // Whatever part of the fragment reached the disk would only end the file in the middle
        // of a box. Should the cut fail too, the first failure is still the one reported.
        [[maybe_unused]] const int cut = ftruncate(fd, off_t(committed));
        pending.clear();
        return false;
    }
    committed += pending.size();
    pending.clear();
    ++syncs;
    return true;
}

void CRecordingFile::Close() {
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    pending.clear();
    position = 0;
    committed = 0;
}

bool CRecordingFile::Fail(int errorNumber) {
    if (error == 0) {
        error = errorNumber != 0 ? errorNumber : EIO;
        LogError("recording file %s: %s", path.c_str(), std::strerror(error));
    }
    return false;
}
