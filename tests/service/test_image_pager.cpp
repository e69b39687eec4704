/*
 * Drives ImagePager by hand through the cycle its callers follow: start() chooses a folder, next()
 * hands out the request for one page, and take() or fail() settles that request before next()
 * gives another. ServedFolder plays the service in memory, so no network is involved and the
 * offsets asked for can be compared with a list worked out beforehand. Its images carry
 * consecutive ids, which makes a gap, a repetition or a wrong order visible in what take()
 * returns. The tests go from plain listing to late and failed answers, relisting after a refresh,
 * and pages that overlap.
 */
#include "service/image_pager.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

ImageRecord image(int id) {
    return ImageRecord::from_json(
        {{"id", id}, {"full_url", "https://i.korvelo.de/" + std::to_string(id)}});
}

// A folder of the images with ids 1 ... size, newest first as the service lists them.
struct ServedFolder {
    int size = 0;
    // Whether its replies give "pagination"."total".
    bool tells_total = true;

    // The loop stops at the folder's end or at the page's, whichever comes first, so an offset at
    // or past size gives an empty page. With size 26, page(25) holds just id 26 and page(50) holds
    // nothing. A total that is not told stays as ImagePage initialises it.
    ImagePage page(int offset, int limit = ImagePager::PAGE_SIZE) const {
        ImagePage page;
        for (int id = offset + 1; id <= size && id <= offset + limit; ++id)
            page.images.push_back(image(id));
        // The count is that of the images sent, not the limit asked for; the two differ on a short
        // last page.
        page.count = page.images.size();
        if (tells_total)
            page.total = size;
        return page;
    }
};

// Only for records with a numeric id: get<int>() throws on anything else, so tests with images
// lacking an id look at the records directly.
QList<int> ids_of(const std::vector<ImageRecord>& images) {
    QList<int> ids;
    for (const ImageRecord& record : images)
        ids << record.id.get<int>();
    return ids;
}

// one_to(0) is the empty list, which is what an empty folder must list.
QList<int> one_to(int last) {
    QList<int> ids;
    for (int id = 1; id <= last; ++id)
        ids << id;
    return ids;
}

} // namespace

