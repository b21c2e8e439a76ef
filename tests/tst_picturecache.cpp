// The cache of decoded pictures: its budget, what it keeps for the next step
// and lets go at rest, its order of eviction, and that a file changed on disk
// is never answered from it.

#include "PictureCache.h"
#include "PictureNavigator.h"
#include "SystemMemory.h"
#include "TestApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
// An image of the given size whose pixels are never filled in, since the cases look at its size
// and cost alone. RGB32 takes four bytes a pixel, so the usual 100 by 100 picture holds 40000
// bytes and a wider one costs more.
DecodedPicture picture(int width, int height = 100)
{
    DecodedPicture p;
    p.kind = DecodedPicture::Picture;
    p.image = QImage(width, height, QImage::Format_RGB32);
    p.fullSize = p.image.size();
    return p;
}

// The inode stands for the file: keys with different numbers are different files, while the rest
// of the identity stays fixed. The same number with another box or page is thus the same version
// of one file, asked for in another form.
PictureKey key(quint64 inode, QSize box = {800, 600}, int page = 0)
{
    return {{1, inode, 1000, 5}, box, page};
}

// Truncating keeps an existing file's inode, so a rewrite differs from a replacement by rename.
// The file closes on return, so the bytes are on disk before the caller looks. A failing QVERIFY
// leaves this helper, not the case that called it.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
} // namespace

// Qt Test runs each private slot as a case, and one ending in _data supplies the rows for the slot
// it is named after. The cases build their own caches, so none depends on what another left
// behind.
class tst_PictureCache : public QObject
{
    Q_OBJECT
private slots:
    void defaultBudget();
    void budgetFollowsMemoryLimit_data();
    void budgetFollowsMemoryLimit();
    void shrinksUnderPressure();
    void budgetFollowsAvailableMemory_data();
    void budgetFollowsAvailableMemory();
    void walkingKeepsWhatAStepNeeds();
    void restLetsGoOfTheRest();
    void staysWithinBudget();
    void leastRecentlyUsedGoesFirst();
    void tooLargeIsNotKept();
    void keyedBySizeAndPage();
    void onlyPicturesAreKept();
    void changedFileIsAnotherVersion_data();
    void changedFileIsAnotherVersion();
    void newVersionDropsOld();
    void prefetchChoice_data();
    void prefetchChoice();
};

void tst_PictureCache::defaultBudget()
{
    // This reads the real machine, so it can check bounds but no exact figure: above zero, at most
    // 256 MB, and at most an eighth of the usable memory.
    const qint64 budget = PictureCache::defaultBudget();
    QVERIFY(budget > 0);
    QVERIFY(budget <= qint64(256) << 20);
    QVERIFY(SystemMemory::Usable() > 0);
    QVERIFY(budget <= SystemMemory::Usable() / 8);
}

