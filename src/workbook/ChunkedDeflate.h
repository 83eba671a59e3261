#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace workbook {

// One raw deflate stream (as a zip member holds it) made on worker threads while the caller
// goes on producing the text. The text is cut into chunks; each is compressed on its own with
// the previous 32 KiB of text as its dictionary and ends with a sync flush (an empty stored
// block, so it ends on a byte), only the last one finished: the chunks' outputs joined in order
// are one valid stream, as parallel gzip tools make it. The CRC-32 of the whole text is combined
// from the chunks' own (zlib's crc32_combine).
//
// The compressed chunks reach `sink` in order, always on the caller's thread (inside write() or
// finish()), so the sink needs no locking. Memory stays bounded: at most `inFlight` chunks are
// queued or being compressed; write() waits for the oldest when that many are out.
//
// It does not know about zip headers or files; a failed sink stops it (every later call returns
// false). Destroying it before finish() drops the queued work and joins the threads at once (a
// cancelled export must not wait for its remaining chunks).
class ChunkedDeflate {
public:
    // Takes each compressed piece in order; returns false to stop (a write failed).
    using Sink = std::function<bool(const char *data, size_t size)>;

    static constexpr size_t defaultChunkBytes = size_t(256) << 10;

    ChunkedDeflate(int level, int threads, Sink sink, size_t chunkBytes = defaultChunkBytes);
    ~ChunkedDeflate();
    ChunkedDeflate(const ChunkedDeflate &) = delete;
    ChunkedDeflate &operator=(const ChunkedDeflate &) = delete;

    bool write(const char *data, size_t size);
    // Compresses what is left, ends the stream and waits until the sink has had all of it.
    bool finish();

    quint32 crc() const { return m_crc; }
    quint64 plainBytes() const { return m_plain; }
    quint64 packedBytes() const { return m_packed; }

private:
    struct Job {
        std::string text;
        std::string dictionary;
        std::string packed;
        size_t plain = 0;
        unsigned long crc = 0;
        bool last = false;
        bool done = false;
        bool failed = false;
    };

    bool submit(bool last);
    bool emitFront(bool wait);
    void work();
    static void compress(Job &job, void *stream);

    const int m_level;
    const size_t m_chunkBytes;
    const size_t m_inFlight;
    Sink m_sink;
    std::string m_pending;
    std::string m_window; // the last 32 KiB of text handed out, the next chunk's dictionary
    std::deque<std::unique_ptr<Job>> m_order; // caller's thread only

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_jobDone;
    std::deque<Job *> m_queue; // guarded by m_mutex, as are the jobs' `done` and `failed`
    bool m_stopping = false;
    std::vector<std::thread> m_threads;

    bool m_ok = true;
    bool m_finished = false;
    quint32 m_crc = 0;
    quint64 m_plain = 0;
    quint64 m_packed = 0;
};

} // namespace workbook