// Which page of a folder the images list asks for next: in order, each once, up to the end and
// not past it where the service says where that is, and only for the folder chosen last.
class TestImagePager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row names the offsets of all requests expected. Without a total, only a page shorter
    // than 25 shows the end: 24 images need one request, while 25 need a second one at offset 25
    // that comes back empty. With a total of 25 that second request must not happen. For 140
    // images the page at 125 brings the last 15, so both kinds of reply end there.
    void pagesFollowInOrderUpToTheEnd_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("tells_total");
        QTest::addColumn<QList<int>>("offsets");
        QTest::newRow("empty") << 0 << true << QList<int>{0};
        QTest::newRow("empty, no total") << 0 << false << QList<int>{0};
        QTest::newRow("less than a page") << 24 << false << QList<int>{0};
        QTest::newRow("exactly a page") << 25 << true << QList<int>{0};
        QTest::newRow("exactly a page, no total: one more that brings none")
            << 25 << false << QList<int>{0, 25};
        QTest::newRow("exactly two pages") << 50 << true << QList<int>{0, 25};
        QTest::newRow("exactly two pages, no total") << 50 << false << QList<int>{0, 25, 50};
        QTest::newRow("a page and one") << 26 << true << QList<int>{0, 25};
        QTest::newRow("140") << 140 << true << QList<int>{0, 25, 50, 75, 100, 125};
        QTest::newRow("140, no total") << 140 << false << QList<int>{0, 25, 50, 75, 100, 125};
    }

    // Plays the whole cycle until next() gives no request. The offsets asked and the ids listed
    // are collected separately, because a pager could ask correctly and still lose or repeat
    // images.
    void pagesFollowInOrderUpToTheEnd() {
        QFETCH(int, size);
        QFETCH(bool, tells_total);
        QFETCH(QList<int>, offsets);
        const ServedFolder folder{size, tells_total};
        ImagePager pager;
        pager.start(7);
        QList<int> asked;
        QList<int> listed;
        while (const auto request = pager.next()) {
            QVERIFY(pager.loading());
            // One page at a time: nothing more while this one is on its way.
            QVERIFY(!pager.next());
            QVERIFY(request->folder_id == Json(7));
            asked << request->offset;
            listed << ids_of(pager.take(*request, folder.page(request->offset)));
            QVERIFY(!pager.refilling());
            // Keeps a pager that never finds the end from looping for good; the longest row needs
            // six requests.
            QVERIFY(asked.size() <= 10);
        }
        QCOMPARE(asked, offsets);
        QCOMPARE(listed, one_to(size));
        QVERIFY(!pager.more());
        QVERIFY(!pager.loading());
        // The division rounds up: 0 images give 24 / 25 = 0 pages, 25 give 49 / 25 = 1 and 26 give
        // 50 / 25 = 2. The empty page asked for when 25 images come without a total is therefore
        // not counted as listed.
        QCOMPARE(pager.pages_listed(), (size + ImagePager::PAGE_SIZE - 1) / ImagePager::PAGE_SIZE);
    }

    // Folder 8 is chosen while the second page of folder 7 is still awaited. Both ways of settling
    // that old request, take() and fail(), must then leave the new listing as it is.
    void answersForAFolderChosenBeforeAreDropped() {
        const ServedFolder folder{100, true};
        ImagePager pager;
        pager.start(7);
        const auto first = pager.next();
        QVERIFY(first);
        QVERIFY(pager.take(*first, folder.page(0)).size() == 25);
        const auto second_of_seven = pager.next();
        QVERIFY(second_of_seven);

        pager.start(8);
        const auto first_of_eight = pager.next();
        QVERIFY(first_of_eight);
        QCOMPARE(first_of_eight->offset, 0);
        QVERIFY(first_of_eight->folder_id == Json(8));
        // The generation sets the requests of one start() apart from those of another, even where
        // folder and offset would be the same, as after a refresh.
        QVERIFY(first_of_eight->generation != second_of_seven->generation);
        QVERIFY(!pager.awaited(*second_of_seven));
        QVERIFY(pager.take(*second_of_seven, folder.page(25)).empty());
        pager.fail(*second_of_seven);
        // The folder chosen last is still on its way, untouched by the answers before it.
        QVERIFY(pager.awaited(*first_of_eight));
        // The request for folder 8 is still open. Had the late answer or failure settled it,
        // next() would give another request here.
        QVERIFY(!pager.next());
        QCOMPARE(ids_of(pager.take(*first_of_eight, folder.page(0))), one_to(25));
        // An answer that came twice counts once.
        QVERIFY(pager.take(*first_of_eight, folder.page(0)).empty());
        // The second delivery of the first page must not move the offset on: it is 25 here, not
        // 50.
        QCOMPARE(pager.next()->offset, 25);
    }

    // Sixty images make pages at 0, 25 and 50. The middle one fails once, and the list must
    // neither skip it nor end there.
    void failedPageIsAskedForAgain() {
        const ServedFolder folder{60, true};
        ImagePager pager;
        pager.start(7);
        auto request = pager.next();
        pager.take(*request, folder.page(0));
        request = pager.next();
        QCOMPARE(request->offset, 25);

        pager.fail(*request);

        // A failure frees the pager for another request but keeps more() true, since a page is
        // already listed and the rest can still be fetched.
        QVERIFY(!pager.loading());
        QVERIFY(pager.more());
        request = pager.next();
        QCOMPARE(request->offset, 25);
        QCOMPARE(ids_of(pager.take(*request, folder.page(25))).size(), 25);
        QCOMPARE(pager.next()->offset, 50);
    }

    // Unlike a failure further down, one on the first page leaves nothing listed to go on from, so
    // next() does not repeat the request by itself.
    void failedFirstPageEndsTheList() {
        ImagePager pager;
        pager.start(7);
        const auto request = pager.next();
        pager.fail(*request);
        QVERIFY(!pager.more());
        QVERIFY(!pager.next());
        QCOMPARE(pager.pages_listed(), 0);
    }

    // start() takes the number of pages to list again. Thirty images end after the page at 25,
    // although three pages were wanted; a failure at 50 ends the refill with the fourth page never
    // asked for. Zero pages still means one request.
    void refreshListsAsManyPagesAsBefore_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("failing_offset"); // -1: none fails
        QTest::addColumn<QList<int>>("offsets"); // asked for without the user
        QTest::newRow("one page") << 1 << 140 << -1 << QList<int>{0};
        QTest::newRow("three pages") << 3 << 140 << -1 << QList<int>{0, 25, 50};
        QTest::newRow("fewer images now") << 3 << 30 << -1 << QList<int>{0, 25};
        QTest::newRow("none left") << 3 << 0 << -1 << QList<int>{0};
        QTest::newRow("a page fails") << 4 << 140 << 50 << QList<int>{0, 25, 50};
        QTest::newRow("no page asked") << 0 << 140 << -1 << QList<int>{0};
    }

    // refilling() is asked after each answer and decides whether the next page is fetched without
    // the user. Afterwards next() must continue seamlessly: at 75 once the pages up to 50 are
    // listed, at 50 again if that page failed, and not at all where the folder's end was reached.
    void refreshListsAsManyPagesAsBefore() {
        QFETCH(int, pages);
        QFETCH(int, size);
        QFETCH(int, failing_offset);
        QFETCH(QList<int>, offsets);
        const ServedFolder folder{size, true};
        ImagePager pager;
        pager.start(7, pages);
        QList<int> asked;
        auto request = pager.next();
        for (;;) {
            asked << request->offset;
            if (request->offset == failing_offset)
                pager.fail(*request);
            else
                pager.take(*request, folder.page(request->offset));
            if (!pager.refilling())
                break;
            request = pager.next();
        }
        QCOMPARE(asked, offsets);
        // The user goes on from there: a failed page first.
        if (const auto then = pager.next())
            QCOMPARE(then->offset, failing_offset >= 0 ? failing_offset : asked.last() + 25);
    }

    // pages_to_relist() is the number a further refresh should pass to start(). During a refill it
    // is the number wanted, not the number listed so far: 4 with one page listed. Otherwise a
    // refresh that interrupts another would shorten the list.
    void refreshStartingDuringARefreshListsAsManyPagesAsThatOne() {
        const ServedFolder folder{140, true};
        ImagePager pager;
        pager.start(7);
        // With nothing listed yet, a refresh still has the first page to fetch.
        QCOMPARE(pager.pages_to_relist(), 1);
        pager.start(7, 4);
        auto request = pager.next();
        pager.take(*request, folder.page(request->offset));
        QCOMPARE(pager.pages_listed(), 1);
        QCOMPARE(pager.pages_to_relist(), 4);
        while (pager.refilling()) {
            request = pager.next();
            pager.take(*request, folder.page(request->offset));
        }
        // The user goes on by two pages.
        for (int page = 0; page < 2; ++page) {
            request = pager.next();
            pager.take(*request, folder.page(request->offset));
        }
        // Four pages refilled and two more by the user make six, which is all that 140 images
        // have.
        QCOMPARE(pager.pages_to_relist(), 6);
        // A refresh whose third page fails lists two the next time.
        pager.start(7, 6);
        for (int page = 0; page < 2; ++page) {
            request = pager.next();
            pager.take(*request, folder.page(request->offset));
        }
        // Once the refill has failed it wants no more pages, so the number drops from six to the
        // two really listed.
        pager.fail(*pager.next());
        QCOMPARE(pager.pages_to_relist(), 2);
    }

    // Both pages are built by hand and give no total, so the full first page leads to a second
    // one, and the four images of that one mark the end.
    void imageRepeatedAtAPageBorderIsListedOnce() {
        ImagePager pager;
        pager.start(7);
        auto request = pager.next();
        ImagePage first;
        for (int id = 1; id <= 25; ++id)
            first.images.push_back(image(id));
        QCOMPARE(pager.take(*request, first).size(), std::size_t(25));
        // An image added meanwhile pushed the 25th to the second page; one without an id is
        // never taken for another.
        request = pager.next();
        ImagePage second;
        second.images = {image(25), image(26),
                         ImageRecord::from_json({{"full_url", "https://i.korvelo.de/a"}}),
                         ImageRecord::from_json({{"full_url", "https://i.korvelo.de/b"}})};
        const std::vector<ImageRecord> listed = pager.take(*request, second);
        QCOMPARE(listed.size(), std::size_t(3));
        // The image with id 25 was left out, so the new one with id 26 comes first, followed by
        // the two without an id.
        QVERIFY(listed[0].id == Json(26));
        QVERIFY(!pager.more());
    }

    // Repetitions are sought only among the images of earlier pages, not within the reply at hand.
    void idRepeatedWithinOneReplyIsListedEachTime() {
        ImagePager pager;
        pager.start(7);
        auto request = pager.next();
        ImagePage first;
        first.images = {image(101), image(101), image(102)};
        QCOMPARE(ids_of(pager.take(*request, first)), QList<int>({101, 101, 102}));
        // A full first page, so that a second follows: there only what the first listed is left
        // out, and a repetition within the second page is listed again.
        pager.start(7);
        request = pager.next();
        first.images.clear();
        for (int id = 1; id <= 24; ++id)
            first.images.push_back(image(id));
        // Ids 1 to 24 and a second 24 make 25 entries. The page counts as full by its entries, not
        // by its 24 different ids.
        first.images.push_back(image(24));
        QCOMPARE(pager.take(*request, first).size(), std::size_t(25));
        request = pager.next();
        ImagePage second;
        // 24 and 1 were on the first page and are left out, while 30 was not and so appears both
        // times.
        second.images = {image(24), image(30), image(30), image(1), image(31)};
        QCOMPARE(ids_of(pager.take(*request, second)), QList<int>({30, 30, 31}));
    }

    // The next offset follows from the number of images received, not from PAGE_SIZE. After 30
    // images it is 30; asking at 25 would fetch ids 26 to 30 again.
    void serviceThatSendsMoreThanAskedSkipsNothing() {
        const ServedFolder folder{100, false};
        ImagePager pager;
        pager.start(7);
        auto request = pager.next();
        QCOMPARE(pager.take(*request, folder.page(0, 30)).size(), std::size_t(30));
        QCOMPARE(pager.next()->offset, 30);
    }

    // Folders are given as JSON text, so that one column can hold numbers, strings and null.
    void listsComparesFoldersAsJsonValues_data() {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("same");
        QTest::newRow("same number") << u"7"_s << u"7"_s << true;
        QTest::newRow("7 and 7.0") << u"7"_s << u"7.0"_s << true;
        QTest::newRow("number and string") << u"7"_s << u"\"7\""_s << false;
        QTest::newRow("other folder") << u"7"_s << u"8"_s << false;
        QTest::newRow("no folder") << u"null"_s << u"null"_s << true;
    }

    void listsComparesFoldersAsJsonValues() {
        QFETCH(QString, listed);
        QFETCH(QString, asked);
        QFETCH(bool, same);
        ImagePager pager;
        // Before start() no folder is listed, not even null. The row "no folder" relies on this
        // difference between nothing started and a listing started with null.
        QVERIFY(!pager.lists(Json::parse(asked.toStdString())));
        pager.start(Json::parse(listed.toStdString()));
        QCOMPARE(pager.lists(Json::parse(asked.toStdString())), same);
    }
};

QTEST_GUILESS_MAIN(TestImagePager)
#include "test_image_pager.moc"