void tst_PictureCache::budgetFollowsMemoryLimit_data()
{
    // What /proc/self/cgroup says, and the files of the control group tree.
    QTest::addColumn<QByteArray>("self");
    QTest::addColumn<QStringList>("files");
    // Zero means that no control group sets a limit.
    QTest::addColumn<qint64>("limit");
    // What is left inside the group; -1 marks a row where the exact figure is not checked, just
    // that it is above zero.
    QTest::addColumn<qint64>("room");
    constexpr qint64 MB = 1 << 20;
    const QByteArray scope = "0::/user.slice/app-quillom.scope\n";
    // The limit is 300 MB with 100 MB in use, which leaves 200 MB. The word "max" in the slice
    // above means no limit at that level.
    QTest::newRow("v2 application scope")
        << scope
        << QStringList{"user.slice/app-quillom.scope/memory.max=314572800",
                       "user.slice/app-quillom.scope/memory.current=104857600",
                       "user.slice/memory.max=max"}
        << 300 * MB << 200 * MB;
    // A group is bound by its ancestors too: the scope sets no limit, so the 200 MB of the slice
    // above it count.
    QTest::newRow("v2 the slice above lower")
        << scope
        << QStringList{"user.slice/app-quillom.scope/memory.max=max",
                       "user.slice/memory.max=209715200"}
        << 200 * MB << qint64(-1);
    // Both limits sit in the same group, 300 MB and 150 MB, and the lower one counts.
    QTest::newRow("v2 memory.high below memory.max")
        << scope
        << QStringList{"user.slice/app-quillom.scope/memory.max=314572800",
                       "user.slice/app-quillom.scope/memory.high=157286400"}
        << 150 * MB << qint64(-1);
    // Version 1 keeps the memory controller in a tree of its own, with other file names. 300 MB
    // less the 280 MB in use leaves 20 MB. The huge number at the root is how version 1 says "no
    // limit".
    QTest::newRow("v1 memory controller")
        << QByteArray("4:memory:/session/viewer\n0::/\n")
        << QStringList{"memory/session/viewer/memory.limit_in_bytes=314572800",
                       "memory/session/viewer/memory.usage_in_bytes=293601280",
                       "memory/memory.limit_in_bytes=9223372036854771712"}
        << 300 * MB << 20 * MB;
    // That huge number must come out as 0, no limit, and not as a limit of its own.
    QTest::newRow("v1 without a limit")
        << QByteArray("4:memory:/\n")
        << QStringList{"memory/memory.limit_in_bytes=9223372036854771712"} << qint64(0)
        << qint64(-1);
    QTest::newRow("no control group")
        << QByteArray("0::/\n") << QStringList() << qint64(0) << qint64(-1);
}

