/*
 * Pins down the JSON helpers that turn service replies into texts for the user and guard the
 * reading of untrusted input. The tests are table-driven: each x_data() slot fills the rows for
 * the slot x(), mostly with JSON as text that the test parses before calling the helper. Expected
 * texts are compared in full, German messages included, so a change of wording shows up here. The
 * helpers keep no state between calls, and the tests can run in any order.
 */
#include "service/json_util.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestJsonUtil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A string is shown without quotes, and true, false and null become True, False and None. A
    // floating-point number keeps its fraction and is written without an exponent: 1e20 becomes
    // 100000000000000000000.0 and 1.5e-7 becomes 0.00000015.
    void displayText_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string without quotes") << u"\"Urlaub ö\""_s << u"Urlaub ö"_s;
        QTest::newRow("whole number") << u"1234"_s << u"1234"_s;
        QTest::newRow("negative") << u"-7"_s << u"-7"_s;
        // This is the largest unsigned 64-bit number; taken as signed or as a double it would come
        // out as a different one.
        QTest::newRow("large unsigned") << u"18446744073709551615"_s << u"18446744073709551615"_s;
        QTest::newRow("fraction") << u"12.5"_s << u"12.5"_s;
        QTest::newRow("float keeps .0") << u"100.0"_s << u"100.0"_s;
        QTest::newRow("shortest round trip") << u"0.1"_s << u"0.1"_s;
        // The digits must be just enough to read the same double back, so neither a rounded 0.333
        // nor further digits will do.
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

    // Null, false, zero and values without content count as empty. The kind of value matters: the
    // number 0 is empty, the string "0" is not, and a blank is content.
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
        // A container is judged by whether it has elements, not by what they are: null is empty by
        // itself, but an array holding it is not.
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

    // The library's own dump(2) serves as the reference, so pretty_json() has to agree with it on
    // indentation and escaping as long as its limit is not reached.
    void prettyJsonWritesWhatTheReaderWrites_data() {
        QTest::addColumn<QString>("json");
        // Holds one value of each scalar kind, and a string whose control character, line feed,
        // quote and backslash must all be escaped. Numbers follow dump() here, which writes 1e20
        // with an exponent where display_text() does not.
        QTest::newRow("scalars") << u"[1,-2,3.5,1e20,true,false,null,\"ä\\u0001\\n\\\"\\\\\"]"_s;
        QTest::newRow("nested and empty")
            << uR"({"a":{"b":[[],{},[{"c":[1]}]]},"":"","d":{"e":{}}})"_s;
        QTest::newRow("top-level scalar") << uR"("nur Text")"_s;
        QTest::newRow("empty object") << uR"({})"_s;
    }

    void prettyJsonWritesWhatTheReaderWrites() {
        QFETCH(QString, json);
        const Json value = Json::parse(json.toStdString());
        QCOMPARE(QString::fromStdString(pretty_json(value)), QString::fromStdString(value.dump(2)));
    }

    void prettyJsonIsCutAtItsLimit_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("pretty");
        // The limit counts bytes of the output. This text has twelve, line feeds and indentation
        // included, so it passes at 12; at 11 the closing bracket falls away and the note about
        // the cut is appended.
        QTest::newRow("fits exactly") << 12 << u"[1,2]"_s << u"[\n  1,\n  2\n]"_s;
        QTest::newRow("one byte over") << 11 << u"[1,2]"_s << u"[\n  1,\n  2\n\n… (gekürzt)"_s;
        // Ten bytes go to the brace, line feed, indentation, name and opening quote, which leaves
        // room for two of the twenty letters. A cut string gets no closing quote.
        QTest::newRow("inside a long string")
            << 12 << uR"({"a":"xxxxxxxxxxxxxxxxxxxx"})"_s << u"{\n  \"a\": \"xx\n… (gekürzt)"_s;
        QTest::newRow("never inside a character")
            << 13 << uR"({"a":"xäää"})"_s << u"{\n  \"a\": \"xä\n… (gekürzt)"_s;
    }

    void prettyJsonIsCutAtItsLimit() {
        QFETCH(int, limit);
        QFETCH(QString, json);
        QFETCH(QString, pretty);
        QCOMPARE(QString::fromStdString(pretty_json(Json::parse(json.toStdString()), limit)),
                 pretty);
    }

    // The names and the final string come to about 10 million bytes each, while the result must
    // stay near PRETTY_JSON_LIMIT.
    void prettyJsonOfAHugeValueStaysSmall() {
        Json huge = Json::array();
        for (int i = 0; i < 100'000; ++i)
            huge.push_back({{"name", std::string(100, 'n')}});
        huge.push_back(std::string(10'000'000, 's'));
        const std::string pretty = pretty_json(huge);
        // The note is added after the cut and so goes beyond the limit: it takes 15 bytes in
        // UTF-8, within the 20 allowed here.
        QVERIFY(pretty.size() <= PRETTY_JSON_LIMIT + 20);
        QVERIFY(pretty.ends_with("\n… (gekürzt)"));
        QVERIFY(pretty.starts_with("[\n  {\n    \"name\": \"nnn"));
    }

    // Rows come in pairs around each limit: the last text accepted and the first one refused. An
    // empty fault means that the text must be accepted.
    void parseJsonKeepsWithinItsLimits_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("fault"); // empty: accepted
        const QString deep = u"Der JSON-Text ist zu tief verschachtelt (mehr als 64 Ebenen)."_s;
        // Builds the brackets nested into each other: nest(2, '[', ']') is "[[]]".
        const auto nest = [](int depth, char open, char close) {
            return QByteArray(depth, open) + QByteArray(depth, close);
        };
        QTest::newRow("64 levels") << nest(64, '[', ']') << QString();
        QTest::newRow("65 levels") << nest(65, '[', ']') << deep;
        QTest::newRow("objects count as levels")
            << QByteArray(R"({"a":)").repeated(65) + "1" + QByteArray(65, '}') << deep;
        QTest::newRow("brackets inside strings do not count")
            << "[\"" + QByteArray(1000, '[') + "\\\"\"]" << QString();
        // If the escaped quote were taken for the end of the string, the 100 brackets after it
        // would count as levels and exceed 64.
        QTest::newRow("escaped quote does not end the string")
            << "[\"\\\"" + QByteArray(100, '[') + "\"]" << QString();
        // Three arrays of 40 levels lie side by side in one outer array, with commas put in where
        // they meet. The text opens 121 brackets but is never more than 41 levels deep.
        QTest::newRow("closing brackets bring the depth down")
            << nest(40, '[', ']').repeated(3).prepend('[').append(']').replace("][", "],[")
            << QString();
        // There are 249,999 zeros, and the array around them is a value too.
        QTest::newRow("250000 values")
            << "[" + QByteArray("0,").repeated(249'998) + "0]" << QString();
        QTest::newRow("250001 values")
            << "[" + QByteArray("0,").repeated(250'000) + "0]"
            << u"Der JSON-Text enthält zu viele Werte (mehr als 250000)."_s;
        // The largest double is about 1.8e308. The text is valid JSON, so this is a fault of range
        // and not of syntax.
        QTest::newRow("number beyond a double")
            << QByteArray("[1e400]")
            << u"Der JSON-Text enthält eine Zahl außerhalb des darstellbaren Bereichs."_s;
        QTest::newRow("negative number beyond a double")
            << QByteArray("{\"a\": -1e400}")
            << u"Der JSON-Text enthält eine Zahl außerhalb des darstellbaren Bereichs."_s;
        // "0." and 998 digits make exactly 1000 characters; the point and the leading zero count
        // as well.
        QTest::newRow("number of 1000 characters")
            << "[0." + QByteArray(998, '1') + "]" << QString();
        QTest::newRow("number of 1001 characters")
            << "[0." + QByteArray(999, '1') + "]"
            << u"Der JSON-Text enthält eine Zahl mit mehr als 1000 Zeichen."_s;
    }

    // A text within the limits must give the same value as the plain reader. A refusal must be a
    // std::runtime_error; the JSON library's own exceptions are not derived from that and would
    // escape this handler. If a good text is refused, the comparison with the empty fault fails.
    void parseJsonKeepsWithinItsLimits() {
        QFETCH(QByteArray, text);
        QFETCH(QString, fault);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        try {
            const Json value = parse_json(view);
            QVERIFY2(fault.isEmpty(), "a text beyond the limits was accepted");
            QVERIFY(value == Json::parse(view));
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), fault);
        }
    }

    // Malformed text, the empty one included, arrives as the library's parse_error. A caller of
    // parse_json() thus has two kinds of exception to expect.
    void parseJsonLeavesSyntaxErrorsToTheReader() {
        QVERIFY_THROWS_EXCEPTION(Json::parse_error, parse_json("{\"a\": }"));
        QVERIFY_THROWS_EXCEPTION(Json::parse_error, parse_json(""));
    }

    // The ellipsis counts towards the limit: eleven characters at a limit of 10 become nine and
    // the ellipsis. Line feed, carriage return and tab each become one blank and are not merged.
    void shortenedKeepsTheStartOnOneLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short stays") << u"Urlaub"_s << 10 << u"Urlaub"_s;
        QTest::newRow("exactly the limit") << u"0123456789"_s << 10 << u"0123456789"_s;
        QTest::newRow("cut with an ellipsis") << u"0123456789x"_s << 10 << u"012345678…"_s;
        QTest::newRow("line feeds become blanks") << u"a\nb\r\tc"_s << 10 << u"a b  c"_s;
        // The emoji takes two UTF-16 units, the ninth and the tenth. Keeping nine units would
        // split it, so it goes as a whole and the result is one unit shorter than allowed.
        QTest::newRow("never half a character")
            << QString(8, u'a') + u"😀b"_s << 10 << QString(8, u'a') + u"…"_s;
        QTest::newRow("right-to-left override written out")
            << u"bild\u202Egnp.exe"_s << 20 << u"bild<U+202E>gnp.exe"_s;
        // The limit applies before the characters are written out: six characters fit within 20,
        // although the text shown has 34.
        QTest::newRow("isolates and marks written out")
            << u"\u2066a\u2069\u200Fb\u061C"_s << 20 << u"<U+2066>a<U+2069><U+200F>b<U+061C>"_s;
    }

    // Besides the classic control characters, the invisible ones that change the direction of
    // writing count. Arabic letters run from right to left by themselves and do not.
    void directionControlsAreControlCharacters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("control");
        QTest::newRow("plain") << u"https://k.de/a b\"c"_s << false;
        QTest::newRow("umlauts and arabic letters") << u"Grüße \u0627\u0644"_s << false;
        QTest::newRow("escape") << u"a\u001Bb"_s << true;
        QTest::newRow("delete") << u"a\u007Fb"_s << true;
        QTest::newRow("right-to-left override") << u"a\u202Eb"_s << true;
        QTest::newRow("left-to-right embedding") << u"a\u202Ab"_s << true;
        QTest::newRow("first strong isolate") << u"a\u2068b"_s << true;
        QTest::newRow("right-to-left mark") << u"a\u200Fb"_s << true;
    }

    void directionControlsAreControlCharacters() {
        QFETCH(QString, text);
        QFETCH(bool, control);
        QCOMPARE(has_control_character(text), control);
    }

    void shortenedKeepsTheStartOnOneLine() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, shown);
        QCOMPARE(shortened(text, max), shown);
    }

    // Numbers are equal by value whatever their JSON type, but no value equals one of another
    // kind: neither 7 and "7" nor true and 1.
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

    // An absent member gives a fallback: an empty object, an empty list or null. A member that is
    // there with the wrong type throws, and null counts as a wrong type, as "user" shows. Asking a
    // value that is no object for a member throws as well.
    void memberFallbacksAndTypeErrors() {
        const Json reply = Json::parse(R"({"user":null,"folders":"x","stats":{"images":3}})");
        QVERIFY(object_member(reply, "api_key") == Json::object());
        QVERIFY(array_member(reply, "images") == Json::array());
        QVERIFY(member(reply, "missing").is_null());
        QVERIFY(object_member(reply, "stats")["images"] == 3);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, object_member(reply, "user"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, array_member(reply, "folders"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, member(Json::array(), "user"));
        // Calls again just to read the message. That the call throws at all was established above,
        // so this block cannot be skipped unnoticed.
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
