#include "service/json_util.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestJsonUtil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayText_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string without quotes") << u"\"Urlaub ö\""_s << u"Urlaub ö"_s;
        QTest::newRow("whole number") << u"1234"_s << u"1234"_s;
        QTest::newRow("negative") << u"-7"_s << u"-7"_s;
        QTest::newRow("large unsigned") << u"18446744073709551615"_s << u"18446744073709551615"_s;
        QTest::newRow("fraction") << u"12.5"_s << u"12.5"_s;
        QTest::newRow("float keeps .0") << u"100.0"_s << u"100.0"_s;
        QTest::newRow("shortest round trip") << u"0.1"_s << u"0.1"_s;
        QTest::newRow("third") << u"0.3333333333333333"_s << u"0.3333333333333333"_s;
        QTest::newRow("no exponent") << u"1e20"_s << u"100000000000000000000.0"_s;
        QTest::newRow("tiny") << u"1.5e-7"_s << u"0.00000015"_s;
        QTest::newRow("true") << u"true"_s << u"True"_s;
        QTest::newRow("false") << u"false"_s << u"False"_s;
        QTest::newRow("null") << u"null"_s << u"None"_s;
    }

    void displayText() {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(display_text(Json::parse(json.toStdString())), expected);
    }

    void emptiness_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("empty");
        QTest::newRow("null") << u"null"_s << true;
        QTest::newRow("false") << u"false"_s << true;
        QTest::newRow("0") << u"0"_s << true;
        QTest::newRow("0.0") << u"0.0"_s << true;
        QTest::newRow("empty string") << u"\"\""_s << true;
        QTest::newRow("empty array") << u"[]"_s << true;
        QTest::newRow("empty object") << u"{}"_s << true;
        QTest::newRow("true") << u"true"_s << false;
        QTest::newRow("-1") << u"-1"_s << false;
        QTest::newRow("0.5") << u"0.5"_s << false;
        QTest::newRow("blank string") << u"\" \""_s << false;
        QTest::newRow("string 0") << u"\"0\""_s << false;
        QTest::newRow("array of null") << u"[null]"_s << false;
        QTest::newRow("object") << u"{\"a\":0}"_s << false;
    }

    void emptiness() {
        QFETCH(QString, json);
        QFETCH(bool, empty);
        QCOMPARE(is_empty(Json::parse(json.toStdString())), empty);
    }

    void prettyJsonKeepsOrderAndNonAscii() {
        const Json reply = Json::parse(
            R"({"success":false,"error":"Ordner ungültig","a":{},"b":[],"c":[1,{"z":null}]})");
        QCOMPARE(QString::fromStdString(pretty_json(reply)), uR"({
  "success": false,
  "error": "Ordner ungültig",
  "a": {},
  "b": [],
  "c": [
    1,
    {
      "z": null
    }
  ]
})"_s);
    }

    void folderIdEquality_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same number") << u"7"_s << u"7"_s << true;
        QTest::newRow("int and float") << u"7"_s << u"7.0"_s << true;
        QTest::newRow("unsigned and signed") << u"7"_s << u"-7"_s << false;
        QTest::newRow("number and digit string") << u"7"_s << u"\"7\""_s << false;
        QTest::newRow("strings") << u"\"a\""_s << u"\"a\""_s << true;
        QTest::newRow("null and 0") << u"null"_s << u"0"_s << false;
        QTest::newRow("true and 1") << u"true"_s << u"1"_s << false;
    }

    void folderIdEquality() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(folder_ids_equal(Json::parse(a.toStdString()), Json::parse(b.toStdString())),
                 equal);
    }

    void memberFallbacksAndTypeErrors() {
        const Json reply = Json::parse(R"({"user":null,"folders":"x","stats":{"images":3}})");
        QVERIFY(object_member(reply, "api_key") == Json::object());
        QVERIFY(array_member(reply, "images") == Json::array());
        QVERIFY(member(reply, "missing").is_null());
        QVERIFY(object_member(reply, "stats")["images"] == 3);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, object_member(reply, "user"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, array_member(reply, "folders"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, member(Json::array(), "user"));
        try {
            array_member(reply, "folders");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     u"Unerwartete Antwort des Servers: \"folders\" ist keine Liste."_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonUtil)
#include "test_json_util.moc"