void tst_PictureCache::budgetFollowsMemoryLimit()
{
    QFETCH(QByteArray, self);
    QFETCH(QStringList, files);
    QFETCH(qint64, limit);
    QFETCH(qint64, room);
    QTemporaryDir tree;
    SystemMemory::Sources sources;
    // All three sources point into the temporary tree, so the control group and memory of the
    // machine running the test do not decide the result.
    sources.selfCgroup = tree.filePath("cgroup");
    sources.cgroupRoot = tree.filePath("sys");
    sources.meminfo = tree.filePath("meminfo");
    write(sources.selfCgroup, self);
    // 32 GB in total and 16 GB available, far above the limits in the rows, so where a group sets
    // a limit it is the smaller figure and must win.
    write(sources.meminfo, "MemTotal: 33554432 kB\nMemAvailable: 16777216 kB\n");
    for (const QString &file : files) {
        // Each entry is a path and its content, parted at the first equals sign.
        const QString path = sources.cgroupRoot + u'/' + file.section(u'=', 0, 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The content gets a closing newline, as the kernel's own files have, so the reader must
        // cope with it.
        write(path, file.section(u'=', 1).toLatin1() + "\n");
    }
    QCOMPARE(SystemMemory::CgroupLimit(sources), limit);
    const qint64 usable = SystemMemory::Usable(sources);
    if (limit > 0) {
        QCOMPARE(usable, limit);
        // Inside a 300 MB limit the cache keeps to an eighth of it.
        QCOMPARE(PictureCache::budgetFor(usable), limit / 8);
    } else {
        QCOMPARE(usable, SystemMemory::Physical());
    }
    if (room >= 0)
        QCOMPARE(SystemMemory::Available(sources), room);
    else
        QVERIFY(SystemMemory::Available(sources) > 0);
}

void tst_PictureCache::shrinksUnderPressure()
{
    constexpr qint64 MB = 1 << 20;
    PictureCache cache(256 * MB);
    qint64 free = 100 * MB;
    // The lambda holds a reference, so a later assignment to free reaches the cache with no
    // further call.
    cache.setAvailableMemory([&free] { return free; });
    // The 20 pictures come to 320 MB. With free fixed at 100 MB, a cost c must not exceed half of
    // c + 100, which means c is at most 100. Six pictures hold 96 MB, within half of 196; a
    // seventh would make 112, over half of 212.
    for (quint64 i = 1; i <= 20; ++i)
        cache.insert(key(i), picture(2048, 2048)); // 16 MB each
    // Half of what it holds and what is free, far below its budget.
    QVERIFY2(cache.cost() <= 100 * MB, qPrintable(QString::number(cache.cost() / MB)));
    QVERIFY(cache.count() >= 3);
    // Memory runs short: the cache gives it back as it goes on.
    free = 4 * MB;
    for (quint64 i = 21; i <= 26; ++i)
        cache.insert(key(i), picture(2048, 2048));
    // 17 MB has room for one 16 MB picture and not for a second, so a single picture may stay even
    // when so little is free.
    QVERIFY2(cache.cost() <= 17 * MB, qPrintable(QString::number(cache.cost() / MB)));
    // Plenty again: the budget holds as many neighbours as fit.
    free = 0; // unknown
    QStringList after;
    for (quint64 i = 27; i <= 60; ++i)
        after.append(QString::number(i));
    // The names must match those given to insert below, for that is how a picture is known as a
    // neighbour. Without it, pictures decoded ahead would be held to the small share of those no
    // step needs.
    cache.setNeighbours(after, {});
    for (quint64 i = 27; i <= 60; ++i)
        cache.insert(key(i), picture(2048, 2048), QString::number(i), PictureCache::Use::Ahead);
    // The 34 neighbours would take 544 MB, so the whole budget fills up and the count is what fits
    // in it, rounded down.
    QCOMPARE(cache.count(), int(256 * MB / PictureCache::costOf(picture(2048, 2048))));
}

void tst_PictureCache::budgetFollowsAvailableMemory_data()
{
    QTest::addColumn<qint64>("usable");
    QTest::addColumn<qint64>("available"); // 0: unknown
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<qint64>("decode"); // what one decode may take of 256 MB asked
    constexpr qint64 MB = 1 << 20;
    // A quarter of the free 8192 MB and an eighth of the usable 16384 MB are both 2048 MB, so the
    // ceiling of 256 MB decides.
    QTest::newRow("plenty: the ceiling") << 16384 * MB << 8192 * MB << 256 * MB << 256 * MB;
    QTest::newRow("a quarter of what is free") << 16384 * MB << 400 * MB << 100 * MB << 200 * MB;
    // A quarter of 40 MB would be 10 MB; the floor lifts it to 32 MB. For a decode, half would be
    // 20 MB, and the floor there is 64 MB.
    QTest::newRow("little free: the floor") << 16384 * MB << 40 * MB << 32 * MB << 64 * MB;
    QTest::newRow("an eighth of a small machine") << 1024 * MB << 900 * MB << 128 * MB << 256 * MB;
    // An eighth of 200 MB is 25 MB, and it wins over the 32 MB floor. The decode limit comes out
    // below half of the free 150 MB, so the usable memory bounds it as well, but here its floor of
    // 64 MB holds.
    QTest::newRow("a tight group, below the floor") << 200 * MB << 150 * MB << 25 * MB << 64 * MB;
    // Zero means unknown, not that no memory is left, so the ceilings apply.
    QTest::newRow("nothing known") << qint64(0) << qint64(0) << 256 * MB << 256 * MB;
}

void tst_PictureCache::budgetFollowsAvailableMemory()
{
    QFETCH(qint64, usable);
    QFETCH(qint64, available);
    QFETCH(qint64, budget);
    QFETCH(qint64, decode);
    QCOMPARE(PictureCache::budgetFor(usable, available), budget);
    QCOMPARE(PictureCache::decodeLimitFor(256 << 20, usable, available), decode);
    // A cache left to the system follows it as it changes.
    PictureCache cache;
    // Starting at 16 GB and then changing the figure shows that the budget is worked out anew when
    // asked for, not fixed when the cache is made.
    qint64 free = 16384ll << 20;
    cache.setUsableMemory([usable] { return usable; });
    cache.setAvailableMemory([&free] { return free; });
    QCOMPARE(cache.budget(), PictureCache::budgetFor(usable, free));
    free = available;
    QCOMPARE(cache.budget(), budget);
    // What it holds itself counts as free: it would be, were it let go.
    if (available > 0) {
        cache.insert(key(1), picture(1024, 1024), QStringLiteral("1"));
        // The reported free memory stays the same after the insert, so the budget grows by the
        // cache's own cost: with 400 MB free and a picture of about 4 MB, a quarter of 404 gives
        // about 101 MB.
        QCOMPARE(cache.budget(), PictureCache::budgetFor(usable, available + cache.cost()));
    }
}

void tst_PictureCache::walkingKeepsWhatAStepNeeds()
{
    const qint64 one = PictureCache::costOf(picture(100));
    // Room for 32; two of them for pictures no step is about to need.
    PictureCache cache(one * 32);
    for (quint64 i = 1; i <= 12; ++i)
        cache.insert(key(i), picture(100), QString::number(i));
    const QStringList after{"13", "14", "15", "16", "17", "18"};
    // Both lists run from the nearest outward. Picture 12, the one being looked at, is in neither
    // and stays as one of the last three shown.
    cache.setNeighbours(after, {"11", "10", "9", "8"});
    for (quint64 i = 13; i <= 18; ++i)
        cache.insert(key(i), picture(100), QString::number(i), PictureCache::Use::Ahead);
    // Decoded ahead for a list the user has left.
    cache.insert(key(40), picture(100), QStringLiteral("40"), PictureCache::Use::Ahead);
    QVERIFY(cache.cost() <= cache.budget());
    // Every neighbour named, and the last three shown, whatever came after them.
    for (quint64 i : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18})
        QVERIFY2(cache.contains(key(i)), qPrintable(QString::number(i)));
    // Of the rest, no more than its share, though the budget had room.
    QVERIFY(cache.contains(key(40)));
    // Pictures 8 to 18 make eleven, and 40 is the twelfth. Pictures 1 to 7 are gone, though the
    // budget would hold 32.
    QCOMPARE(cache.count(), 12);
}

