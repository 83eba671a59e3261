// The memory primitives each platform implements on its own (VirtualAlloc and SecureZeroMemory on
// Windows, mmap and explicit_bzero elsewhere): secret wiping and the page-backed column buffers.
#include "db/Memory.h"

#include <QtTest>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

class TestMemory : public QObject {
    Q_OBJECT
private slots:
    void wipesExactlyTheSecret();
    void columnBuffersOnBothSidesOfThePageThreshold_data();
    void columnBuffersOnBothSidesOfThePageThreshold();
    void refusedPagesAreABadAllocNotANullBuffer();
};

void TestMemory::wipesExactlyTheSecret() {
    // Guards on both sides show a wipe that runs short or past the end.
    char buffer[48];
    std::memset(buffer, 'g', sizeof buffer);
    std::memcpy(buffer + 8, "parola-secreta-2025!!!!!!!!!!!!!", 32);
    db::wipeSecret(buffer + 8, 32);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(buffer[i], 'g');
        QCOMPARE(buffer[40 + i], 'g');
    }
    for (int i = 8; i < 40; ++i)
        QCOMPARE(buffer[i], '\0');
    db::wipeSecret(nullptr, 16); // nothing to wipe is not a fault
    db::wipeSecret(buffer, 0);
    QCOMPARE(buffer[0], 'g');
}

void TestMemory::columnBuffersOnBothSidesOfThePageThreshold_data() {
    QTest::addColumn<qulonglong>("bytes");
    QTest::newRow("small, from the heap") << qulonglong(64);
    QTest::newRow("just below the threshold") << qulonglong((1u << 20) - 8);
    QTest::newRow("at the threshold, whole pages") << qulonglong(1u << 20);
    QTest::newRow("not a page multiple") << qulonglong((16u << 20) + 24);
    QTest::newRow("large") << qulonglong(64u << 20);
}

void TestMemory::columnBuffersOnBothSidesOfThePageThreshold() {
    QFETCH(qulonglong, bytes);
    auto *p = static_cast<unsigned char *>(db::allocateColumnBuffer(std::size_t(bytes)));
    QVERIFY(p != nullptr);
    QCOMPARE(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), std::uintptr_t(0));
    // Every page of the buffer can be written and read back, the last byte included.
    for (std::size_t at = 0; at < bytes; at += 4096)
        p[at] = static_cast<unsigned char>(at / 4096);
    p[bytes - 1] = 0xA5;
    for (std::size_t at = 0; at < bytes; at += 4096)
        QCOMPARE(p[at], static_cast<unsigned char>(at / 4096));
    QCOMPARE(p[bytes - 1], static_cast<unsigned char>(0xA5));
    db::freeColumnBuffer(p, std::size_t(bytes));
}

void TestMemory::refusedPagesAreABadAllocNotANullBuffer() {
    // More than any address space holds: the system refuses, and the fetch must see bad_alloc
    // (which it reports) rather than a null buffer it would write into.
    const std::size_t absurd = std::numeric_limits<std::size_t>::max() / 2;
    bool threw = false;
    try {
        void *p = db::allocateColumnBuffer(absurd);
        db::freeColumnBuffer(p, absurd);
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    QVERIFY(threw);
    // The allocator still works afterwards.
    void *p = db::allocateColumnBuffer(8u << 20);
    QVERIFY(p != nullptr);
    db::freeColumnBuffer(p, 8u << 20);
}

QTEST_APPLESS_MAIN(TestMemory)
#include "tst_memory.moc"
