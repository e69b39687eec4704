/*
 * Checks two functions with tables of inputs and expected results. The first turns an image's JSON
 * record into four texts for sharing its link: plain, BBCode, HTML and Markdown. The second
 * decides from a path alone whether its suffix is accepted. Qt Test fills a table from each slot
 * ending in _data, then runs the slot of the same name once per row, so the column names in QFETCH
 * must match those in addColumn. The paths are only strings here; no file is created for them.
 */
#include "upload/image_formats.h"
#include "upload/share_links.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestShareLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The images are raw strings, so an escape such as \" or \n in them is resolved by the JSON
    // parser; in the expected texts the C++ compiler resolves it. The four texts stand in the
    // order in which shareTexts() lists the fields.
    void shareTexts_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("original name")
            << uR"({"full_url":"https://i.korvelo.de/a.webp","original_name":"Foto.JPG","filename":"a.webp"})"_s
            << QStringList{u"https://i.korvelo.de/a.webp"_s,
                           u"[img]https://i.korvelo.de/a.webp[/img]"_s,
                           u"<img src=\"https://i.korvelo.de/a.webp\" alt=\"Foto.JPG\">"_s,
                           u"![Foto.JPG](https://i.korvelo.de/a.webp)"_s};
        QTest::newRow("filename when original name is empty")
            << uR"({"full_url":"http://u/","original_name":"","filename":"a.webp"})"_s
            << QStringList{u"http://u/"_s, u"[img]http://u/[/img]"_s,
                           u"<img src=\"http://u/\" alt=\"a.webp\">"_s, u"![a.webp](http://u/)"_s};
        // A null name counts as missing, like an empty one; with no filename either, the fixed
        // bild.webp steps in.
        QTest::newRow("neither name") << uR"({"full_url":"http://u/","original_name":null})"_s
                                      << QStringList{u"http://u/"_s, u"[img]http://u/[/img]"_s,
                                                     u"<img src=\"http://u/\" alt=\"bild.webp\">"_s,
                                                     u"![bild.webp](http://u/)"_s};
        QTest::newRow("quotes cannot break out of the HTML attribute")
            << uR"({"full_url":"https://x/a.webp?a=1&b=2","original_name":"\"><script>.png"})"_s
            << QStringList{
                   u"https://x/a.webp?a=1&b=2"_s, u"[img]https://x/a.webp?a=1&b=2[/img]"_s,
                   u"<img src=\"https://x/a.webp?a=1&amp;b=2\" alt=\"&quot;&gt;&lt;script&gt;.png\">"_s,
                   u"![\"\\>\\<script\\>.png](https://x/a.webp?a=1&b=2)"_s};
        // Each text has its own escaping. The direct link stays as received, and HTML replaces
        // only what matters inside double quotes or as a tag, so the apostrophe stays. BBCode and
        // Markdown percent-encode the link: "[/img]" becomes "%5B/img%5D", which no longer closes
        // the tag.
        QTest::newRow("link cannot end BBCode or Markdown")
            << uR"({"full_url":"https://x/a[/img]b](c) d\"e'f<g>`h\\i.webp","original_name":"a](b)[c]\\`<d>"})"_s
            << QStringList{
                   u"https://x/a[/img]b](c) d\"e'f<g>`h\\i.webp"_s,
                   u"[img]https://x/a%5B/img%5Db%5D%28c%29%20d%22e%27f%3Cg%3E%60h%5Ci.webp[/img]"_s,
                   u"<img src=\"https://x/a[/img]b](c) d&quot;e'f&lt;g&gt;`h\\i.webp\" "
                   u"alt=\"a](b)[c]\\`&lt;d&gt;\">"_s,
                   u"![a\\](b)\\[c\\]\\\\\\`\\<d\\>]"
                   u"(https://x/a%5B/img%5Db%5D%28c%29%20d%22e%27f%3Cg%3E%60h%5Ci.webp)"_s};
        // Each line feed becomes one blank, so two give "a  b"; an empty line would end the
        // Markdown paragraph in the middle of the image.
        QTest::newRow("name on one line in Markdown")
            << uR"({"full_url":"https://x/a.webp","original_name":"a\n\nb"})"_s
            << QStringList{u"https://x/a.webp"_s, u"[img]https://x/a.webp[/img]"_s,
                           u"<img src=\"https://x/a.webp\" alt=\"a\n\nb\">"_s,
                           u"![a  b](https://x/a.webp)"_s};
        // Only the brackets in the path are encoded; the host needs its own to remain an IPv6
        // address.
        QTest::newRow("brackets of an IPv6 host stay")
            << uR"({"full_url":"http://[::1]:8080/a[1].webp","original_name":"a"})"_s
            << QStringList{u"http://[::1]:8080/a[1].webp"_s,
                           u"[img]http://[::1]:8080/a%5B1%5D.webp[/img]"_s,
                           u"<img src=\"http://[::1]:8080/a[1].webp\" alt=\"a\">"_s,
                           u"![a](http://[::1]:8080/a%5B1%5D.webp)"_s};
        QTest::newRow("scheme in capitals is a web link")
            << uR"({"full_url":"HTTPS://X/a.webp","original_name":"a"})"_s
            << QStringList{u"HTTPS://X/a.webp"_s, u"[img]HTTPS://X/a.webp[/img]"_s,
                           u"<img src=\"HTTPS://X/a.webp\" alt=\"a\">"_s,
                           u"![a](HTTPS://X/a.webp)"_s};
        QTest::newRow("no full_url: nothing that looks like a link")
            << uR"({"original_name":"Foto.jpg"})"_s << QStringList{u""_s, u""_s, u""_s, u""_s};
        QTest::newRow("empty full_url")
            << uR"({"full_url":""})"_s << QStringList{u""_s, u""_s, u""_s, u""_s};
        const QStringList none{u""_s, u""_s, u""_s, u""_s};
        // The web address further on must not help: the scheme at the start decides.
        QTest::newRow("javascript link")
            << uR"({"full_url":"javascript:alert(1)//https://x/a.webp"})"_s << none;
        QTest::newRow("data link") << uR"({"full_url":"data:text/html,<b>x</b>"})"_s << none;
        QTest::newRow("other scheme") << uR"({"full_url":"ftp://x/a.webp"})"_s << none;
        QTest::newRow("no scheme") << uR"({"full_url":"x/a.webp"})"_s << none;
        QTest::newRow("no host") << uR"({"full_url":"https:///a.webp"})"_s << none;
        QTest::newRow("blank before the scheme")
            << uR"({"full_url":" https://x/a.webp"})"_s << none;
        // Refused as a whole, whereas a blank inside a link is merely encoded.
        QTest::newRow("line feed inside")
            << uR"({"full_url":"https://x/a.webp\n[url]y[/url]"})"_s << none;
        // A value of the wrong type must neither throw nor turn into the text "5".
        QTest::newRow("number") << uR"({"full_url":5})"_s << none;
    }

    void shareTexts() {
        QFETCH(QString, image);
        QFETCH(QStringList, texts);
        const ShareLinks links =
            share_links(ImageRecord::from_json(Json::parse(image.toStdString())));
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE((QStringList{links.direct, links.bbcode, links.html, links.markdown}), texts);
    }

    void supportedSuffixes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("upper case JPG") << u"/home/u/Foto.JPG"_s << true;
        QTest::newRow("jpeg") << u"a.jpeg"_s << true;
        QTest::newRow("png") << u"a.b.png"_s << true;
        QTest::newRow("bmp") << u"x.Bmp"_s << true;
        QTest::newRow("webp") << u"x.webp"_s << true;
        QTest::newRow("gif") << u"Bild.gif"_s << false;
        QTest::newRow("no suffix") << u"/tmp/Bild"_s << false;
        // The last dot of the path belongs to the folder, so the suffix must come from the file
        // name alone.
        QTest::newRow("dot in directory only") << u"/tmp/ordner.jpg/Bild"_s << false;
        // The leading dot marks a hidden file and starts no suffix.
        QTest::newRow("hidden file named like a suffix") << u"/tmp/.png"_s << false;
        QTest::newRow("trailing dot") << u"/tmp/Bild.png."_s << false;
        QTest::newRow("tiff") << u"scan.tiff"_s << false;
    }

    void supportedSuffixes() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        QCOMPARE(has_supported_suffix(path), accepted);
    }
};

QTEST_GUILESS_MAIN(TestShareLinks)
#include "test_share_links.moc"