void tst_PictureCache::restLetsGoOfTheRest()
{
    const qint64 one = PictureCache::costOf(picture(100));
    // Room for 128, so whatever disappears here goes because of rest and not for lack of space.
    PictureCache cache(one * 128);
    cache.setRestMs(100);
    for (quint64 i = 1; i <= 8; ++i)
        cache.insert(key(i), picture(100), QString::number(i));
    cache.setNeighbours({"9", "10"}, {"7", "6"});
    for (quint64 i : {9, 10, 20})
        cache.insert(key(i), picture(100), QString::number(i), PictureCache::Use::Ahead);
    QCOMPARE(cache.count(), 11);
    // Stepping back and forth is no rest.
    for (int steps = 0; steps < 3; ++steps) {
        // Three waits of 60 ms add up to more than the 100 ms of rest, so the cache stays awake
        // only if each find starts the count again.
        QTest::qWait(60);
        QVERIFY(cache.find(key(8)));
    }
    QCOMPARE(cache.count(), 11);
    QVERIFY(!cache.isAtRest());
    QTRY_VERIFY_WITH_TIMEOUT(cache.isAtRest(), 2000);
    // The last three shown and the nearest neighbour on each side.
    QList<quint64> held;
    for (quint64 i = 1; i <= 20; ++i)
        if (cache.contains(key(i)))
            held.append(i);
    // The last three shown are 6, 7 and 8, the nearest neighbours 7 and 9. As 7 is in both groups,
    // four remain and not five. Picture 10 is a second neighbour and 20 is none.
    QCOMPARE(held, (QList<quint64>{6, 7, 8, 9}));
    QCOMPARE(cache.cost(), 4 * one);
    // A step back is still instant.
    QVERIFY(cache.find(key(7)));
    QVERIFY(!cache.isAtRest());
    // The find above woke the cache, so it is put to rest directly instead of waiting for the time
    // to pass.
    cache.rest();
    // A prefetch that finishes at rest keeps only a nearest neighbour.
    cache.insert(key(10), picture(100), QStringLiteral("10"), PictureCache::Use::Ahead);
    QVERIFY(!cache.contains(key(10)));
    // New neighbours do not wake the cache: of the two after, 11 is now the nearest and may stay,
    // while 12 is still turned away.
    cache.setNeighbours({"11", "12"}, {"6"});
    cache.insert(key(11), picture(100), QStringLiteral("11"), PictureCache::Use::Ahead);
    cache.insert(key(12), picture(100), QStringLiteral("12"), PictureCache::Use::Ahead);
    QVERIFY(cache.contains(key(11)));
    QVERIFY(!cache.contains(key(12)));
}

