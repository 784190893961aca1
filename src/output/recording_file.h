// The file a recording is written to: claimed under a name no other file has, filled through
// libavformat's I/O, and made durable one fragment at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVIOContext;

// What libavformat writes is held in memory until Commit, which hands it to the disk in one write
// and waits until it is there; a failed write cuts the file back to its last commit, so the file
// always ends on a whole fragment.
class CRecordingFile {
  public:
    CRecordingFile() = default;
    ~CRecordingFile();
    CRecordingFile(const CRecordingFile&) = delete;
    CRecordingFile& operator=(const CRecordingFile&) = delete;

    // Creates `path`, or the first free `name-1.ext`, `name-2.ext`… beside it, never opening a
    // file that exists (two processes racing get two files). False with Error() set on failure.
    bool Create(const std::string& path);
    // The I/O context for libavformat; null until Create succeeded.
    AVIOContext* Io() const { return io; }
    const std::string& Path() const { return path; }
    // Writes what libavformat gave since the last commit and syncs it; false after any failure.
    bool Commit();
    // Commits nothing more; closes the descriptor and frees the context.
    void Close();

    // errno of the first failure, 0 while none happened.
    int Error() const { return error; }
    uint64_t BytesCommitted() const { return committed; }
    uint64_t Syncs() const { return syncs; }

  private:
    static int WritePacket(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    bool Fail(int errorNumber);

    int fd = -1;
    std::string path;
    AVIOContext* io = nullptr;
    std::vector<uint8_t> pending;
    // Where the next pending byte lands, and where the last commit ended.
    uint64_t position = 0;
    uint64_t committed = 0;
    uint64_t syncs = 0;
    int error = 0;
};

// `path` with "-n" put before its extension (n > 0), or `path` itself for n = 0.
std::string NumberedPath(const std::string& path, int n);
