/*
 * Compresses text into one raw deflate stream on worker threads while the caller's thread keeps
 * feeding it. write gathers text in m_pending, and each time a chunk fills, submit queues it with
 * the previous 32 KiB of text as its dictionary; finish submits the rest as the last chunk and
 * drains m_order. Workers take jobs from m_queue under m_mutex, compress them with their own
 * z_stream and signal m_jobDone. On the caller's thread, emitFront waits for the oldest job, folds
 * in its CRC and passes its bytes to the sink. A failed job or sink clears m_ok, and every later
 * call returns false.
 */
#include "ChunkedDeflate.h"

#include <zlib.h>

#include <algorithm>

namespace workbook {

namespace {

constexpr size_t windowBytes = size_t(32) << 10;

} // namespace

// m_inFlight is twice the thread count plus two; for example, 4 threads allow 10 chunks between
// submit and the sink. A chunk size of 0 becomes 1, and a thread count below 1 becomes 1.
ChunkedDeflate::ChunkedDeflate(int level, int threads, Sink sink, size_t chunkBytes)
    : m_level(level), m_chunkBytes(std::max<size_t>(chunkBytes, 1)), m_inFlight(size_t(std::max(threads, 1)) * 2 + 2),
      m_sink(std::move(sink)), m_crc(quint32(crc32(0L, Z_NULL, 0))) {
    m_pending.reserve(m_chunkBytes);
    for (int i = 0; i < std::max(threads, 1); ++i)
        m_threads.emplace_back([this] { work(); });
}

ChunkedDeflate::~ChunkedDeflate() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_workReady.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

bool ChunkedDeflate::write(const char *data, size_t size) {
    while (m_ok && size > 0) {
        const size_t take = std::min(size, m_chunkBytes - m_pending.size());
        m_pending.append(data, take);
        data += take;
        size -= take;
        if (m_pending.size() == m_chunkBytes && !submit(false))
            return false;
    }
    return m_ok;
}

bool ChunkedDeflate::finish() {
    // A second finish does nothing and returns true; after a failure it returns false.
    if (!m_ok || m_finished)
        return m_ok && m_finished;
    if (!submit(true))
        return false;
    while (m_ok && !m_order.empty())
        emitFront(true);
    m_finished = m_ok;
    return m_ok;
}

bool ChunkedDeflate::submit(bool last) {
    // The oldest chunks leave first: the sink takes the stream in order, and the memory held
    // stays within m_inFlight chunks.
    while (m_ok && m_order.size() >= m_inFlight)
        emitFront(true);
    // Next, without waiting, every front chunk that is already done is handed on.
    while (m_ok && !m_order.empty() && emitFront(false)) {
    }
    if (!m_ok)
        return false;
    auto job = std::make_unique<Job>();
    job->text.swap(m_pending);
    m_pending.reserve(m_chunkBytes);
    job->dictionary = m_window;
    job->last = last;
    if (job->text.size() >= windowBytes)
        m_window.assign(job->text, job->text.size() - windowBytes, windowBytes);
    else
        m_window = (m_window + job->text).substr(std::max(m_window.size() + job->text.size(), windowBytes) - windowBytes);
    m_plain += job->text.size();
    Job *raw = job.get();
    m_order.push_back(std::move(job));
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(raw);
    }
    m_workReady.notify_one();
    return true;
}

// Hands the oldest chunk to the sink once it is compressed; without `wait`, only when it
// already is. Returns whether one was handed on.
bool ChunkedDeflate::emitFront(bool wait) {
    Job &job = *m_order.front();
    {
        std::unique_lock lock(m_mutex);
        if (!job.done) {
            if (!wait)
                return false;
            m_jobDone.wait(lock, [&job] { return job.done; });
        }
    }
    if (job.failed) {
        m_ok = false;
        return false;
    }
    // A chunk's CRC is combined using its plain length, so the total matches the CRC of the whole
    // text taken in order.
    m_crc = quint32(crc32_combine(m_crc, job.crc, z_off_t(job.plain)));
    m_packed += job.packed.size();
    if (!m_sink(job.packed.data(), job.packed.size()))
        m_ok = false;
    m_order.pop_front();
    return m_ok;
}

void ChunkedDeflate::work() {
    z_stream z{};
    // A negative window size asks zlib for raw deflate, with no zlib header or trailer.
    const bool ready = deflateInit2(&z, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
        Job *job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_workReady.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping wins over queued jobs, and the destructor has already cleared the queue.
            if (m_stopping)
                break;
            job = m_queue.front();
            m_queue.pop_front();
        }
        // The job is this thread's alone until it is marked done.
        bool failed = !ready;
        if (ready) {
            failed = deflateReset(&z) != Z_OK;
            if (!failed)
                compress(*job, &z);
            // An empty output counts as failure, because compress leaves packed empty when the
            // dictionary or the deflate call does not succeed.
            failed = failed || job->packed.empty();
        }
        {
            const std::lock_guard lock(m_mutex);
            job->failed = failed;
            job->done = true;
        }
        m_jobDone.notify_all();
    }
    if (ready)
        deflateEnd(&z);
}

void ChunkedDeflate::compress(Job &job, void *stream) {
    z_stream &z = *static_cast<z_stream *>(stream);
    job.crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(job.text.data()), uInt(job.text.size()));
    if (!job.dictionary.empty()
        && deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(job.dictionary.data()), uInt(job.dictionary.size())) != Z_OK)
        return;
    // Room for the worst case and the flush's empty stored block.
    job.packed.resize(deflateBound(&z, uLong(job.text.size())) + 16);
    z.next_in = reinterpret_cast<Bytef *>(job.text.data());
    z.avail_in = uInt(job.text.size());
    z.next_out = reinterpret_cast<Bytef *>(job.packed.data());
    z.avail_out = uInt(job.packed.size());
    const int rc = deflate(&z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    // A middle chunk must take all its input and leave spare output room, or the sync flush may be
    // cut short; the last chunk must reach stream end.
    const bool whole = job.last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    job.packed.resize(whole ? job.packed.size() - z.avail_out : 0);
    // Once compressed only the text's length is needed (crc32_combine): its memory goes now.
    job.plain = job.text.size();
    std::string().swap(job.text);
    std::string().swap(job.dictionary);
}

} // namespace workbook