void tst_PictureCache::staysWithinBudget()
{
    const qint64 one = PictureCache::costOf(picture(100));
    // The ten spare bytes are too few for a fourth picture, so the count must stop at three.
    PictureCache cache(one * 3 + 10);
    for (quint64 i = 1; i <= 10; ++i) {
        cache.insert(key(i), picture(100));
        QVERIFY(cache.cost() <= cache.budget());
    }
    QCOMPARE(cache.count(), 3);
    QCOMPARE(cache.cost(), one * 3);
    // The newest three are the ones held.
    for (quint64 i = 8; i <= 10; ++i)
        QVERIFY(cache.contains(key(i)));

    // Lowering the budget evicts at once, without waiting for the next insert, and the newest
    // picture is the one that stays.
    cache.setBudget(one);
    QCOMPARE(cache.count(), 1);
    QVERIFY(cache.contains(key(10)));
}

void tst_PictureCache::leastRecentlyUsedGoesFirst()
{
    // Exactly three pictures' worth: a full budget is allowed, and the fourth insert forces one
    // out. Without the find, that would be picture 1.
    PictureCache cache(PictureCache::costOf(picture(100)) * 3);
    for (quint64 i = 1; i <= 3; ++i)
        cache.insert(key(i), picture(100));
    QVERIFY(cache.find(key(1))); // looked at again: now the most recent
    cache.insert(key(4), picture(100));
    QVERIFY(cache.contains(key(1)));
    QVERIFY(!cache.contains(key(2)));
    QVERIFY(cache.contains(key(3)));
    QVERIFY(cache.contains(key(4)));
}

void tst_PictureCache::tooLargeIsNotKept()
{
    PictureCache cache(PictureCache::costOf(picture(100)) * 2);
    cache.insert(key(1), picture(100));
    // Ten times as wide as the first, so it exceeds the whole budget by itself. It must be refused
    // before room is made, or picture 1 would be lost for nothing.
    cache.insert(key(2), picture(1000));
    QVERIFY(!cache.contains(key(2)));
    QVERIFY(cache.contains(key(1))); // nothing was dropped for it
}

void tst_PictureCache::keyedBySizeAndPage()
{
    PictureCache cache;
    cache.insert(key(1, {800, 600}, 0), picture(80));
    // Same file, but another box or page means another decoded image, so an answer from the stored
    // one would show the wrong size or page.
    QVERIFY(!cache.find(key(1, {1024, 768}, 0)));
    QVERIFY(!cache.find(key(1, {800, 600}, 1)));
    QCOMPARE(cache.find(key(1, {800, 600}, 0))->image.width(), 80);
}

void tst_PictureCache::onlyPicturesAreKept()
{
    PictureCache cache;
    cache.insert(key(1), DecodedPicture::failed(PictureFailure::Corrupt));
    DecodedPicture page;
    page.kind = DecodedPicture::Page;
    cache.insert(key(2), page);
    // This one has the kind and the image of a still picture, so the cache must tell it apart by
    // its animation fields.
    DecodedPicture moving = picture(10);
    moving.animationSession = 3;
    moving.frameDelay = 40;
    cache.insert(key(3), moving);
    QCOMPARE(cache.count(), 0);
}

void tst_PictureCache::changedFileIsAnotherVersion_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rewritten, same size") << "rewrite";
    QTest::newRow("grown") << "grow";
    QTest::newRow("touched") << "touch";
    QTest::newRow("replaced by rename") << "replace";
}

void tst_PictureCache::changedFileIsAnotherVersion()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.png");
    write(path, "first version");
    const auto before = FileIdentityOf(path);
    QVERIFY(before);
    PictureCache cache;
    cache.insert({*before, {800, 600}, 0}, picture(10));
    // Reading the identity again of an untouched file must give an equal one, or the misses below
    // would prove nothing.
    QVERIFY(cache.find({*FileIdentityOf(path), {800, 600}, 0}));

    if (change == "rewrite") {
        // Both texts are 13 bytes long and the inode stays, so the size cannot give the change
        // away; the file's times must.
        write(path, "other version");
    } else if (change == "grow") {
        write(path, "first version, longer");
    } else if (change == "touch") {
        // UTIME_OMIT leaves the access time alone. The new modification time lies far in the past,
        // so versions must be compared for difference, not for being newer.
        struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    } else {
        // The content and length are the same, but the name now leads to another file with its own
        // inode.
        write(dir.filePath("b.png"), "first version");
        QVERIFY(::rename(QFile::encodeName(dir.filePath("b.png")).constData(),
                         QFile::encodeName(path).constData()) == 0);
    }
    const auto after = FileIdentityOf(path);
    QVERIFY(after);
    QVERIFY(!(*after == *before));
    QVERIFY(!cache.find({*after, {800, 600}, 0}));

    QVERIFY(!FileIdentityOf(dir.filePath("missing.png")));
    QVERIFY(!FileIdentityOf(dir.path())); // a directory is no picture file
}

void tst_PictureCache::newVersionDropsOld()
{
    PictureCache cache;
    PictureKey old = key(7);
    cache.insert(old, picture(100));
    cache.insert(key(8), picture(100));
    PictureKey fresh = old;
    // A single nanosecond makes another version. The box changes too, which shows that old entries
    // are found by their file and not by the whole key.
    fresh.file.modifiedNs += 1;
    fresh.box = QSize(1024, 768);
    cache.insert(fresh, picture(50));
    QVERIFY(!cache.contains(old));
    QVERIFY(cache.contains(fresh));
    QVERIFY(cache.contains(key(8)));
    // The default budget is not what pushes the old one out, and its cost must be taken off the
    // total: what remains is picture 8 and the new version.
    QCOMPARE(cache.cost(), PictureCache::costOf(picture(100)) + PictureCache::costOf(picture(50)));
}

void tst_PictureCache::prefetchChoice_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("fit"); // pictures that fit half the budget
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("standing") << 0 << 10 << QStringList{"a1", "b1"};
    // The nearest on each side come first, the one ahead leading, and then the rest in the
    // direction of travel.
    QTest::newRow("down") << 1 << 10 << QStringList{"a1", "b1", "a2", "a3", "a4"};
    QTest::newRow("up") << -1 << 10 << QStringList{"b1", "a1", "b2"};
    // Three fit, so the list is cut after a2; the neighbour behind still comes before the second
    // one ahead.
    QTest::newRow("down, small budget") << 1 << 3 << QStringList{"a1", "b1", "a2"};
    QTest::newRow("no room") << 1 << 0 << QStringList{};
}

void tst_PictureCache::prefetchChoice()
{
    QFETCH(int, direction);
    QFETCH(int, fit);
    QFETCH(QStringList, expected);
    const qint64 picture = 1000;
    // Half the budget is what prefetching may fill. For a fit of 3 the budget is 6001, and half of
    // it holds three pictures of 1000. For a fit of 0 it is 1, too little for any picture yet not
    // zero.
    QCOMPARE(PictureNavigator::choosePrefetch({"a1", "a2", "a3", "a4"}, {"b1", "b2"}, direction,
                                              picture, 2 * qint64(fit) * picture + 1),
             expected);
}

QUILLOM_TEST_MAIN(tst_PictureCache)
#include "tst_picturecache.moc"
